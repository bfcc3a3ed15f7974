/*
 * Reverses the bytes of every header field in place, one field at a time so that struct padding
 * plays no part; a second call restores the header.
 */
#include "bmpfile/bmp_headers.h"

namespace vizir {
namespace {

void Swap(std::uint16_t& v) {
    v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

void Swap(std::uint32_t& v) {
    v = (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

void Swap(std::int32_t& v) {
    // Goes through unsigned because shifting a negative value right would smear its sign bit over
    // the bytes being moved.
    auto u = static_cast<std::uint32_t>(v);
    Swap(u);
    v = static_cast<std::int32_t>(u);
}

}  // namespace

void SwapByteOrder(BmpFileHeader& header) {
    Swap(header.bfType);
    Swap(header.bfSize);
    Swap(header.bfReserved1);
    Swap(header.bfReserved2);
    Swap(header.bfOffBits);
}

void SwapByteOrder(BmpInfoHeader& header) {
    Swap(header.biSize);
    Swap(header.biWidth);
    Swap(header.biHeight);
    Swap(header.biPlanes);
    Swap(header.biBitCount);
    Swap(header.biCompression);
    Swap(header.biSizeImage);
    Swap(header.biXPelsPerMeter);
    Swap(header.biYPelsPerMeter);
    Swap(header.biClrUsed);
    Swap(header.biClrImportant);
}

}  // namespace vizir

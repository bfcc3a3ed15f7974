// Row coders of 1-, 4- and 8-bit files. A stored row holds palette indices:
// one byte a pixel at 8 bits; two a byte at 4 bits, the left pixel in the
// high half; eight a byte at 1 bit, the left pixel in the most significant
// bit. The bits of a last, partly used byte are 0 on writing and ignored on
// reading. In memory the image keeps the colours, never the indices.
//
// Each coder walks a tile of rows column by column, so that it touches a run
// of neighbouring pixels in each column of the grid.
#include "bmpfile/palette_matcher.h"
#include "image/bmp_image.h"

namespace vizir {
namespace {

template <int bits>
void DecodeIndexed(const std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                   std::int32_t rowCount, BmpImage& image, const BgraPixel* palette) {
    constexpr int perByte = 8 / bits;
    constexpr unsigned mask = (1u << bits) - 1u;
    for (std::int32_t x = 0; x < image.Width(); ++x) {
        BgraPixel* target = image.Column(x) + row;
        const std::uint8_t* in = buffer + x / perByte;
        const int shift = 8 - bits - bits * (x % perByte);
        for (std::int32_t t = 0; t < rowCount; ++t, in += length) {
            *(target - t) = palette[(*in >> shift) & mask];
        }
    }
}

template <int bits>
void EncodeIndexed(std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                   std::int32_t rowCount, const BmpImage& image, PaletteMatcher& matcher) {
    constexpr int perByte = 8 / bits;
    const std::int32_t width = image.Width();
    for (std::int32_t first = 0, byte = 0; first < width; first += perByte, ++byte) {
        const std::int32_t last = first + perByte < width ? first + perByte : width;
        std::uint8_t* out = buffer + byte;
        for (std::int32_t t = 0; t < rowCount; ++t, out += length) {
            unsigned sum = 0;
            for (std::int32_t x = first; x < last; ++x) {
                const unsigned index = matcher.IndexOf(image.Column(x)[row - t]);
                sum += index << (8 - bits - bits * (x - first));
            }
            *out = static_cast<std::uint8_t>(sum);
        }
    }
}

}  // namespace

bool BmpImage::DecodeRow8(const std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                          std::int32_t rowCount) {
    if (width_ > length) return false;
    DecodeIndexed<8>(buffer, length, row, rowCount, *this, palette_.get());
    return true;
}

bool BmpImage::DecodeRow4(const std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                          std::int32_t rowCount) {
    if (width_ > 2 * static_cast<std::int64_t>(length)) return false;
    DecodeIndexed<4>(buffer, length, row, rowCount, *this, palette_.get());
    return true;
}

bool BmpImage::DecodeRow1(const std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                          std::int32_t rowCount) {
    if (width_ > 8 * static_cast<std::int64_t>(length)) return false;
    DecodeIndexed<1>(buffer, length, row, rowCount, *this, palette_.get());
    return true;
}

bool BmpImage::EncodeRow8(std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                          std::int32_t rowCount, PaletteMatcher& matcher) const {
    if (width_ > length) return false;
    EncodeIndexed<8>(buffer, length, row, rowCount, *this, matcher);
    return true;
}

bool BmpImage::EncodeRow4(std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                          std::int32_t rowCount, PaletteMatcher& matcher) const {
    if (width_ > 2 * static_cast<std::int64_t>(length)) return false;
    EncodeIndexed<4>(buffer, length, row, rowCount, *this, matcher);
    return true;
}

bool BmpImage::EncodeRow1(std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                          std::int32_t rowCount, PaletteMatcher& matcher) const {
    if (width_ > 8 * static_cast<std::int64_t>(length)) return false;
    EncodeIndexed<1>(buffer, length, row, rowCount, *this, matcher);
    return true;
}

}  // namespace vizir

#include "utilities/header_inspection.h"

#include <cstdio>

#include "bmpfile/read_items.h"

namespace vizir {
namespace {

std::FILE* OpenForReading(const char* path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    return std::fopen(path, "rb");
}

}  // namespace

BmpFileHeader ReadFileHeaderOf(const char* path) {
    BmpFileHeader header;
    std::FILE* file = OpenForReading(path);
    if (file == nullptr) {
        header.bfType = 0;
        return header;
    }
    // Each field is read by itself; one that the file does not hold in full
    // keeps its default.
    ReadField(header.bfType, file);
    ReadField(header.bfSize, file);
    ReadField(header.bfReserved1, file);
    ReadField(header.bfReserved2, file);
    ReadField(header.bfOffBits, file);
    std::fclose(file);
    return header;
}

BmpInfoHeader ReadInfoHeaderOf(const char* path) {
    BmpInfoHeader header;
    std::FILE* file = OpenForReading(path);
    if (file == nullptr) return header;
    for (std::int32_t i = 0; i < FileHeaderSize; ++i) {
        std::uint8_t skipped = 0;
        ReadItems(&skipped, 1, 1, file);
    }
    ReadField(header.biSize, file);
    ReadField(header.biWidth, file);
    ReadField(header.biHeight, file);
    ReadField(header.biPlanes, file);
    ReadField(header.biBitCount, file);
    ReadField(header.biCompression, file);
    ReadField(header.biSizeImage, file);
    ReadField(header.biXPelsPerMeter, file);
    ReadField(header.biYPelsPerMeter, file);
    ReadField(header.biClrUsed, file);
    ReadField(header.biClrImportant, file);
    std::fclose(file);
    return header;
}

std::int32_t FileBitDepth(const char* path) {
    return static_cast<std::int32_t>(ReadInfoHeaderOf(path).biBitCount);
}

}  // namespace vizir

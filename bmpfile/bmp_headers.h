// The two headers at the start of every BMP file, field by field in file
// order under their standard names. All fields are little-endian in the file.
//
//   offset  0  file header, 14 bytes: "BM", file size, two reserved words,
//              offset of the pixel data
//   offset 14  info header, 40 bytes (later, longer versions only add fields
//              at the end, so the first 40 bytes read the same)
//
// Width and height are signed: a negative height marks rows stored top-down.
#pragma once

#include <cstdint>

namespace vizir {

inline constexpr std::uint16_t BmpSignature = 19778;  // "BM" read as a little-endian word
inline constexpr std::int32_t FileHeaderSize = 14;
inline constexpr std::int32_t InfoHeaderSize = 40;

struct BmpFileHeader {
    std::uint16_t bfType = BmpSignature;
    std::uint32_t bfSize = 0;
    std::uint16_t bfReserved1 = 0;
    std::uint16_t bfReserved2 = 0;
    std::uint32_t bfOffBits = 0;
};

struct BmpInfoHeader {
    std::uint32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;  // a Compression value (image/compression.h) as stored
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 3780;
    std::int32_t biYPelsPerMeter = 3780;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

}  // namespace vizir

// BMP files made field by field, for fixtures with exact or broken headers: a
// 14-byte file header and a 40-byte information header, then whatever bytes
// the test puts after them.
#pragma once

#include <cstdint>

#include "tests/support/byte_fields.h"

namespace vizir::testing {

struct BmpFixture {
    std::uint16_t bfType = 0x4D42;
    std::uint32_t bfSize = 0;              // 0: the real file length
    std::uint32_t bfOffBits = 0xFFFFFFFF;  // all ones: headers + table/masks + gap
    std::uint32_t biSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::int32_t xPelsPerMeter = 2835;
    std::int32_t yPelsPerMeter = 2835;
    Bytes colourTable;  // raw bytes after the 54 header bytes (table or masks)
    Bytes gap;          // bytes between the table and the pixel data
    Bytes pixels;       // raw pixel data, rows as stored
};

// The file's bytes; biSizeImage is the length of `pixels`.
Bytes MakeBmp(const BmpFixture& fixture);

}  // namespace vizir::testing

// Small files with an alpha channel, and without one, in the layouts other programs write:
// alpha bit fields after a 40-byte header, bit fields with an alpha mask in a longer header, at
// 16 and 32 bits. Each pixel is stored through the layout's masks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/bgra_pixel.h"
#include "tests/support/bmp_fixture.h"

namespace vizir::testing {

struct AlphaLayout {
    const char* name;
    std::uint32_t biSize;  // 40, 56, 108 or 124
    std::uint16_t depth;   // 16 or 32
    std::uint32_t compression;
    std::uint32_t masks[4];  // red, green, blue, alpha
};

// The value `v` (0..255) in the field of `mask`, rounded to the field's width.
inline std::uint32_t InField(std::uint32_t mask, std::uint8_t v) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const std::uint32_t top = mask >> shift;
    return ((v * top + 127) / 255) << shift;
}

// A `width` x `height` file of `layout`, bottom-up; `pixels` holds the rows top row first.
inline Bytes AlphaFile(const AlphaLayout& layout, std::int32_t width, std::int32_t height,
                       const std::vector<BgraPixel>& pixels) {
    BmpFixture f;
    f.biSize = layout.biSize;
    f.width = width;
    f.height = height;
    f.bitCount = layout.depth;
    f.compression = layout.compression;
    // The masks follow a 40-byte header (three, or four with alpha bit fields) and fill the
    // start of a longer one; a V4 or V5 header names the sRGB colour space.
    const std::size_t count = layout.biSize > 40 || layout.compression == 6 ? 4 : 3;
    for (std::size_t c = 0; c < count; ++c) Put32(f.colourTable, layout.masks[c]);
    if (layout.biSize >= 108) Put32(f.colourTable, 0x73524742);
    if (layout.biSize > 40) f.colourTable.resize(layout.biSize - 40, 0);
    const std::int32_t bytes = layout.depth / 8;
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * bytes + 3) / 4 * 4;
    for (std::int32_t y = height - 1; y >= 0; --y) {
        const std::size_t start = f.pixels.size();
        for (std::int32_t x = 0; x < width; ++x) {
            const BgraPixel p = pixels[static_cast<std::size_t>(y) * width + x];
            const std::uint32_t word =
                InField(layout.masks[0], p.red) | InField(layout.masks[1], p.green) |
                InField(layout.masks[2], p.blue) | InField(layout.masks[3], p.alpha);
            for (std::int32_t k = 0; k < bytes; ++k) {
                f.pixels.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
            }
        }
        f.pixels.resize(start + rowBytes, 0);
    }
    return MakeBmp(f);
}

// Layouts whose alpha a load by extended rules reads.
inline const AlphaLayout kAlphaLayouts[] = {
    {"alpha bit fields after a 40-byte header",
     40,
     32,
     6,
     {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
    {"bit fields in a V5 header", 124, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
    {"RGBA order in a V4 header", 108, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}},
    {"bit fields in a 56-byte header", 56, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
    {"4-4-4-4 alpha bit fields at 16 bits", 40, 16, 6, {0x0F00, 0x00F0, 0x000F, 0xF000}},
};

// A 3 x 2 picture whose values every layout above stores exactly (multiples of 17), with six
// different alphas, opaque and fully transparent among them; top row first.
inline std::vector<BgraPixel> AlphaPicture() {
    return {{0, 17, 255, 255}, {34, 255, 0, 0},      {255, 0, 51, 136},
            {68, 85, 102, 17}, {255, 255, 255, 238}, {119, 0, 170, 68}};
}

}  // namespace vizir::testing

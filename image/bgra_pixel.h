// One pixel, or one palette entry: four bytes in the order a BMP colour table
// and a 32-bit BMP pixel store them.
#pragma once

#include <cstdint>

namespace vizir {

struct BgraPixel {
    std::uint8_t blue;
    std::uint8_t green;
    std::uint8_t red;
    std::uint8_t alpha;  // alpha of a 32-bit pixel, the reserved byte of a colour-table entry
};

static_assert(sizeof(BgraPixel) == 4, "BgraPixel must be exactly the four bytes of a BMP entry");

// The colour of a freshly sized grid and of any palette entry that cannot be served.
inline constexpr BgraPixel White{255, 255, 255, 0};

// Red, green and blue equal (alpha is not compared).
constexpr bool SameColour(BgraPixel a, BgraPixel b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// All four bytes equal.
constexpr bool operator==(BgraPixel a, BgraPixel b) {
    return SameColour(a, b) && a.alpha == b.alpha;
}

}  // namespace vizir

/*
 * Scans the whole palette for the smallest squared distance; the index is returned as a byte, so a
 * palette may hold at most 256 entries.
 */
#include "tests/support/nearest_colour.h"

namespace vizir::testing {

std::uint8_t LinearNearest(std::span<const BgraPixel> palette, BgraPixel colour) {
    // One above the largest possible distance, 195075, so entry 0 is taken first.
    std::int32_t best = 3 * 255 * 255 + 1;
    std::size_t result = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const std::int32_t dr = palette[i].red - colour.red;
        const std::int32_t dg = palette[i].green - colour.green;
        const std::int32_t db = palette[i].blue - colour.blue;
        const std::int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            result = i;
        }
    }
    return static_cast<std::uint8_t>(result);
}

}  // namespace vizir::testing

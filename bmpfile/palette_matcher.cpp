/*
 * Searches a palette linearly for the nearest colour, and sets up a matcher with its own palette
 * copy and cell lists.
 */
#include "bmpfile/palette_matcher.h"

namespace vizir {

std::uint8_t LinearNearest(const BgraPixel* entries, std::int32_t count, BgraPixel pixel) {
    std::int32_t best = 999999;
    std::int32_t result = 0;
    for (std::int32_t i = 0; entries && i < count; ++i) {
        const BgraPixel entry = entries[i];
        const std::int32_t db = entry.blue - pixel.blue;
        const std::int32_t dg = entry.green - pixel.green;
        const std::int32_t dr = entry.red - pixel.red;
        const std::int32_t d = db * db + dg * dg + dr * dr;
        if (d < best) {
            best = d;
            result = i;
            // Later entries could only tie, and ties lose, so stopping keeps the lowest index.
            if (d == 0) break;
        }
    }
    return static_cast<std::uint8_t>(result);
}

// count_ is declared before cells_, so cells_ receives the clamped count: 300 becomes 256.
PaletteMatcher::PaletteMatcher(const BgraPixel* entries, std::int32_t count)
    : entries_{}, count_(count < 0 ? 0 : (count > 256 ? 256 : count)), cells_(entries, count_) {
    for (std::int32_t i = 0; i < count_; ++i) entries_[i] = entries ? entries[i] : White;
}

}  // namespace vizir

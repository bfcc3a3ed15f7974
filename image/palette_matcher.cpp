#include "image/palette_matcher.h"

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
            if (d == 0) break;
        }
    }
    return static_cast<std::uint8_t>(result);
}

namespace {

// Scanning 16 entries costs about what one cell lookup does, and below some ten thousand
// pixels scanning even 256 entries costs less than building the cells.
bool CellsPayOff(std::int32_t count, std::uint64_t pixels) {
    return count > 16 && pixels >= (std::uint64_t{1} << 14);
}

}  // namespace

PaletteMatcher::PaletteMatcher(const BgraPixel* entries, std::int32_t count, std::uint64_t pixels)
    : entries_{},
      count_(count < 0 ? 0 : (count > 256 ? 256 : count)),
      cells_(entries, count_, CellsPayOff(count_, pixels)) {
    for (std::int32_t i = 0; i < count_; ++i) entries_[i] = entries ? entries[i] : White;
}

}  // namespace vizir

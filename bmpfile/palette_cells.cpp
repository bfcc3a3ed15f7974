/*
 * Precomputes the candidate lists that Nearest scans. For each cell, numbered as Nearest numbers
 * them, a first pass over the palette finds the smallest worst-case distance and a second keeps
 * the entries that can still match it. The lists share one vector, and first_ holds where each
 * begins.
 */
#include "bmpfile/palette_cells.h"

namespace vizir {
namespace {

// Squared distance from `value` to the nearest and to the farthest point of
// lo..hi.
std::int32_t Near(std::int32_t value, std::int32_t lo, std::int32_t hi) {
    const std::int32_t d = value < lo ? lo - value : (value > hi ? value - hi : 0);
    return d * d;
}

std::int32_t Far(std::int32_t value, std::int32_t lo, std::int32_t hi) {
    const std::int32_t a = value > lo ? value - lo : lo - value;
    const std::int32_t b = value > hi ? value - hi : hi - value;
    const std::int32_t d = a > b ? a : b;
    return d * d;
}

}  // namespace

PaletteCells::PaletteCells(const BgraPixel* entries, std::int32_t count) {
    if (count < 0) count = 0;
    if (count > 256) count = 256;
    // With no entries every colour maps to index 0, as in the linear search.
    std::int32_t nearest[256];
    std::int32_t farthest[256];
    for (int cell = 0; cell < kCells; ++cell) {
        first_[cell] = static_cast<std::uint32_t>(entries_.size());
        // Cell 291 is 1 * 256 + 2 * 16 + 3, so it covers red 16..31, green 32..47 and blue 48..63.
        const std::int32_t r0 = (cell / 256) * 16;
        const std::int32_t g0 = (cell / 16 % 16) * 16;
        const std::int32_t b0 = (cell % 16) * 16;
        // Above 3 * 255 * 255 = 195075, the largest squared distance, so the first entry lowers
        // it.
        std::int32_t bound = 999999;
        for (std::int32_t i = 0; i < count; ++i) {
            const BgraPixel e = entries ? entries[i] : White;
            nearest[i] =
                Near(e.red, r0, r0 + 15) + Near(e.green, g0, g0 + 15) + Near(e.blue, b0, b0 + 15);
            farthest[i] =
                Far(e.red, r0, r0 + 15) + Far(e.green, g0, g0 + 15) + Far(e.blue, b0, b0 + 15);
            if (farthest[i] < bound) bound = farthest[i];
        }
        for (std::int32_t i = 0; i < count; ++i) {
            // An entry exactly at the bound stays, since it may tie and win by its lower index.
            if (nearest[i] > bound) continue;
            const BgraPixel e = entries ? entries[i] : White;
            entries_.push_back(Entry{e.red, e.green, e.blue, static_cast<std::uint8_t>(i)});
        }
    }
    // Closes the last cell's list, as Nearest reads first_[cell + 1].
    first_[kCells] = static_cast<std::uint32_t>(entries_.size());
}

}  // namespace vizir

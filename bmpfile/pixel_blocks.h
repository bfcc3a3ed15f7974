// The blocks in which the row coders move pixels between stored rows and the
// grid's columns. A stored row and a column are each read or written a whole
// run at a time through a small block that stays in the processor's cache,
// instead of one pixel per row or column: rows and columns often lie a power
// of two apart in memory, where pixel-by-pixel strides make the cache hold
// only a few of them.
#pragma once

#include <cstdint>

namespace vizir {

inline constexpr std::int32_t kBlockRows = 16;     // 64 bytes of a column
inline constexpr std::int32_t kBlockColumns = 64;  // a multiple of 8, so of whole bytes at 1 bit

// Calls block(t, rows, x, columns) for blocks covering stored rows 0..rowCount-1
// of a tile (stored row t is image row `row` - t) and columns first..end-1. A
// block holds stored rows t..t+rows-1 and columns x..x+columns-1; its image
// rows start on a multiple of kBlockRows where the tile allows, so that a
// block's part of a column fills whole cache lines. Columns start at `first`
// and then at multiples of kBlockColumns from it. The column counter is 64
// bits wide, so stepping past a last block that ends near INT32_MAX is safe.
template <typename Block>
void ForEachBlock(std::int32_t row, std::int32_t rowCount, std::int32_t first, std::int32_t end,
                  Block block) {
    const std::int32_t bottom = row - rowCount + 1;
    for (std::int32_t t = 0; t < rowCount;) {
        const std::int32_t top = row - t;
        std::int32_t low = top - top % kBlockRows;
        if (low < bottom) low = bottom;
        const std::int32_t rows = top - low + 1;
        for (std::int64_t x = first; x < end; x += kBlockColumns) {
            const std::int64_t left = end - x;
            block(t, rows, static_cast<std::int32_t>(x),
                  static_cast<std::int32_t>(left < kBlockColumns ? left : kBlockColumns));
        }
        t += rows;
    }
}

}  // namespace vizir

// How a rescale written as it is computed cuts the new rows into tiles.
// Not installed.
#pragma once

#include <algorithm>
#include <cstdint>

#include "bmpfile/tile_plan.h"

namespace vizir {

// About this many bytes of file rows make a tile: every new column then
// reads a long run of neighbouring old pixels per tile: the cost of a column
// in a tile is mostly that of reaching its two old columns.
inline constexpr std::int64_t kBandBytes = std::int64_t{1} << 21;

inline TilePlan PlanBands(std::int32_t rowBytes, std::int32_t height) {
    // A multiple of 4 rows, so that the vector kernels take whole groups of every tile.
    std::int64_t rows = kBandBytes / rowBytes / 4 * 4;
    if (rows < kMinTileRows) rows = kMinTileRows;
    // Very long rows: fewer, down to one, so that a tile stays a few MiB.
    if (rows * rowBytes > 4 * kBandBytes) rows = 4 * kBandBytes / rowBytes;
    rows = std::clamp<std::int64_t>(rows, 1, height);
    TilePlan plan;
    plan.height = height;
    plan.rowBytes = rowBytes;
    plan.tileRows = static_cast<std::int32_t>(rows);
    plan.tiles = (height + plan.tileRows - 1) / plan.tileRows;
    return plan;
}

}  // namespace vizir

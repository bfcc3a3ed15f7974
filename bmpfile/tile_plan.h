// How the stored rows of a file move between the file and the grid: in tiles
// of consecutive rows, bottom row first, as a file stores them. Load, save,
// the streamed highlight and the streamed conversion all cut their rows by this
// one plan.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vizir {

// About this many bytes make a tile: a decoder then writes a run of
// neighbouring pixels into each column instead of one pixel per column,
// while a tile per thread, twice over, stays a small part of a large grid.
inline constexpr std::int64_t kTileBytes = 1 << 18;
// At least this many rows, unless that makes a tile larger than four times
// kTileBytes.
inline constexpr std::int32_t kMinTileRows = 16;

struct TilePlan {
    std::int32_t height = 0;
    std::int32_t rowBytes = 0;
    std::int32_t tileRows = 1;  // rows of every tile but possibly the last
    std::int64_t tiles = 0;

    std::size_t TileBytes() const {
        return static_cast<std::size_t>(tileRows) * static_cast<std::size_t>(rowBytes);
    }
    // The image row of the first stored row of tile i (tile 0 holds the bottom row).
    std::int32_t Top(std::int64_t i) const {
        return static_cast<std::int32_t>(height - 1 - i * tileRows);
    }
    // The rows of tile i.
    std::int32_t Rows(std::int64_t i) const {
        const std::int32_t top = Top(i);
        return tileRows < top + 1 ? tileRows : top + 1;
    }
};

// The tiles of `height` stored rows of `rowBytes` bytes each (rowBytes > 0).
inline TilePlan PlanTiles(std::int32_t rowBytes, std::int32_t height) {
    std::int64_t rows = kTileBytes / rowBytes;
    if (rows < kMinTileRows) rows = kMinTileRows;
    if (rows * rowBytes > 4 * kTileBytes) rows = 4 * kTileBytes / rowBytes;
    if (rows < 1) rows = 1;
    if (rows > height) rows = height;
    if (rows < 1) rows = 1;
    TilePlan plan;
    plan.height = height;
    plan.rowBytes = rowBytes;
    plan.tileRows = static_cast<std::int32_t>(rows);
    plan.tiles = height > 0 ? (height + rows - 1) / rows : 0;
    return plan;
}

}  // namespace vizir

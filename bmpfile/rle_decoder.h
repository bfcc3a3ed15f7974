// The decoder of RLE8 and RLE4 pixel data, for the extended reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bmpfile/decode_grid.h"
#include "image/bgra_pixel.h"

namespace vizir {

// Where a run-length stream's bytes come from. The decoder reads it forward only, in pieces of
// up to 64 KiB, so it may take bytes past the stream's end-of-bitmap marker.
class RleInput {
  public:
    // Up to `count` bytes into `buffer`, and how many; fewer than `count` only at the end of
    // the data or on a read error.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Nonzero once a read has failed.
    virtual int Error() const = 0;

  protected:
    RleInput() = default;
    RleInput(const RleInput&) = default;
    RleInput& operator=(const RleInput&) = default;
    ~RleInput() = default;
};

// Decodes an RLE4 (`four`) or RLE8 stream from `in` into `grid`, through `colours` (256
// palette entries). Pixels the stream never sets are entry 0; runs and deltas past the grid's
// edges set nothing and do not wrap. The stream's rows go from the bottom up, or from the top
// down when `topDown`: an end of line or a delta moves on in the stream's direction. When the
// stream ends before its end-of-bitmap marker, the rows it did not reach are White; a row it
// entered counts as reached. Returns the rows not reached (0 once the marker is met or the
// stream has passed the last row). `failed` is set when memory ran out or `in` failed; the
// pixels are then not to be used.
std::int32_t DecodeRle(RleInput& in, DecodeGrid grid, const BgraPixel* colours, bool topDown,
                       bool four, bool& failed);

}  // namespace vizir

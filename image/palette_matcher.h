// Nearest-colour matching for saving indexed images, with the results of
// BmpImage::NearestPaletteIndex (squared distance in red, green and blue;
// the lowest index wins ties). IndexOf goes through the cells of
// PaletteCells, which look at one or two entries for most colours; Search is
// the plain linear search. Neither changes the matcher, so one matcher can
// serve several threads.
#pragma once

#include <cstdint>

#include "image/bgra_pixel.h"
#include "image/palette_cells.h"

namespace vizir {

// The linear search over `count` entries (none when `entries` is null): the
// lowest index among the entries at the smallest squared distance, 0 when
// there are none.
std::uint8_t LinearNearest(const BgraPixel* entries, std::int32_t count, BgraPixel pixel);

class PaletteMatcher {
  public:
    // `entries` holds `count` palette entries (2, 16 or 256); they are copied. `pixels` is how
    // many pixels are about to be matched: the colour cells, which take a few milliseconds to
    // build, are built only for large palettes and images where they pay off.
    PaletteMatcher(const BgraPixel* entries, std::int32_t count, std::uint64_t pixels = UINT64_MAX);
    PaletteMatcher(const PaletteMatcher&) = delete;
    PaletteMatcher& operator=(const PaletteMatcher&) = delete;

    std::uint8_t IndexOf(BgraPixel pixel) const { return cells_.Nearest(pixel); }
    // IndexOf of pixels[0..count-1] into out[0..count-1].
    void IndexOfRun(const BgraPixel* pixels, std::int32_t count, std::uint8_t* out) const {
        cells_.NearestOfRun(pixels, count, out);
    }

    // The plain linear search, for reference.
    std::uint8_t Search(BgraPixel pixel) const { return LinearNearest(entries_, count_, pixel); }

  private:
    BgraPixel entries_[256];
    std::int32_t count_;
    PaletteCells cells_;
};

}  // namespace vizir

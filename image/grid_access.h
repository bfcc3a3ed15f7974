// The doors into a BmpImage that its public interface does not offer, for
// code that overwrites every pixel of a grid it has just sized: allocating
// the grid without whitening it first, and trading grids between two images.
// Not installed.
#pragma once

#include <cstdint>
#include <utility>

#include "image/bmp_image.h"

namespace vizir {

struct GridAccess {
    // Replaces the grid by one of the new size whose pixels are not set; the
    // depth, palette and resolution stay. False, with nothing changed, when a
    // side is below 1 or the grid cannot be allocated.
    static bool AllocateUnset(BmpImage& image, std::int32_t width, std::int32_t height) {
        return image.AllocateGrid(width, height);
    }
    // Exchanges the grids and sizes of `a` and `b`; depths, palettes and
    // resolutions stay where they are.
    static void ExchangeGrids(BmpImage& a, BmpImage& b) {
        a.grid_.swap(b.grid_);
        std::swap(a.width_, b.width_);
        std::swap(a.height_, b.height_);
    }
};

}  // namespace vizir

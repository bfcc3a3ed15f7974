// The one door into a BmpImage that its public interface does not offer,
// for the codec, which overwrites every pixel of a grid it has just sized:
// allocating the grid without whitening it first. Not installed.
#pragma once

#include <cstdint>

#include "image/bmp_image.h"

namespace vizir {

struct GridAccess {
    // Replaces the grid by one of the new size whose pixels are not set; the
    // depth, palette and resolution stay. False, with nothing changed, when a
    // side is below 1 or the grid cannot be allocated.
    static bool AllocateUnset(BmpImage& image, std::int32_t width, std::int32_t height) {
        return image.AllocateGrid(width, height);
    }
};

}  // namespace vizir

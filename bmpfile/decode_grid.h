// Where the extended reader puts decoded pixels.
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/bgra_pixel.h"
#include "image/bmp_image.h"

namespace vizir {

// The grid of `image`, `width` x `height`, or nothing when there is no image (a preview): then
// nothing is stored and the pixels are only counted by whoever decodes them.
struct DecodeGrid {
    BmpImage* image = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Pixel `x` of image row `y`; a place outside the grid is passed over.
    void Put(std::int64_t x, std::int32_t y, BgraPixel pixel) const {
        if (image && x >= 0 && x < width && y >= 0 && y < height) {
            image->Column(static_cast<std::int32_t>(x))[y] = pixel;
        }
    }
    // Every pixel of image rows `first` to `end` - 1.
    void FillRows(std::int32_t first, std::int32_t end, BgraPixel pixel) const {
        if (!image || first >= end) return;
        for (std::int32_t x = 0; x < width; ++x) {
            std::fill(image->Column(x) + first, image->Column(x) + end, pixel);
        }
    }
};

}  // namespace vizir

// A rectangle of pixels that lies inside an image.
#pragma once

#include <cstdint>

namespace vizir {

// Columns left..right and rows top..bottom, both ends included, inside the
// image; row 0 is the top row. Empty when left > right or top > bottom.
struct PixelRegion {
    std::int32_t left = 0;
    std::int32_t right = -1;
    std::int32_t top = 0;
    std::int32_t bottom = -1;

    bool Empty() const { return left > right || top > bottom; }
};

}  // namespace vizir

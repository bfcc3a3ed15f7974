// A reference BMP decoder written byte by byte from the file format's rules:
// the image a load must leave, computed from the file's bytes with a position
// and an end-of-file flag that behave like a buffered file (a read that finds
// fewer bytes than asked sets the flag, and a field read once the flag is set
// reads nothing). The library's tiled loader is compared against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bmpfile/codec_result.h"
#include "image/bgra_pixel.h"

namespace vizir::testing {

struct ReferenceImage {
    LoadError error = LoadError::None;
    bool resolutionRead = false;
    std::int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    std::int32_t depth = 0, width = 0, height = 0;
    std::vector<BgraPixel> palette;
    std::vector<BgraPixel> pixels;  // column-major, like the image
    std::int32_t missingRows = 0;

    BgraPixel At(std::int32_t x, std::int32_t y) const {
        return pixels[static_cast<std::size_t>(x) * static_cast<std::size_t>(height) +
                      static_cast<std::size_t>(y)];
    }
};

// The standard palette of an image of `depth` bits (empty above 8).
std::vector<BgraPixel> StandardPaletteOf(std::int32_t depth);

// Decodes `size` bytes at `data`; images of more than `maxPixels` pixels are
// refused with LoadError::TooManyPixels, as the load would.
ReferenceImage ReferenceLoad(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels);

}  // namespace vizir::testing

// The standard colour tables that a 1-, 4- or 8-bit image gets whenever its
// bit depth is set.
#pragma once

#include <cstdint>

#include "image/bgra_pixel.h"

namespace vizir {

// Writes the standard table of `bitDepth` (1, 4 or 8) into `entries`, which
// holds 2, 16 or 256 entries. Returns false, writing nothing, for other depths.
bool WriteStandardPalette(std::int32_t bitDepth, BgraPixel* entries);

}  // namespace vizir

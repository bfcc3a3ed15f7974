// An even gray palette for an indexed image.
#pragma once

#include "image/bmp_image.h"

namespace vizir {

// Gives an image of 1, 4 or 8 bits per pixel a palette of evenly spaced grays
// from black to white (alpha 0): 0 and 255 at 1 bit, i x 17 at 4 bits, i at
// 8 bits. The pixels are not touched; a later save maps each to its nearest
// gray. False, changing nothing, at 16, 24 and 32 bits.
bool FillGrayscalePalette(BmpImage& image);

}  // namespace vizir

// Copying single pixels and rectangles of pixels between images, or within
// one image, optionally leaving out the pixels of a key colour.
//
// A copy moves all four bytes of a pixel, alpha included. A key colour is
// compared in red, green and blue only; its alpha is ignored. Source and
// destination may be the same image: each pixel is read at the moment it is
// copied (rows top to bottom, columns left to right), without a buffer.
//
// Nothing is refused and nothing is reported. Coordinates outside an image
// never reach memory outside it.
#pragma once

#include <cstdint>

#include "image/bmp_image.h"

namespace vizir {

// Copies source pixel (sourceX, sourceY) into destination pixel
// (destinationX, destinationY). Each coordinate is clamped into its image, so
// a position outside addresses the nearest edge pixel.
void CopyPixel(BmpImage& source, std::int32_t sourceX, std::int32_t sourceY, BmpImage& destination,
               std::int32_t destinationX, std::int32_t destinationY);

// As CopyPixel, except that nothing is written when the (clamped) source
// pixel has the red, green and blue of `keyColour`.
void CopyPixelExcept(BmpImage& source, std::int32_t sourceX, std::int32_t sourceY,
                     BmpImage& destination, std::int32_t destinationX, std::int32_t destinationY,
                     const BgraPixel& keyColour);

// Copies the source rectangle of columns left..right and rows top..bottom
// (inclusive) so that its top-left pixel lands on (destinationX,
// destinationY). The row bounds may come in either order; the column bounds
// may not (left > right copies nothing). The rectangle is cut, in this order,
// to the source (right, left, bottom, top) and then so that it ends at the
// destination's last column and row; block pixels that would land left of
// column 0 or above row 0 are skipped. Every destination pixel is written at
// most once.
void CopyBlock(BmpImage& source, std::int32_t left, std::int32_t right, std::int32_t bottom,
               std::int32_t top, BmpImage& destination, std::int32_t destinationX,
               std::int32_t destinationY);

// As CopyBlock, leaving every destination pixel whose block pixel has the
// red, green and blue of `keyColour` unchanged.
void CopyBlockExcept(BmpImage& source, std::int32_t left, std::int32_t right, std::int32_t bottom,
                     std::int32_t top, BmpImage& destination, std::int32_t destinationX,
                     std::int32_t destinationY, const BgraPixel& keyColour);

}  // namespace vizir

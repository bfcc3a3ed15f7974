// Rescaling an image in place by bilinear interpolation.
#pragma once

#include <cstdint>

#include "image/bmp_image.h"
#include "image/codec_result.h"

namespace vizir {

// Rescales `image` to a new size given by a mode letter (either case) and an
// amount:
//
//   P  amount is a percentage:   width  = floor(amount * Width() * 0.01),
//                                height = floor(amount * Height() * 0.01)
//   W  amount is the new width;  height = floor(amount / Width() * Height())
//   H  amount is the new height; width  = floor(amount / Height() * Width())
//   F  amount is the new length of the longer side: W when the image is wider
//      than high, H otherwise (a square takes H)
//
// A side that comes out below 1 (an amount of 0 or less included) becomes 1.
//
// On success the image is 24 bits per pixel without a palette. Every pixel
// is interpolated from the four nearest old pixels, in double precision with
// a fixed order of operations, and truncated; the first and last new rows
// and columns map exactly onto the old ones. Every alpha is 0 except the
// bottom-right pixel's, which is copied whole from the old bottom-right
// pixel. Large images are interpolated on several threads; the result does
// not depend on how many.
//
// Returns false, leaving the depth, size, palette and pixels as they were,
// when the letter is none of P, W, H, F, when the new size exceeds
// `maxPixels` (width x height), when a row of the new width at 24 bits is
// longer than a BMP file can store (RowBufferSize gives -1: more than
// 89478485 pixels), or when memory for it cannot be obtained.
// On every call, accepted or not, an unset resolution field (0) becomes
// DefaultPelsPerMeter: the work starts by reading the resolution in dots per
// inch. While it runs, the call holds the old grid and the new one, nothing
// more of their size.
bool RescaleImage(BmpImage& image, char modeLetter, std::int32_t amount);
bool RescaleImage(BmpImage& image, char modeLetter, std::int32_t amount, std::uint64_t maxPixels);

// The depth of every rescaled image.
inline constexpr std::int32_t kRescaledDepth = 24;

// The size RescaleImage gives `image` for the letter and amount (a side below
// 1 raised to 1), so that a caller can tell why a call was refused. False,
// leaving both sizes alone, for an unknown letter or a side beyond 32 bits.
bool RescaledSize(const BmpImage& image, char modeLetter, std::int32_t amount,
                  std::int32_t& newWidth, std::int32_t& newHeight);
// The same for an image of this size.
bool RescaledSize(std::int32_t width, std::int32_t height, char modeLetter, std::int32_t amount,
                  std::int32_t& newWidth, std::int32_t& newHeight);

// Whether RescaleImage accepts the letter and the amount for `source`: a
// known letter, a new size of at most `maxPixels` pixels, rows short enough
// for a file. (RescaleImage may still fail for want of memory.)
bool RescaleAccepted(const BmpImage& source, char modeLetter, std::int32_t amount,
                     std::uint64_t maxPixels);
// The same for a source of this size.
bool RescaleAccepted(std::int32_t width, std::int32_t height, char modeLetter, std::int32_t amount,
                     std::uint64_t maxPixels);

}  // namespace vizir

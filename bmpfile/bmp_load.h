// Loading a BMP file into a BmpImage from memory; BmpImage::Load does the
// same from a path or a stream. Every load reads through one BmpReader and fills the grid tile by
// tile (see BmpImage::Load for what a load accepts and what a refusal
// leaves).
#pragma once

#include <cstddef>
#include <span>

#include "image/bmp_image.h"
#include "image/codec_result.h"

namespace vizir {

// The bytes of a whole file, as BmpImage::Load reads them from a file with
// these bytes: the same image and the same result.
LoadResult LoadBmp(std::span<const std::byte> bytes, BmpImage& image,
                   const LoadOptions& options = LoadOptions{});

}  // namespace vizir

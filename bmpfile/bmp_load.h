// Loading a BMP file into a BmpImage from memory or from a stream whose
// headers have been read; BmpImage::Load does the same from a path or a
// stream. Every load reads through one BmpReader and fills the grid tile by
// tile (see BmpImage::Load for what a load accepts and what a refusal
// leaves).
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>

#include "image/bmp_image.h"
#include "image/codec_result.h"

namespace vizir {

class BmpReader;
struct BmpHeaders;

// The bytes of a whole file, as BmpImage::Load reads them from a file with
// these bytes: the same image and the same result.
LoadResult LoadBmp(std::span<const std::byte> bytes, BmpImage& image,
                   const LoadOptions& options = LoadOptions{});

// The load on a stream whose headers have just been read from it
// (ReadBmpHeaders, bmpfile/header_rules.h): it goes on right after them.
LoadResult LoadBmpAfterHeaders(std::FILE* file, const BmpHeaders& headers, BmpImage& image,
                               const LoadOptions& options = LoadOptions{});

// The load on a reader that has read nothing yet or only the headers.
LoadResult LoadBmp(BmpReader& reader, BmpImage& image, const LoadOptions& options = LoadOptions{});

}  // namespace vizir

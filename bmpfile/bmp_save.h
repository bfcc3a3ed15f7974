// Saving a BmpImage at its own depth into memory; BmpImage::Save does the
// same into a file. Every save goes grid -> row encoder -> BmpWriter, tile by
// tile, on threads for large images (see BmpImage::Save for the format).
#pragma once

#include <cstddef>
#include <vector>

#include "image/bmp_image.h"
#include "image/codec_result.h"

namespace vizir {

// The bytes BmpImage::Save would write, into `bytes` (replacing what it
// held). RowTooLong and TooLarge as Save reports them; WriteFailed with
// systemError ENOMEM when memory ran out, leaving `bytes` empty.
SaveResult SaveBmp(const BmpImage& image, std::vector<std::byte>& bytes);

}  // namespace vizir

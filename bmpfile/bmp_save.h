// Saving a BmpImage at its own depth into memory; BmpImage::Save does the
// same into a file. Every save goes grid -> row encoder -> BmpWriter, tile by
// tile, on threads for large images (see BmpImage::Save for the format).
#pragma once

#include <cstddef>
#include <vector>

#include "bmpfile/save_controls.h"
#include "image/bmp_image.h"
#include "image/codec_result.h"

namespace vizir {

// The bytes BmpImage::Save would write, into `bytes` (replacing what it
// held). RowTooLong and TooLarge as Save reports them; WriteFailed with
// systemError ENOMEM when memory ran out, leaving `bytes` empty.
SaveResult SaveBmp(const BmpImage& image, std::vector<std::byte>& bytes);

// The same with the choices of `options` (image/codec_result.h): 2 bits per pixel, and RLE4 or
// RLE8 for 4- and 8-bit images. Default options write what SaveBmp and BmpImage::Save write.
// TooLarge also when the encoded file would exceed 4294967295 bytes.
SaveResult SaveBmp(const BmpImage& image, std::vector<std::byte>& bytes,
                   const SaveOptions& options);
// Into a file, replaced as BmpImage::Save replaces it.
SaveResult SaveBmpFile(const BmpImage& image, const char* path, const SaveOptions& options);

}  // namespace vizir

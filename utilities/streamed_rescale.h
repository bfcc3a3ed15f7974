// A rescaled image written straight into a file: the bytes RescaleImage
// followed by a save give, computed a block of rows at a time in the order
// the file stores them and written while the next block is computed. No grid
// of the new size is ever held: besides the source, the work holds two tiles
// of file rows (about 2 MiB each) and a small block of pixels per thread.
#pragma once

#include <cstdint>

#include "image/bmp_image.h"
#include "image/codec_result.h"

namespace vizir {

// Writes the image RescaleImage(copy of `source`, modeLetter, amount,
// maxPixels) would give into `path`, byte for byte as BmpImage::Save writes
// it, replacing the target as Save replaces it (bmpfile/output_file.h).
//
// False, creating nothing and leaving `saved` alone, when RescaleAccepted is
// false. Otherwise true, with the save's result in
// `saved`: the refusals of a save (TooLarge), before anything is created, and
// its failures, a cancel (RequestCancel) included, which leave the target as
// it was. Memory for the row blocks that cannot be had fails as WriteFailed
// with ENOMEM. Large images are computed on several threads; the bytes do not
// depend on how many.
bool SaveRescaled(const BmpImage& source, char modeLetter, std::int32_t amount,
                  std::uint64_t maxPixels, const char* path, SaveResult& saved);

}  // namespace vizir

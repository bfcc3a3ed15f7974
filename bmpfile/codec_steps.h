// The codec's own entry points below the public load and save: a load on a
// reader (or on a stream whose headers were read already) and a save into a
// sink. Not installed.
#pragma once

#include <cstdio>

#include "bmpfile/bmp_reader.h"
#include "bmpfile/bmp_writer.h"
#include "bmpfile/header_rules.h"
#include "image/bmp_image.h"
#include "image/codec_result.h"

namespace vizir {

// The load on a reader that has read nothing yet or only the headers.
LoadResult LoadBmp(BmpReader& reader, BmpImage& image, const LoadOptions& options = LoadOptions{});

// The load on a stream whose headers have just been read from it
// (ReadBmpHeaders): it goes on right after them.
LoadResult LoadBmpAfterHeaders(std::FILE* file, const BmpHeaders& headers, BmpImage& image,
                               const LoadOptions& options = LoadOptions{});

// The save into `sink`, once CheckForm has accepted the image. False when
// memory for the coding ran out (errno ENOMEM; the sink notes it).
bool WriteBmp(const BmpImage& image, ByteSink& sink);

}  // namespace vizir

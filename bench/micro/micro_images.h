// Photo-like test images and scratch files for the micro-benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include "image/bmp_image.h"

namespace vizir::micro {

// Fills `image` (already sized) with smooth gradients, a texture and noise,
// the same for every run.
void PaintPhotoLike(BmpImage& image);

// A path in a memory-backed folder when there is one, so that file timings
// measure the codec rather than the disk. The file is removed at exit.
std::string ScratchPath(const std::string& name);

}  // namespace vizir::micro

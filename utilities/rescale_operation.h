// Rescaling a BMP file by bilinear interpolation into a 24-bit file, as one job from input to
// output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/codec_result.h"
#include "utilities/operation_result.h"

namespace vizir {

// The new size as RescaleImage (utilities/rescale.h) reads it: a mode letter, P, W, H or F in
// either case, and an amount (a percentage or a length in pixels). Another letter is refused
// as OperationRefusal::InvalidRequest before anything is read.
struct RescaleRequest {
    char mode = 'P';
    std::int32_t amount = 100;
};

// The whole job on files: load `inputPath`, rescale it and save it to `outputPath` at 24 bits,
// replacing it as BmpImage::Save does. A null `outputPath` only loads and checks the new size,
// writing nothing. The bytes are always those of BmpImage::Load, RescaleImage (with
// options.maxPixels as its bound) and BmpImage::Save.
//
// The result says what the load reported (a failed read is a failed load, and nothing is
// written), whether the new size was refused (TooManyPixels above options.maxPixels or
// without the memory for it, RowTooLong for rows longer than a file can store, with the size
// in newWidth and newHeight), and how the save went.
//
// A regular 24-bit input that the strict rules read, into a regular file or a name that does
// not exist yet, is rescaled from its rows at their place in the file, without either grid,
// wherever that gives the same bytes and the load would have nothing to report; otherwise the
// input is loaded (read once, front to back, so it may be a pipe) and the new image is
// written as it is computed, without a grid of the new size.
OperationResult RescaleFile(const char* inputPath, const char* outputPath,
                            const RescaleRequest& request,
                            const LoadOptions& options = LoadOptions{});

// The same job on memory: `input` holds a whole file and `output` receives the rescaled file,
// replacing what it held (nothing unless the save succeeded). The bytes are RescaleFile's for
// a file with these bytes; the work holds the old grid and the new one.
OperationResult RescaleBmp(std::span<const std::byte> input, std::vector<std::byte>& output,
                           const RescaleRequest& request,
                           const LoadOptions& options = LoadOptions{});

// What RescaleFile holds at most for a regular file that starts with `start` (its first bytes:
// 256 of them, or the whole file when it is shorter), generously: the loaded image, a grid of
// the new size and a few MiB of buffers. 0 when the load would refuse the headers before
// allocating or the request is refused.
std::uint64_t RescaleMemoryNeeded(std::span<const std::byte> start, const RescaleRequest& request,
                                  const LoadOptions& options = LoadOptions{});
// The same for the file at `inputPath`; the most there is for an input that is no regular
// file, whose size is known only once read.
std::uint64_t RescaleMemoryNeeded(const char* inputPath, const RescaleRequest& request,
                                  const LoadOptions& options = LoadOptions{});

}  // namespace vizir

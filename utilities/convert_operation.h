// Converting a BMP file to another bit depth (optionally with a gray palette or run-length
// encoded) and giving it a new resolution, as one job from input to output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/codec_result.h"
#include "utilities/operation_result.h"

namespace vizir {

// A resolution in dots per inch; it is stored as pixels per metre, truncated (BmpImage::SetDpi:
// 96 becomes 3779, 0 leaves it unset).
struct DotsPerInch {
    std::int32_t horizontal = 0;
    std::int32_t vertical = 0;
};

// What to convert to.
//   depth      1, 4 or 8 (the standard palette of the depth, each pixel mapped to its nearest
//              colour), 2 (the first four colours of an indexed image, else black, two grays
//              and white), 16 (5-6-5), 24 or 32 (an alpha mask is kept); 0 keeps the depth,
//              which only makes sense with a new resolution.
//   gray       evenly spaced grays from black to white as the palette (FillGrayscalePalette);
//              only at depths 1, 2, 4 and 8.
//   runLength  RLE4 at depth 4, RLE8 at depth 8; no other depth.
//   dpi        the new resolution; none keeps the input's.
// Any other combination is refused as OperationRefusal::InvalidRequest before anything is read.
struct ConvertRequest {
    std::int32_t depth = 0;
    bool gray = false;
    bool runLength = false;
    std::optional<DotsPerInch> dpi;
};

// Whether `request` is one the conversion does.
bool ConvertRequestValid(const ConvertRequest& request);

// The whole job on files: load `inputPath`, change the depth (and palette) and the resolution,
// and save to `outputPath`, replacing it as BmpImage::Save does. A null `outputPath` only
// loads (and refuses), writing nothing. The bytes are always those of BmpImage::Load,
// ChangeBitDepth, FillGrayscalePalette (with `gray`), SetDpi and SaveBmpFile with the
// request's SaveOptions; the result says what the load reported (a failed read is a failed
// load, and nothing is written) and how the save went.
//
// A result whose rows a BMP file cannot store (at `depth`) is refused from the headers of a
// regular input before its rows are read: a failed save (SaveError::RowTooLong), nothing
// written. When the input is a regular file, the output a regular file or a name that does
// not exist yet, and the depth is 1, 4, 8, 16, 24 or 32 without run-length encoding, the rows
// stream from the input to the output in one pass without the pixel grid, wherever the
// streamed pass takes the headers; declined before its rows, the file is read again into the
// grid. Any other input (a pipe, a FIFO, a device) is read once, front to back.
OperationResult ConvertFile(const char* inputPath, const char* outputPath,
                            const ConvertRequest& request,
                            const LoadOptions& options = LoadOptions{});

// The same job on memory: `input` holds a whole file and `output` receives the converted file,
// replacing what it held (nothing unless the save succeeded). The bytes are ConvertFile's for
// a file with these bytes; the work goes through the grid.
OperationResult ConvertBmp(std::span<const std::byte> input, std::vector<std::byte>& output,
                           const ConvertRequest& request,
                           const LoadOptions& options = LoadOptions{});

// The most bytes ConvertFile holds at once while it converts a regular file that starts with
// `start` (its first bytes: 256 of them, or the whole file when it is shorter): the grid a load
// allocates with the save's buffers or, where the streamed pass takes the file and
// `streamedOutput` says the output is a regular file or a new name, the pass's tiles when
// they are fewer. 0 when the load would refuse the headers before allocating. ConvertBmp holds
// the grid besides its input and output.
std::uint64_t ConvertMemoryNeeded(std::span<const std::byte> start, const ConvertRequest& request,
                                  const LoadOptions& options = LoadOptions{},
                                  bool streamedOutput = true);
// The same for the files ConvertFile would be given (a null `outputPath`: no output); the
// most there is for an input that is no regular file, whose size is known only once read.
std::uint64_t ConvertMemoryNeeded(const char* inputPath, const char* outputPath,
                                  const ConvertRequest& request,
                                  const LoadOptions& options = LoadOptions{});

}  // namespace vizir

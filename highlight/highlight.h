// Brightening or darkening a rectangle of an image by a percentage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/bmp_image.h"
#include "image/codec_result.h"
#include "image/pixel_region.h"

namespace vizir {

// The single-precision factor for `percent`: exactly 1 at 100; above 100,
// ((percent - 100) * 0.01f) + 1; below, percent * 0.01f. 0.01f lies just
// below one hundredth, so 99 % of 100 is 98.
float BrightnessFactor(std::int32_t percent);

// The new value of one channel: channel * factor in single precision,
// clamped to 0..255 and truncated toward zero.
std::uint8_t ScaleChannel(std::uint8_t channel, float factor);

// The rectangle: columns x to x + xSpan and rows y to y + ySpan, both ends
// included (row 0 is the top row). A negative span selects nothing; parts
// outside the image are ignored. The far edges are computed in 64 bits.
struct Rectangle {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t xSpan = 0;
    std::int32_t ySpan = 0;
};

// The pixels of `rectangle` that lie in a width x height image.
PixelRegion ClipRectangle(const Rectangle& rectangle, std::int32_t width, std::int32_t height);

// ScaleChannel of every channel value 0..255.
void BrightnessTable(std::int32_t percent, std::uint8_t table[256]);

// Scales red, green and blue of every pixel of ClipRectangle(rectangle,
// width, height); alpha is left as it was.
void ScaleRectangle(BmpImage& image, const Rectangle& rectangle, std::int32_t percent);

// What to highlight: columns x to x + xSpan and rows y to y + ySpan, as in
// Rectangle. A span that is not given reaches the image's last column (row):
// width - 1 - x, computed in 64 bits and at least -1.
struct HighlightRequest {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::optional<std::int32_t> xSpan;
    std::optional<std::int32_t> ySpan;
};

// The rectangle of `request` in a width x height image.
Rectangle RectangleOf(const HighlightRequest& request, std::int32_t width, std::int32_t height);

// The whole job on files: load `inputPath`, scale the rectangle, save to
// `outputPath` at the depth read. A null `outputPath` writes nothing. The
// save is attempted only when the load succeeded; a read that fails is a
// failed load (ReadFailed), and the target is then left as it was.
//
// The input is opened once and read from front to back, so it may be a pipe
// or a FIFO. Where it gives the same bytes, the rows stream from the input to
// the output in one pass without the pixel grid (bmpfile/streamed_recolour.h):
// when the headers are accepted and the output is a regular file or does not
// exist yet; that is decided from the headers before anything is written.
// Otherwise the load goes on right after the headers.
struct HighlightResult {
    LoadResult load;
    SaveResult save;
    bool saveAttempted = false;
};
HighlightResult HighlightFile(const char* inputPath, const char* outputPath,
                              const HighlightRequest& request, std::int32_t percent,
                              const LoadOptions& options = LoadOptions{});
// The same job on memory: `input` holds a whole file and `output` receives
// the saved file, replacing what it held (nothing when the load fails). The
// bytes are those of LoadBmp, ScaleRectangle and SaveBmp; where the headers
// allow it the rows stream from the input to the output without the grid.
HighlightResult HighlightBmp(std::span<const std::byte> input, std::vector<std::byte>& output,
                             const HighlightRequest& request, std::int32_t percent,
                             const LoadOptions& options = LoadOptions{});
// The same from a file into memory: `inputPath` is opened once and read from
// front to back no further than its headers say (the pixel rows, or as far as
// the load reads), so it may be a pipe, a FIFO or a device, and bytes after the
// image are never read. The output bytes are HighlightBmp's on the file's bytes.
HighlightResult HighlightFile(const char* inputPath, std::vector<std::byte>& output,
                              const HighlightRequest& request, std::int32_t percent,
                              const LoadOptions& options = LoadOptions{});
// The same with every span given.
HighlightResult HighlightFile(const char* inputPath, const char* outputPath,
                              const Rectangle& rectangle, std::int32_t percent,
                              const LoadOptions& options = LoadOptions{});

// The most bytes HighlightFile holds at once while it works on a regular file that starts
// with `start` (its first bytes: 256 of them, or the whole file when it is shorter): where the
// streamed pass takes the headers and `streamedOutput` says the output is one it may write
// (a regular file or a new name), two tiles of rows and its tables; otherwise the grid a load
// allocates with the save's buffers (0 when the load would refuse the headers before
// allocating). HighlightBmp holds what the grid path does besides its input and output.
std::uint64_t HighlightMemoryNeeded(std::span<const std::byte> start,
                                    const LoadOptions& options = LoadOptions{},
                                    bool streamedOutput = true);
// The same for the files HighlightFile would be given (a null `outputPath`: no output); the
// most there is for an input that is no regular file, whose size is known only once read.
std::uint64_t HighlightMemoryNeeded(const char* inputPath, const char* outputPath,
                                    const LoadOptions& options = LoadOptions{});

}  // namespace vizir

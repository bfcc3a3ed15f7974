// Loading a BMP file, mapping the red, green and blue values of the pixels in
// a region through a table, and saving the result, in one pass over the rows
// and without the pixel grid.
//
// A file stores its bottom row first and a save writes the bottom row first,
// so every stored row can be turned into its output row as soon as it is
// read: 24- and 32-bit rows are copied with the region's channel bytes
// mapped; indexed rows go through two tables of 2^depth output indices (the
// nearest palette index of each entry's colour, as it is and as mapped);
// 16-bit rows through two tables of 65536 output words. Rows the file does
// not hold are processed as the white (or, at 16 bits, repeated) pixels that
// a load gives them.
//
// The bytes written are those that BmpImage::Load, the same mapping on the
// grid, and BmpImage::Save write. Wherever the pass could not promise that -
// a file that Load refuses, a target that is not a regular file, any failure
// while writing - it declines and writes nothing, and the caller takes the
// ordinary path, which also reports the problem.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "../image/bgra_pixel.h"
#include "bitfield_word.h"
#include "codec_result.h"

namespace vizir {

// Columns left..right and rows top..bottom, both ends included, inside the
// image; row 0 is the top row. Empty when left > right or top > bottom.
struct PixelRegion {
    std::int32_t left = 0;
    std::int32_t right = -1;
    std::int32_t top = 0;
    std::int32_t bottom = -1;
};

class StreamedRecolour {
  public:
    StreamedRecolour();
    ~StreamedRecolour();
    StreamedRecolour(const StreamedRecolour&) = delete;
    StreamedRecolour& operator=(const StreamedRecolour&) = delete;

    // Opens `path` and reads everything before the pixel rows. False when
    // Load would refuse the file, when the result would be too large to save,
    // or when the file cannot be opened.
    bool Open(const char* path, const LoadOptions& options = LoadOptions{});
    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }

    // Streams the rows into `path`, red, green and blue of the pixels in
    // `region` replaced by table[value]. True when the file was written in
    // full; `load` then holds what Load would have reported. False, with the
    // target untouched, otherwise. Call once, after a successful Open.
    bool Write(const char* path, const PixelRegion& region, const std::uint8_t table[256],
               LoadResult& load);

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    bool WriteRows(std::FILE* out, const PixelRegion& region, const std::uint8_t table[256],
                   std::int32_t& missingRows);
    bool WriteBitfieldRows(std::FILE* out, const PixelRegion& region, const std::uint8_t table[256],
                           std::int32_t& missingRows);

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::int32_t depth_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t rowBytes_ = 0;
    std::int32_t xPelsPerMeter_ = 0;
    std::int32_t yPelsPerMeter_ = 0;
    std::uint32_t compression_ = 0;
    std::uint64_t maxPixels_ = 0;
    BitfieldWord fields_;  // the masks at 16 bits
    BgraPixel palette_[256] = {};
};

}  // namespace vizir

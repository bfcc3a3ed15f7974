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
// while writing - it declines and writes nothing; the caller takes the
// ordinary path, which also reports the problem, or, once the input has been
// read and cannot be read again, reports SaveOutcome(). A read of the input that
// fails is not a decline but the failure of the load (ReadError()): the
// ordinary path would only read the same file again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "bmpfile/bitfield_word.h"
#include "bmpfile/header_rules.h"
#include "image/bgra_pixel.h"
#include "image/codec_result.h"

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

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

    // Whether the pass takes a file with these headers: Load accepts them and
    // the result is small enough to save.
    static bool Accepts(const BmpHeaders& headers, const LoadOptions& options);
    // Whether the pass may write `path`: a regular file or nothing yet.
    static bool TargetAccepted(const char* path);

    // Opens `path` and reads everything before the pixel rows. False when
    // Load would refuse the file, when the result would be too large to save,
    // when the file cannot be opened or when a read fails.
    bool Open(const char* path, const LoadOptions& options = LoadOptions{});
    // The same on an open file whose headers have just been read from it:
    // false, reading nothing, unless Accepts(headers); false too when a read
    // fails. `file` must outlive Write, which closes it (resetting the
    // handle) once every row is read, before the result replaces its target:
    // the target may be the input itself. Until then it stays the caller's.
    bool Open(FileHandle& file, const BmpHeaders& headers,
              const LoadOptions& options = LoadOptions{});
    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }

    // Streams the rows into `path`, red, green and blue of the pixels in
    // `region` replaced by table[value]. True when the file was written in
    // full; `load` then holds what Load would have reported. False, with the
    // target untouched, otherwise. Call once, after a successful Open.
    // When the rows were all read but the result could not be written,
    // `load` holds what Load would have reported and SaveOutcome() why the
    // write failed.
    bool Write(const char* path, const PixelRegion& region, const std::uint8_t table[256],
               LoadResult& load);

    // The errno of a read of the input that failed in Open or Write; 0 when
    // none did.
    int ReadError() const { return readError_; }
    // How writing the result went, once Write has opened the target.
    const SaveResult& SaveOutcome() const { return saved_; }
    // Whether Write read the rows (and so closed the input): after a failed
    // write, the input cannot be read again from this pass.
    bool RowsRead() const { return rowsRead_; }

  private:
    bool WriteRows(std::FILE* out, const PixelRegion& region, const std::uint8_t table[256],
                   std::int32_t& missingRows);
    bool WriteBitfieldRows(std::FILE* out, const PixelRegion& region, const std::uint8_t table[256],
                           std::int32_t& missingRows);

    FileHandle owned_;             // the input when Open had a path
    FileHandle* input_ = nullptr;  // the handle Write closes
    std::FILE* file_ = nullptr;
    bool rowsRead_ = false;
    int readError_ = 0;
    SaveResult saved_;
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

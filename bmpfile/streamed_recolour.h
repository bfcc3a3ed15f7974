// Loading a BMP file, mapping the red, green and blue values of the pixels in
// a region through a table, and saving the result, in one pass over the rows
// and without the pixel grid.
//
// A file stores its bottom row first and a save writes the bottom row first,
// so every stored row can be turned into its output row as soon as it is
// read: reader (bmpfile/bmp_reader.h) -> row transform
// (bmpfile/recolour_rows.h) -> writer (bmpfile/bmp_writer.h), tile by tile,
// each tile transformed in place, on the row pass (bmpfile/row_pass.h). Files
// of more than one tile and half a million pixels are read and transformed on
// a tile thread while the calling thread writes the tiles before; smaller
// ones, on the calling thread alone.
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
#include <optional>

#include "bmpfile/byte_source.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/recolour_rows.h"
#include "image/codec_result.h"

namespace vizir {

class BmpReader;
class ByteSink;

// The pass itself on a reader whose preamble has been read: the headers,
// colour table or masks and every row, transformed, into `sink`. False when
// a read failed (reader.ReadError()) or a write did. The tables it builds may
// throw std::bad_alloc. `factor`, when given, is the one `table` was made with
// (bmpfile/channel_map.h), which lets 24- and 32-bit rows be mapped in vector
// registers; the bytes are the same either way.
bool StreamRecolour(BmpReader& reader, const PixelRegion& region, const std::uint8_t table[256],
                    ByteSink& sink, std::optional<float> factor = std::nullopt);

class StreamedRecolour {
  public:
    StreamedRecolour();
    ~StreamedRecolour();
    StreamedRecolour(const StreamedRecolour&) = delete;
    StreamedRecolour& operator=(const StreamedRecolour&) = delete;

    using FileHandle = vizir::FileHandle;

    // Whether the pass takes a file with these headers: Load accepts them and
    // the result is small enough to save.
    static bool Accepts(const BmpHeaders& headers, const LoadOptions& options);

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
    // Open for headers the caller has just found that Accepts takes, without checking them again.
    bool OpenAccepted(FileHandle& file, const BmpHeaders& headers, const LoadOptions& options);
    std::int32_t Width() const;
    std::int32_t Height() const;

    // Streams the rows into `path`, red, green and blue of the pixels in
    // `region` replaced by table[value]. True when the file was written in
    // full; `load` then holds what Load would have reported. False, with the
    // target untouched, otherwise. Call once, after a successful Open.
    // When the rows were all read but the result could not be written,
    // `load` holds what Load would have reported and SaveOutcome() why the
    // write failed. `factor` as in StreamRecolour.
    bool Write(const char* path, const PixelRegion& region, const std::uint8_t table[256],
               LoadResult& load, std::optional<float> factor = std::nullopt);
    // The same for a `path` the caller has just found ReplacedByRename
    // (bmpfile/rename_target.h), which
    // is not looked up again.
    bool WriteAccepted(const char* path, const PixelRegion& region, const std::uint8_t table[256],
                       LoadResult& load, std::optional<float> factor = std::nullopt);

    // The errno of a read of the input that failed in Open or Write; 0 when
    // none did.
    int ReadError() const { return readError_; }
    // How writing the result went, once Write has opened the target.
    const SaveResult& SaveOutcome() const { return saved_; }
    // Whether Write read the rows (and so closed the input): after a failed
    // write, the input cannot be read again from this pass.
    bool RowsRead() const { return rowsRead_; }

  private:
    FileHandle owned_;             // the input when Open had a path
    FileHandle* input_ = nullptr;  // the handle Write closes
    std::unique_ptr<BmpReader> reader_;
    LoadResult load_;  // what Load reports before the rows
    bool refuseShort_ = false;
    bool rowsRead_ = false;
    int readError_ = 0;
    SaveResult saved_;
};

}  // namespace vizir

// Loading a BMP file, changing its bit depth (and palette, and resolution)
// and saving the result, in one pass over the rows and without the pixel
// grid: reader (bmpfile/bmp_reader.h) -> row transform
// (bmpfile/convert_rows.h) -> writer (bmpfile/bmp_writer.h), tile by tile,
// on the row pass (bmpfile/row_pass.h). Large images are read and
// transformed by tile threads, each taking the next tile, while the calling
// thread writes the finished tiles in order; on a regular file or a block of
// memory the threads read their tiles at once, at their place, otherwise
// (and for 16-bit inputs, whose missing pixels depend on the rows before
// them) one after another in file order.
//
// The bytes written are those that BmpImage::Load, ChangeBitDepth (with the
// target's palette put in, and its resolution), and BmpImage::Save write.
// Wherever the pass could not promise that - a file that Load refuses or
// reads by other rules than the strict ones, a result too large to save, a
// target that is not a regular file, any failure while writing - it
// declines and writes nothing; the caller takes the ordinary path, which
// also reports the problem, or, once the input has been read and cannot be
// read again, reports SaveOutcome(). A read of the input that fails is not a
// decline but the failure of the load (ReadError()). A save stopped by
// RequestCancel (bmpfile/bmp_save.h) fails with SaveError::Cancelled and
// leaves the target as it was.
#pragma once

#include <cstdint>
#include <memory>

#include "bmpfile/byte_source.h"
#include "bmpfile/convert_rows.h"
#include "bmpfile/header_rules.h"
#include "image/codec_result.h"

namespace vizir {

class BmpReader;
class ByteSink;

// The pass itself on a reader whose preamble has been read: the headers, the
// colour table or masks and every row, converted, into `sink`. False when a
// read failed (reader.ReadError()) or a write did. The tables and buffers it
// allocates may throw std::bad_alloc.
bool StreamConvert(BmpReader& reader, const ConvertTarget& target, ByteSink& sink);

class StreamedConvert {
  public:
    StreamedConvert();
    ~StreamedConvert();
    StreamedConvert(const StreamedConvert&) = delete;
    StreamedConvert& operator=(const StreamedConvert&) = delete;

    // Whether the pass takes a file with these headers to `targetDepth`: Load
    // accepts them by the strict rules and the result is small enough to save.
    static bool Accepts(const BmpHeaders& headers, const LoadOptions& options,
                        std::int32_t targetDepth);

    // Opens `path` and reads everything before the pixel rows. False when
    // Accepts declines the file, when it cannot be opened or when a read
    // fails (ReadError()).
    bool Open(const char* path, std::int32_t targetDepth,
              const LoadOptions& options = LoadOptions{});

    // Streams the rows into `path` (a regular file or nothing yet), converted
    // to `target` (of the depth given to Open). True when the file was
    // written in full; `load` then holds what Load would have reported.
    // False, with the target untouched, otherwise. Call once, after a
    // successful Open. The input is closed once every row is read, before
    // the result replaces its target, which may be the input itself. When
    // the rows were all read but the result could not be written, `load`
    // holds what Load would have reported and SaveOutcome() why the write
    // failed; with LoadOptions::refuseShort, `load` reports a file whose data
    // ends early, and nothing is written.
    bool Write(const char* path, const ConvertTarget& target, LoadResult& load);

    // The errno of a read of the input that failed in Open or Write; 0 when
    // none did.
    int ReadError() const { return readError_; }
    // How writing the result went, once Write has opened the target.
    const SaveResult& SaveOutcome() const { return saved_; }
    // Whether Write read the rows (and so closed the input).
    bool RowsRead() const { return rowsRead_; }

  private:
    FileHandle input_;
    std::unique_ptr<BmpReader> reader_;
    std::int32_t depth_ = 0;
    LoadResult load_;  // what Load reports before the rows
    bool refuseShort_ = false;
    bool rowsRead_ = false;
    int readError_ = 0;
    SaveResult saved_;
};

}  // namespace vizir

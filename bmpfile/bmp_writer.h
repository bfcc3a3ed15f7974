// The one writer of BMP files: the 54 header bytes, the colour table or the
// 16-bit masks, then the stored rows in file order, bottom row first. It
// writes into the safe output file (bmpfile/output_file.h), which replaces
// its target only once every byte is written, or into memory. A save of a
// BmpImage and the streamed highlight both write through it.
//
// What a save stores in the headers: biSize 40; the image's width, height
// (positive: rows bottom-up) and depth; biCompression 3 (bit fields) at 16
// bits, 0 otherwise; the sizes of SavedSizesOf (double-precision arithmetic);
// an unset resolution as DefaultPelsPerMeter; biClrUsed and biClrImportant 0.
// A 32-bit form with alpha stores a 124-byte BITMAPV5HEADER instead: the same
// first 40 bytes with biCompression 3, then the masks red 0x00FF0000, green
// 0x0000FF00, blue 0x000000FF and alpha 0xFF000000, the sRGB colour space
// (no end points, gammas or profile) and the rendering intent "images"; the
// rows follow it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/bgra_pixel.h"
#include "image/codec_result.h"
#include "image/compression.h"

namespace vizir {

class OutputFile;

// Where written bytes go. A failed write is remembered (with its errno) and
// every later write is skipped.
class ByteSink {
  public:
    explicit ByteSink(OutputFile& file) : file_(&file) {}
    // Appends to `bytes`.
    explicit ByteSink(std::vector<std::byte>& bytes) : bytes_(&bytes) {}

    void Write(const void* data, std::size_t count);
    // Whether CopyFrom may copy anything: a file, not memory.
    bool CanCopy() const { return file_ != nullptr; }
    // Appends up to `count` bytes from `offset` in the regular file open as
    // `descriptor`, in whole units, as OutputFile::CopyFrom does; 0 for
    // memory, after a failure or once a cancel was requested.
    std::uint64_t CopyFrom(int descriptor, std::int64_t offset, std::uint64_t count,
                           std::uint64_t unit);
    // Records a failure that did not come from a write (errno tells why).
    void NoteFailure();
    // For a file: whether a cancel was requested (RequestCancel), which then
    // counts as a failed write and makes the file fail as cancelled. Always
    // false for memory.
    bool CheckCancel();
    bool Failed() const;
    // For memory: the error number of the first failure, 0 when none.
    int MemoryError() const { return memoryError_; }

  private:
    OutputFile* file_ = nullptr;
    std::vector<std::byte>* bytes_ = nullptr;
    int memoryError_ = 0;
};

// The form of a file the writer writes.
struct BmpForm {
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::int32_t depth = 24;
    std::int32_t xPelsPerMeter = 0;  // 0: unset
    std::int32_t yPelsPerMeter = 0;
    // Run-length encoded pixel data (Rle8 or Rle4) of `encodedBytes` bytes; None: the
    // uncompressed rows (bit fields at 16 bits).
    Compression runLength = Compression::None;
    std::uint32_t encodedBytes = 0;
    // At 32 bits: the fourth byte of each pixel is alpha, declared in a V5 header.
    bool alpha = false;
};

// Whether `form` is written with the V5 header of a 32-bit image with alpha.
inline bool HasAlphaHeader(const BmpForm& form) {
    return form.alpha && form.depth == 32 && form.runLength == Compression::None;
}

// The refusals of a save before anything is written: RowTooLong when a row
// does not fit in 32 bits, TooLarge when the file would exceed 4294967295
// bytes. None otherwise.
SaveResult CheckForm(const BmpForm& form);

class BmpWriter {
  public:
    BmpWriter(ByteSink& sink, const BmpForm& form) : sink_(sink), form_(form) {}

    // The file header and the info header (40 bytes, or 124 with alpha).
    void WriteHeaders();
    // 2^depth colour-table entries at 1, 4 and 8 bits; the 5-6-5 mask block
    // at 16 bits; nothing otherwise.
    void WritePreamble(const BgraPixel* palette);
    // `rows` stored rows from `bytes`.
    void WriteRows(const std::uint8_t* bytes, std::int32_t rows);
    // Up to `rows` stored rows copied as they are from `offset` in the regular
    // file open as `descriptor` (ByteSink::CopyFrom): the rows copied, each in
    // full. The caller writes the others.
    std::int32_t CopyRows(int descriptor, std::int64_t offset, std::int32_t rows);
    // The run-length encoded pixel data, form.encodedBytes of them.
    void WriteEncoded(const std::uint8_t* bytes) { sink_.Write(bytes, form_.encodedBytes); }
    bool Failed() const { return sink_.Failed(); }
    // ByteSink::CheckCancel.
    bool CheckCancel() { return sink_.CheckCancel(); }

  private:
    std::int32_t RowBytes() const;

    ByteSink& sink_;
    BmpForm form_;
};

}  // namespace vizir

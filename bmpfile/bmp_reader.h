// The one reader of BMP files: opened on a path, an open stream or a block of
// memory, it reads the headers once, checks them, reads what lies before the
// pixel rows (the colour table or the masks, and the gap up to bfOffBits) and
// then gives the stored rows in file order, bottom row first.
//
//   BmpReader reader(bytes);
//   reader.Headers();                      // NotBmp, TruncatedHeader, ReadFailed or None
//   reader.Check(options);                 // the refusals of a load
//   reader.ReadPreamble();                 // colour table or masks, gap
//   reader.Description();                  // size, depth, palette, masks, rows
//   while (reader.RowsLeft() > 0) reader.ReadRows(buffer, rows);
//   reader.HeldRows(); reader.ReadError();
//
// Short files: the rows are read until the data ends; a row counts as held
// when all its bytes are there (at 16 bits: all its pixel words; the fill
// after them may be missing). After the first short read nothing more is
// read. A read that fails is not the end of the data: ReadError() holds its
// errno and whoever reads must fail, keeping nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "bmpfile/bitfield_word.h"
#include "bmpfile/byte_source.h"
#include "bmpfile/header_rules.h"
#include "image/bgra_pixel.h"
#include "image/codec_result.h"

namespace vizir {

// What the reader knows once the headers and the preamble are read.
struct BmpDescription {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 0;
    std::uint32_t compression = 0;
    std::int32_t xPelsPerMeter = 0;  // as stored; 0 means unset
    std::int32_t yPelsPerMeter = 0;
    std::int32_t rowBytes = 0;  // one stored row, fill included
    // 2^depth entries at 1, 4 and 8 bits: the file's table, the standard
    // palette where the table is short of room, White past the table.
    std::int32_t paletteSize = 0;
    BgraPixel palette[256] = {};
    BitfieldWord fields;          // how 16-bit words decode
    std::int64_t rowsOffset = 0;  // where the first stored row starts in the data
};

class BmpReader {
  public:
    // On a path: OpenError() is the errno when it cannot be opened (0 for a
    // null or empty path, which is refused as well).
    explicit BmpReader(const char* path);
    // On a stream open for reading, from where it stands; it stays open.
    explicit BmpReader(std::FILE* file);
    // On a stream whose headers were just read from it (ReadBmpHeaders).
    BmpReader(std::FILE* file, const BmpHeaders& headers);
    explicit BmpReader(std::span<const std::byte> bytes);
    BmpReader(const BmpReader&) = delete;
    BmpReader& operator=(const BmpReader&) = delete;

    bool Opened() const { return opened_; }
    int OpenError() const { return openError_; }

    // Reads the two headers the first time it is called.
    const BmpHeaders& Headers();
    // The refusals of a load for these headers, in its order; None when a
    // load takes them. Call after Headers().
    LoadError Check(const LoadOptions& options) const;
    // Reads the colour table or the masks and skips the gap; fills the
    // description. False when a read failed.
    bool ReadPreamble();
    const BmpDescription& Description() const { return description_; }

    // Reads the next `rows` stored rows (at most RowsLeft()) into `buffer`,
    // which holds rows x rowBytes bytes. The number of bytes read: fewer
    // when the data ended or a read failed (ReadError()).
    std::size_t ReadRows(std::uint8_t* buffer, std::int32_t rows);
    std::int32_t RowsLeft() const { return rowsLeft_; }

    // The rows from a file without reading them, for a caller that copies
    // them as they are stored: RowsInFile gives the descriptor of the regular
    // file the data is read from and the offset in it of the next stored row
    // (false for memory, a pipe, or data that has ended or failed);
    // PassRows(rows) then counts the next `rows` stored rows (at most
    // RowsLeft(), all of them in the file) as read and held, and moves past
    // them.
    bool RowsInFile(int& descriptor, std::int64_t& offset) const;
    void PassRows(std::int32_t rows);

    // Positional reading of the rows, by several threads at once, in place
    // of ReadRows: OpenRowsAt() says whether it may be used (no row read yet,
    // a block of memory or a regular file). ReadRowsAt reads `rows` stored
    // rows from stored row `first` on into `buffer` and gives the number of
    // bytes read; a failed read sets `error`. EndRowsAt then records what the
    // reads met, as ReadRows would have: `rows` stored rows asked for in all,
    // `held` of them held in full (every one before the first short read),
    // `consumed` bytes read when no read came short (else the data was read
    // to its end), whether
    // a read came short, and the errno of the first failed read (0: none).
    bool OpenRowsAt();
    std::size_t ReadRowsAt(std::uint8_t* buffer, std::int32_t first, std::int32_t rows,
                           int& error) const;
    void EndRowsAt(std::int32_t rows, std::int32_t held, std::int64_t consumed, bool shortRead,
                   int error);
    // Whether a read came up short: no later read gives anything.
    bool Ended() const { return ended_; }
    // The rows read so far that the data held in full.
    std::int32_t HeldRows() const { return heldRows_; }
    // The rows read so far that the data did not hold in full.
    std::int32_t MissingRows() const { return description_.height - rowsLeft_ - heldRows_; }
    int ReadError() const { return source_.Error(); }
    // The bytes after the headers, for a reader with other rules.
    ByteSource& Source() { return source_; }

  private:
    FileHandle owned_;
    ByteSource source_;
    BmpHeaders headers_;
    bool headersRead_ = false;
    bool opened_ = true;
    int openError_ = 0;
    BmpDescription description_;
    std::int32_t rowsLeft_ = 0;
    std::int32_t heldRows_ = 0;
    bool ended_ = false;
};

// What a load reports for these headers before it reads any row.
LoadResult LoadResultOf(const BmpHeaders& headers, const LoadOptions& options);

}  // namespace vizir

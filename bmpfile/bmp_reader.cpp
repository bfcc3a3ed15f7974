/*
 * Moves one byte source forward through headers, colour table or masks, gap and pixel rows, so the
 * steps must run in that order. ReadPreamble sets the row counters that the later calls depend on;
 * before it no rows are left and ReadRows gives 0. Rows then go by sequential reads, by PassRows,
 * or by positional reads closed with EndRowsAt, and all three keep the same counts of rows left
 * and rows held.
 */
#include "bmpfile/bmp_reader.h"

#include <cerrno>

#include "image/compression.h"
#include "image/standard_palette.h"

namespace vizir {
namespace {

std::FILE* OpenForReading(const char* path) {
    return path && *path ? std::fopen(path, "rb") : nullptr;
}

}  // namespace

BmpReader::BmpReader(const char* path) : owned_(OpenForReading(path)), source_(owned_.get()) {
    if (!owned_) {
        opened_ = false;
        openError_ = path && *path ? errno : 0;
    }
}

BmpReader::BmpReader(std::FILE* file) : source_(file) {}

// Marks the headers as read, so Headers() returns this copy instead of parsing the bytes after
// them as headers.
BmpReader::BmpReader(std::FILE* file, const BmpHeaders& headers)
    : source_(file), headers_(headers), headersRead_(true) {}

BmpReader::BmpReader(std::span<const std::byte> bytes) : source_(bytes) {}

const BmpHeaders& BmpReader::Headers() {
    if (!headersRead_ && opened_) headers_ = ReadBmpHeaders(source_);
    headersRead_ = true;
    return headers_;
}

LoadError BmpReader::Check(const LoadOptions& options) const {
    if (headers_.error != LoadError::None) return headers_.error;
    return CheckHeaders(headers_.info, options);
}

bool BmpReader::ReadPreamble() {
    const BmpFileHeader& file = headers_.file;
    const BmpInfoHeader& info = headers_.info;
    BmpDescription& d = description_;
    d.width = info.biWidth;
    d.height = info.biHeight;
    d.depth = info.biBitCount;
    d.compression = info.biCompression;
    d.xPelsPerMeter = info.biXPelsPerMeter;
    d.yPelsPerMeter = info.biYPelsPerMeter;
    d.rowBytes = StoredRowBytes(d.width, d.depth);
    std::int64_t preamble = 0;
    if (d.depth <= 8) {
        d.paletteSize = 1 << d.depth;
        // The standard colours go in first and the file's entries over them; the other way round,
        // the file's colours would be lost.
        WriteStandardPalette(d.depth, d.palette);
        ReadColourTableEntries(source_, file.bfOffBits, d.depth, d.palette);
        preamble = 4 * std::int64_t{d.paletteSize};
    }
    // Without compression the fields keep their 5-5-5 default and the preamble stays 0. With masks
    // it is 12 bytes, three of 4 bytes each.
    if (d.depth == 16 && CompressionOf(d.compression) != Compression::None) {
        // Read with the headers.
        ByteSource masks(MaskBlock(headers_));
        d.fields.ReadMasks(masks);
        preamble = 12;
    }
    const std::int64_t gap = PixelDataGap(file.bfOffBits, d.depth, d.compression);
    // At 8 bits this is 54 + 4 x 256 + gap = 1078 + gap; at 24 bits just 54 + gap.
    d.rowsOffset = 54 + preamble + gap;
    source_.Skip(gap);
    rowsLeft_ = d.height;
    heldRows_ = 0;
    ended_ = source_.Ended();
    return source_.Error() == 0;
}

std::size_t BmpReader::ReadRows(std::uint8_t* buffer, std::int32_t rows) {
    if (rows > rowsLeft_) rows = rowsLeft_;
    if (rows <= 0) return 0;
    // Counted down by the rows asked for, not those received, so that a short read leaves its lost
    // rows to MissingRows().
    rowsLeft_ -= rows;
    const std::size_t rowBytes = static_cast<std::size_t>(description_.rowBytes);
    const std::size_t wanted = static_cast<std::size_t>(rows) * rowBytes;
    const std::size_t got = ended_ ? 0 : source_.Read(buffer, wanted);
    if (got < wanted) ended_ = true;
    if (source_.Error() != 0) return got;
    // At 16 bits a row is held once its pixel words are; elsewhere the whole
    // row, fill included.
    const std::size_t needed =
        description_.depth == 16 ? 2 * static_cast<std::size_t>(description_.width) : rowBytes;
    // At 16 bits and width 3, a row needs 6 of its 8 bytes. For three rows, 22 bytes give (22 - 6)
    // / 8 + 1 = 3 held, 21 give 2. The test also keeps the unsigned subtraction from wrapping.
    if (got >= needed) {
        const std::size_t held = (got - needed) / rowBytes + 1;
        heldRows_ += static_cast<std::int32_t>(held < static_cast<std::size_t>(rows) ? held : rows);
    }
    return got;
}

bool BmpReader::RowsInFile(int& descriptor, std::int64_t& offset) const {
    return !ended_ && rowsLeft_ > 0 && source_.FileOffset(descriptor, offset);
}

void BmpReader::PassRows(std::int32_t rows) {
    if (rows > rowsLeft_) rows = rowsLeft_;
    if (rows <= 0) return;
    rowsLeft_ -= rows;
    heldRows_ += rows;
    source_.Skip(std::int64_t{rows} * description_.rowBytes);
}

bool BmpReader::OpenRowsAt() {
    // Positional reads number the rows from the first stored one, so none may have been consumed
    // before.
    if (rowsLeft_ != description_.height || ended_ || rowsLeft_ <= 0) return false;
    return source_.OpenPositional();
}

// Changes no counter, so threads can share the reader; EndRowsAt does the accounting once they
// finish. The 64-bit rowBytes keeps offsets from overflowing: row 100000 of 30000-byte rows starts
// at 3000000000.
std::size_t BmpReader::ReadRowsAt(std::uint8_t* buffer, std::int32_t first, std::int32_t rows,
                                  int& error) const {
    const auto rowBytes = static_cast<std::int64_t>(description_.rowBytes);
    return source_.ReadAt(buffer, static_cast<std::size_t>(rows * rowBytes), first * rowBytes,
                          error);
}

void BmpReader::EndRowsAt(std::int32_t rows, std::int32_t held, std::int64_t consumed,
                          bool shortRead, int error) {
    rowsLeft_ -= rows;
    heldRows_ += held;
    if (shortRead) ended_ = true;
    source_.EndPositional(consumed, shortRead, error);
}

// Leaves the error at its default; the caller adds any refusal afterwards.
LoadResult LoadResultOf(const BmpHeaders& headers, const LoadOptions& options) {
    LoadResult load;
    const BmpInfoHeader& info = headers.info;
    load.headerSize = info.biSize;
    load.compression = info.biCompression;
    load.bitCount = info.biBitCount;
    load.width = info.biWidth;
    load.height = info.biHeight;
    load.maxPixels = options.maxPixels;
    return load;
}

}  // namespace vizir

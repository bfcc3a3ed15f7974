// Loading a BMP file into a BmpImage: the header checks and the row loop that
// all depths share. Indexed colour tables, the 16-bit pixel stage and the row
// decoders live beside this file.
#include <cerrno>
#include <cstdint>
#include <memory>

#include "bmpfile/bmp_headers.h"
#include "bmpfile/file_skip.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/read_items.h"
#include "bmpfile/row_buffer_size.h"
#include "image/tile_tasks.h"
#include "image/bmp_image.h"
#include "image/integer_power.h"
#include "image/nothrow_array.h"

namespace vizir {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Rows are read several at a time, so that decoding writes a run of
// neighbouring pixels into each column instead of one pixel per column.
constexpr std::int64_t kTileBytes = 1 << 20;
constexpr std::int32_t kMinTileRows = 16;

std::int32_t TileRows(std::int32_t rowBytes, std::int32_t height) {
    std::int64_t rows = kTileBytes / rowBytes;
    if (rows < kMinTileRows) rows = kMinTileRows;
    if (rows * rowBytes > 4 * kTileBytes) rows = 4 * kTileBytes / rowBytes;
    if (rows < 1) rows = 1;
    if (rows > height) rows = height;
    return static_cast<std::int32_t>(rows);
}

// The row coders' own check: `rowBytes` bytes hold `width` pixels.
bool RowHoldsWidth(std::int32_t rowBytes, std::int32_t width, std::int32_t depth) {
    return static_cast<std::int64_t>(width) * depth <= 8 * static_cast<std::int64_t>(rowBytes);
}

}  // namespace

bool BmpImage::LoadFile(const char* path) {
    return Load(path).ok();
}

LoadResult BmpImage::Load(const char* path, const LoadOptions& options) {
    FileHandle file(path && *path ? std::fopen(path, "rb") : nullptr);
    if (!file) {
        LoadResult result;
        result.error = LoadError::CannotOpen;
        result.systemError = path && *path ? errno : 0;
        ChangeBitDepth(1);
        Resize(1, 1);
        return result;
    }
    return Load(file.get(), options);
}

LoadResult BmpImage::Load(std::FILE* file, const LoadOptions& options) {
    return LoadAfterHeaders(file, ReadBmpHeaders(file), options);
}

LoadResult BmpImage::LoadAfterHeaders(std::FILE* f, const BmpHeaders& headers,
                                      const LoadOptions& options) {
    LoadResult result;
    if (headers.error == LoadError::NotBmp) {
        result.error = LoadError::NotBmp;  // the image is left as it was
        return result;
    }
    auto refuse = [&](LoadError error) {
        result.error = error;
        ResetToOneBit();
        return result;
    };
    // A read that failed is not the end of the file: nothing of it is kept.
    auto readFailed = [&](int systemError) {
        result.systemError = systemError;
        return refuse(LoadError::ReadFailed);
    };
    if (headers.error == LoadError::ReadFailed) return readFailed(headers.systemError);
    if (headers.error != LoadError::None) return refuse(headers.error);
    const BmpFileHeader& fileHeader = headers.file;
    const BmpInfoHeader& info = headers.info;

    // The resolution is kept even when the checks below refuse the file.
    SetPelsPerMeter(info.biXPelsPerMeter, info.biYPelsPerMeter);
    result.headerSize = info.biSize;
    result.compression = info.biCompression;
    result.bitCount = info.biBitCount;
    result.width = info.biWidth;
    result.height = info.biHeight;
    result.maxPixels = options.maxPixels;
    const LoadError refusal = CheckHeaders(info, options);
    if (refusal != LoadError::None) return refuse(refusal);

    const std::int32_t depth = info.biBitCount;
    ChangeBitDepth(depth);
    const std::int32_t width = info.biWidth;
    const std::int32_t height = info.biHeight;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::int32_t rowBytes = StoredRowBytes(width, depth);
    if (!AllocateGrid(width, height)) return refuse(LoadError::OutOfMemory);
    // From here on the load succeeds, however much pixel data the file holds.

    if (depth <= 8) ReadColourTable(f, fileHeader.bfOffBits);
    if (const int error = ReadErrorOf(f)) return readFailed(error);

    const std::int64_t gap = PixelDataGap(fileHeader.bfOffBits, depth, info.biCompression);

    if (depth == 16) {
        int readError = 0;
        result.missingRows = LoadBitfieldPixels(f, info.biCompression, gap, readError);
        if (readError != 0) return readFailed(readError);
        return result;
    }

    SkipBytes(f, gap);
    if (const int error = ReadErrorOf(f)) return readFailed(error);
    const std::int32_t tileRows = TileRows(rowBytes, height);
    const std::size_t tileBytes =
        static_cast<std::size_t>(tileRows) * static_cast<std::size_t>(rowBytes);
    // Stored rows into image rows row, row - 1, ..., row - rows + 1, columns
    // first..end-1.
    auto decode = [&](const std::uint8_t* b, std::int32_t row, std::int32_t rows,
                      std::int32_t first = 0, std::int32_t end = INT32_MAX) {
        switch (depth) {
            case 1:
                return DecodeRow1(b, rowBytes, row, rows, first, end);
            case 4:
                return DecodeRow4(b, rowBytes, row, rows, first, end);
            case 8:
                return DecodeRow8(b, rowBytes, row, rows, first, end);
            case 24:
                return DecodeRow24(b, rowBytes, row, rows, first, end);
            default:
                return DecodeRow32(b, rowBytes, row, rows, first, end);
        }
    };
    // Reads up to `wanted` whole rows into b; false once the file has ended or
    // a read has failed (readError then holds its errno).
    int readError = 0;
    auto read = [&](std::uint8_t* b, std::int32_t wanted, std::int32_t& rows) {
        const std::size_t bytes =
            static_cast<std::size_t>(wanted) * static_cast<std::size_t>(rowBytes);
        const std::size_t got = std::fread(b, 1, bytes, f);
        if (got < bytes) readError = ReadErrorOf(f);
        rows = readError != 0 ? 0
                              : static_cast<std::int32_t>(got / static_cast<std::size_t>(rowBytes));
        return rows == wanted;
    };
    std::int32_t row = height - 1;  // the next image row to fill; files store the bottom row first

    const std::int64_t tiles = (height + static_cast<std::int64_t>(tileRows) - 1) / tileRows;
    const unsigned threads = TileThreads(tiles, pixels);
    std::unique_ptr<std::uint8_t[]> buffer;
    // The coders refuse a row length too short for the width, for every row
    // alike; then every row is left to be filled white.
    const bool decodable = RowHoldsWidth(rowBytes, width, depth);
    if (threads > 1 && decodable) buffer = AllocateArray<std::uint8_t>(2ull * threads * tileBytes);
    if (buffer) {
        // Batches of one tile per thread: one half of the buffer is decoded
        // while the next batch is read into the other half, in order. Each
        // thread decodes a range of columns of the whole batch, so that it
        // writes to a part of the grid of its own: the first writes to a fresh
        // grid fault its pages in, and threads that fault pages of the same
        // part of the grid wait for each other.
        std::int32_t top[2][kMaxTileThreads] = {};
        std::int32_t count[2][kMaxTileThreads] = {};
        unsigned filled[2] = {0, 0};  // tiles read into each half
        bool reading = true;
        auto readBatch = [&](unsigned half) {
            filled[half] = 0;
            for (unsigned k = 0; k < threads && reading && row >= 0; ++k) {
                const std::int32_t wanted = tileRows < row + 1 ? tileRows : row + 1;
                std::int32_t rows = 0;
                reading = read(buffer.get() + (half * threads + k) * tileBytes, wanted, rows);
                if (rows == 0) break;
                top[half][k] = row;
                count[half][k] = rows;
                filled[half] = k + 1;
                row -= rows;
            }
        };
        unsigned half = 0;
        auto decodeColumns = [&](unsigned k) {
            const auto first = static_cast<std::int32_t>(std::int64_t{width} * k / threads);
            const auto end = static_cast<std::int32_t>(std::int64_t{width} * (k + 1) / threads);
            for (unsigned j = 0; j < filled[half]; ++j) {
                decode(buffer.get() + (half * threads + j) * tileBytes, top[half][j],
                       count[half][j], first, end);
            }
        };
        TileTasks tasks;
        readBatch(half);
        while (filled[half] > 0) {
            tasks.Start(threads, decodeColumns);
            readBatch(half ^ 1u);
            tasks.Wait();
            half ^= 1u;
        }
    } else {
        buffer = AllocateArray<std::uint8_t>(tileBytes);
        while (buffer && decodable && row >= 0) {
            const std::int32_t wanted = tileRows < row + 1 ? tileRows : row + 1;
            std::int32_t rows = 0;
            const bool whole = read(buffer.get(), wanted, rows);
            if (rows > 0) decode(buffer.get(), row, rows);
            row -= rows;
            if (!whole) break;
        }
    }
    if (readError != 0) return readFailed(readError);
    // Rows the file did not hold stay white.
    FillRowsWhite(0, row + 1);
    result.missingRows = row + 1;
    return result;
}

}  // namespace vizir

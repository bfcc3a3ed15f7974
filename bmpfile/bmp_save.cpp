// Saving a BmpImage as a BMP file at its own depth: the headers, the colour
// table or masks, and the rows, bottom row first.
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>

#include "bmpfile/bmp_headers.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/output_file.h"
#include "image/palette_matcher.h"
#include "bmpfile/row_buffer_size.h"
#include "image/tile_tasks.h"
#include "image/bmp_image.h"
#include "image/integer_power.h"
#include "image/nothrow_array.h"

namespace vizir {
namespace {

constexpr std::int64_t kTileBytes = 1 << 20;

// Writes one header field in the host's byte order, which is little-endian
// on every platform the library is built for.
template <typename T>
void WriteField(T value, OutputFile& out) {
    if (std::fwrite(&value, sizeof value, 1, out.Stream()) != 1) out.NoteWriteFailure();
}

}  // namespace

bool BmpImage::SaveFile(const char* path) {
    return Save(path).ok();
}

SaveResult BmpImage::Save(const char* path) {
    // A file stores a row in RowBufferSize bytes, which a load also demands;
    // a row too long for it is refused before anything is created.
    if (RowBufferSize(width_, bitDepth_) < 0) {
        SaveResult rowTooLong;
        rowTooLong.error = SaveError::RowTooLong;
        rowTooLong.width = width_;
        rowTooLong.bitDepth = bitDepth_;
        return rowTooLong;
    }
    const SavedSizes sizes = SavedSizesOf(bitDepth_, width_, height_);
    const double pixelBytes = sizes.pixelBytes;
    const double paletteBytes = sizes.paletteBytes;
    const double fileBytes = sizes.fileBytes;
    if (fileBytes > 4294967295.0) {
        SaveResult tooLarge;
        tooLarge.error = SaveError::TooLarge;
        return tooLarge;
    }

    OutputFile out;
    SaveResult result = out.Open(path);
    if (!result.ok()) return result;
    std::FILE* f = out.Stream();

    BmpFileHeader fileHeader;
    fileHeader.bfSize = static_cast<std::uint32_t>(fileBytes);
    fileHeader.bfOffBits = static_cast<std::uint32_t>(paletteBytes + 54.0);
    WriteField(fileHeader.bfType, out);
    WriteField(fileHeader.bfSize, out);
    WriteField(fileHeader.bfReserved1, out);
    WriteField(fileHeader.bfReserved2, out);
    WriteField(fileHeader.bfOffBits, out);

    BmpInfoHeader info;
    info.biSize = InfoHeaderSize;
    info.biWidth = width_;
    info.biHeight = height_;
    info.biPlanes = 1;
    info.biBitCount = static_cast<std::uint16_t>(bitDepth_);
    info.biCompression = bitDepth_ == 16 ? 3 : 0;
    info.biSizeImage = static_cast<std::uint32_t>(pixelBytes);
    info.biXPelsPerMeter = xPelsPerMeter_ == 0 ? DefaultPelsPerMeter : xPelsPerMeter_;
    info.biYPelsPerMeter = yPelsPerMeter_ == 0 ? DefaultPelsPerMeter : yPelsPerMeter_;
    WriteField(info.biSize, out);
    WriteField(info.biWidth, out);
    WriteField(info.biHeight, out);
    WriteField(info.biPlanes, out);
    WriteField(info.biBitCount, out);
    WriteField(info.biCompression, out);
    WriteField(info.biSizeImage, out);
    WriteField(info.biXPelsPerMeter, out);
    WriteField(info.biYPelsPerMeter, out);
    WriteField(info.biClrUsed, out);
    WriteField(info.biClrImportant, out);

    if (bitDepth_ == 16) {
        if (!SaveBitfieldPixels(f)) out.NoteWriteFailure();
        return out.Commit();
    }

    std::unique_ptr<PaletteMatcher> matcher;
    if (bitDepth_ <= 8) {
        WriteColourTable(f);
        matcher.reset(new (std::nothrow) PaletteMatcher(
            palette_.get(), PaletteSize(),
            static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_)));
        if (!matcher) {
            errno = ENOMEM;
            out.NoteWriteFailure();
            return out.Commit();
        }
    }

    const std::int32_t rowBytes = RowBufferSize(width_, bitDepth_);
    std::int64_t tileRows = kTileBytes / rowBytes;
    if (tileRows < 16) tileRows = 16;
    if (tileRows * rowBytes > 4 * kTileBytes) tileRows = 4 * kTileBytes / rowBytes;
    if (tileRows < 1) tileRows = 1;
    if (tileRows > height_) tileRows = height_;
    const auto tileBytes = static_cast<std::size_t>(tileRows * rowBytes);
    // Stored rows row, row - 1, ..., row - rows + 1 into b.
    auto encode = [&](std::uint8_t* b, std::int32_t row, std::int32_t rows) {
        switch (bitDepth_) {
            case 1:
                EncodeRow1(b, rowBytes, row, rows, *matcher);
                break;
            case 4:
                EncodeRow4(b, rowBytes, row, rows, *matcher);
                break;
            case 8:
                EncodeRow8(b, rowBytes, row, rows, *matcher);
                break;
            case 24:
                EncodeRow24(b, rowBytes, row, rows);
                break;
            default:
                EncodeRow32(b, rowBytes, row, rows);
                break;
        }
    };
    // Tile i holds the stored rows from image row height - 1 - i * tileRows up.
    const std::int64_t tiles = (height_ + tileRows - 1) / tileRows;
    auto tileTop = [&](std::int64_t i) {
        return static_cast<std::int32_t>(height_ - 1 - i * tileRows);
    };
    auto tileHeight = [&](std::int64_t i) {
        const std::int32_t top = tileTop(i);
        return static_cast<std::int32_t>(tileRows < top + 1 ? tileRows : top + 1);
    };
    auto write = [&](const std::uint8_t* b, std::int32_t rows) {
        const std::size_t bytes =
            static_cast<std::size_t>(rows) * static_cast<std::size_t>(rowBytes);
        if (std::fwrite(b, 1, bytes, f) != bytes) out.NoteWriteFailure();
    };

    // Buffers are zeroed once: the coders never write the fill bytes at the
    // end of a row.
    const unsigned threads = TileThreads(
        tiles, static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_));
    std::unique_ptr<std::uint8_t[]> buffer;
    if (threads > 1) buffer = AllocateZeroedArray<std::uint8_t>(2ull * threads * tileBytes);
    if (buffer) {
        // Batches of one tile per thread, coded into one half of the buffer
        // while the previous batch is written from the other half, in order.
        std::int64_t batch = 0;  // the first tile of the batch being coded
        unsigned half = 0;
        auto code = [&](unsigned k) {
            const std::int64_t i = batch + k;
            if (i < tiles)
                encode(buffer.get() + (half * threads + k) * tileBytes, tileTop(i), tileHeight(i));
        };
        auto batchSize = [&](std::int64_t first) {
            return static_cast<unsigned>(tiles - first < threads ? tiles - first : threads);
        };
        TileTasks tasks;
        tasks.Start(batchSize(batch), code);
        while (batch < tiles) {
            tasks.Wait();
            const std::int64_t done = batch;
            const unsigned doneHalf = half;
            batch += threads;
            half ^= 1u;
            if (batch < tiles && !out.Failed()) tasks.Start(batchSize(batch), code);
            for (unsigned k = 0; k < batchSize(done) && !out.Failed(); ++k) {
                write(buffer.get() + (doneHalf * threads + k) * tileBytes, tileHeight(done + k));
            }
            if (out.Failed()) break;
        }
        tasks.Wait();
        return out.Commit();
    }

    buffer = AllocateZeroedArray<std::uint8_t>(tileBytes);
    if (!buffer) {
        errno = ENOMEM;
        out.NoteWriteFailure();
        return out.Commit();
    }
    for (std::int64_t i = 0; i < tiles && !out.Failed(); ++i) {
        encode(buffer.get(), tileTop(i), tileHeight(i));
        write(buffer.get(), tileHeight(i));
    }
    return out.Commit();
}

}  // namespace vizir

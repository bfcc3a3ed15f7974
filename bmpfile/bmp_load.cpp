// Loading: reader -> grid. The reader checks the headers and reads the
// colour table or masks; the rows then go tile by tile through the row
// decoder of the depth, on threads for large images.
#include "bmpfile/bmp_load.h"
#include "bmpfile/codec_steps.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "bmpfile/bmp_reader.h"
#include "bmpfile/extended_reader.h"
#include "bmpfile/file_signature.h"
#include "bmpfile/row_coders.h"
#include "bmpfile/tile_plan.h"
#include "bmpfile/tile_runner.h"
#include "image/grid_access.h"
#include "image/nothrow_array.h"

namespace vizir {
namespace {

// Rows `firstRow` .. firstRow + rowCount - 1 of every column become White.
void FillRowsWhite(BmpImage& image, std::int32_t firstRow, std::int32_t rowCount) {
    if (rowCount <= 0) return;
    for (std::int32_t x = 0; x < image.Width(); ++x) {
        BgraPixel* column = image.Column(x);
        std::fill(column + firstRow, column + firstRow + rowCount, White);
    }
}

void ResetToOneBit(BmpImage& image) {
    image.Resize(1, 1);
    image.ChangeBitDepth(1);
}

// The rows of a 16-bit file. The rows read in full decode on threads, as at
// the other depths; from the first row the data does not hold in full, a
// pixel past the data repeats the last complete word, the last pixel of the
// row before (or word 0 when there is none).
void Load16(BmpReader& reader, BmpImage& image) {
    const BmpDescription& d = reader.Description();
    const TilePlan plan = PlanTiles(d.rowBytes, d.height);
    TileRunner runner(plan,
                      static_cast<std::uint64_t>(d.width) * static_cast<std::uint64_t>(d.height));
    const auto rowBytes = static_cast<std::size_t>(d.rowBytes);
    // What the data holds of the first row it does not hold in full.
    std::unique_ptr<std::uint8_t[]> tail = AllocateArray<std::uint8_t>(rowBytes);
    std::size_t tailBytes = 0;
    std::int32_t fullRows = 0;
    auto read = [&](std::uint8_t* bytes, std::int32_t wanted) {
        const std::size_t got = reader.ReadRows(bytes, wanted);
        if (reader.ReadError() != 0) return 0;
        const auto rows = static_cast<std::int32_t>(got / rowBytes);
        if (rows < wanted && tail) {
            tailBytes = got - static_cast<std::size_t>(rows) * rowBytes;
            std::copy(bytes + (got - tailBytes), bytes + got, tail.get());
        }
        fullRows += rows;
        return rows;
    };
    auto decode = [&](const RowTile& tile, std::int32_t first, std::int32_t end) {
        DecodeWholeRows16(tile, first, end, d.fields, image);
    };
    runner.Read(d.width, read, decode);
    if (reader.ReadError() != 0) return;
    const std::int32_t next = d.height - 1 - fullRows;  // the first row not held in full
    if (next < 0) return;
    BgraPixel last = fullRows > 0 ? image.Column(d.width - 1)[next + 1] : d.fields.Decode(0);
    const RowTile rest{tail.get(), d.rowBytes, next, next + 1};
    DecodeRows16(rest, tail ? tailBytes : 0, d.fields, last, image);
}

// The rows of every other depth; the rows the file does not hold stay White.
void LoadRows(BmpReader& reader, BmpImage& image) {
    const BmpDescription& d = reader.Description();
    const TilePlan plan = PlanTiles(d.rowBytes, d.height);
    TileRunner runner(plan,
                      static_cast<std::uint64_t>(d.width) * static_cast<std::uint64_t>(d.height));
    const auto rowBytes = static_cast<std::size_t>(d.rowBytes);
    auto read = [&](std::uint8_t* bytes, std::int32_t wanted) {
        const std::size_t got = reader.ReadRows(bytes, wanted);
        return reader.ReadError() != 0 ? 0 : static_cast<std::int32_t>(got / rowBytes);
    };
    auto decode = [&](const RowTile& tile, std::int32_t first, std::int32_t end) {
        DecodeRows(d.depth, tile, first, end, image);
    };
    if (reader.OpenRowsAt()) {
        // Every thread reads its own tiles.
        std::atomic<bool> failed{false};
        std::atomic<int> error{0};
        auto readAt = [&](std::uint8_t* bytes, std::int32_t first, std::int32_t wanted) {
            int failure = 0;
            const std::size_t got = reader.ReadRowsAt(bytes, first, wanted, failure);
            if (failure != 0) {
                int none = 0;
                error.compare_exchange_strong(none, failure);
                failed.store(true);
                return 0;
            }
            return static_cast<std::int32_t>(got / rowBytes);
        };
        const std::int32_t held = runner.ReadEach(d.width, readAt, decode);
        if (held < 0) return;
        const bool cut = held < d.height || failed.load();
        reader.EndRowsAt(d.height, held, std::int64_t{d.height} * d.rowBytes, cut, error.load());
        return;
    }
    runner.Read(d.width, read, decode);
}

}  // namespace

LoadResult LoadBmp(BmpReader& reader, BmpImage& image, const LoadOptions& options) {
    const BmpHeaders& headers = reader.Headers();
    // Extended rules read here only what strict rules read to the same pixels; the rest goes
    // on from the bytes the headers were read from.
    if (options.rules == ReadRules::Extended && headers.error != LoadError::ReadFailed &&
        !StrictReadsSame(headers, options)) {
        return LoadExtended(reader.Source(),
                            std::span<const std::byte>(headers.raw, headers.rawCount), image,
                            options);
    }
    LoadResult result;
    if (headers.error == LoadError::NotBmp) {
        result.error = LoadError::NotBmp;  // the image is left as it was
        result.foreignFormat =
            ForeignFormatOf(std::span<const std::byte>(headers.raw, headers.rawCount));
        return result;
    }
    auto refuse = [&](LoadError error) {
        result.error = error;
        ResetToOneBit(image);
        return result;
    };
    // A read that failed is not the end of the file: nothing of it is kept.
    auto readFailed = [&](int systemError) {
        result.systemError = systemError;
        return refuse(LoadError::ReadFailed);
    };
    if (headers.error == LoadError::ReadFailed) return readFailed(headers.systemError);
    if (headers.error != LoadError::None) return refuse(headers.error);

    // The resolution is kept even when the checks below refuse the file.
    image.SetPelsPerMeter(headers.info.biXPelsPerMeter, headers.info.biYPelsPerMeter);
    result = LoadResultOf(headers, options);
    const LoadError refusal = reader.Check(options);
    if (refusal != LoadError::None) return refuse(refusal);

    const BmpInfoHeader& info = headers.info;
    image.ChangeBitDepth(info.biBitCount);
    image.SetAlphaChannel(false);  // strict rules read no alpha mask
    if (!GridAccess::AllocateUnset(image, info.biWidth, info.biHeight)) {
        return refuse(LoadError::OutOfMemory);
    }
    // From here on the load succeeds, however much pixel data the file holds.
    if (!reader.ReadPreamble()) return readFailed(reader.ReadError());
    const BmpDescription& d = reader.Description();
    for (std::int32_t i = 0; i < d.paletteSize; ++i) image.SetPaletteEntry(i, d.palette[i]);

    if (d.depth == 16) {
        Load16(reader, image);
    } else {
        LoadRows(reader, image);
    }
    if (reader.ReadError() != 0) return readFailed(reader.ReadError());
    // Rows not read, after the data ended, are missing as well.
    result.missingRows = d.height - reader.HeldRows();
    if (options.refuseShort && result.missingRows > 0) return refuse(LoadError::ShortPixelData);
    if (d.depth != 16) FillRowsWhite(image, 0, result.missingRows);
    return result;
}

LoadResult LoadBmp(std::span<const std::byte> bytes, BmpImage& image, const LoadOptions& options) {
    BmpReader reader(bytes);
    return LoadBmp(reader, image, options);
}

LoadResult LoadBmpAfterHeaders(std::FILE* file, const BmpHeaders& headers, BmpImage& image,
                               const LoadOptions& options) {
    BmpReader reader(file, headers);
    return LoadBmp(reader, image, options);
}

bool BmpImage::LoadFile(const char* path) {
    return Load(path).ok();
}

LoadResult BmpImage::Load(const char* path, const LoadOptions& options) {
    BmpReader reader(path);
    if (!reader.Opened()) {
        LoadResult result;
        result.error = LoadError::CannotOpen;
        result.systemError = reader.OpenError();
        ChangeBitDepth(1);
        Resize(1, 1);
        return result;
    }
    return LoadBmp(reader, *this, options);
}

LoadResult BmpImage::Load(std::FILE* file, const LoadOptions& options) {
    BmpReader reader(file);
    return LoadBmp(reader, *this, options);
}

}  // namespace vizir

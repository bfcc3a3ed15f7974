// The rescale of a 24-bit file from its rows. The new rows are cut into the
// same tiles as the rescale from a loaded image (utilities/rescale_bands.h),
// which the row pass (bmpfile/row_pass.h) computes on threads and writes in
// order. Computing a tile reads
// the old rows its new rows fall between, at their place in the file, into a
// buffer of the thread's own (or, when a tile spans more old rows than that
// holds, each new row's two old rows in turn), and computes each new row from
// them: its interior columns by a row kernel, which gives the bytes of the
// column kernels; the last column, the last row and the corner by the same
// edge formulas as the rescale from a grid.
#include "utilities/file_rescale.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bmpfile/bmp_reader.h"
#include "bmpfile/bmp_writer.h"
#include "bmpfile/extended_reader.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/output_file.h"
#include "bmpfile/rename_target.h"
#include "bmpfile/row_coders.h"
#include "bmpfile/row_pass.h"
#include "bmpfile/streamed_recolour.h"
#include "bmpfile/tile_plan.h"
#include "image/compression.h"
#include "image/nothrow_array.h"
#include "utilities/rescale.h"
#include "utilities/rescale_axis.h"
#include "utilities/rescale_bands.h"
#include "utilities/rescale_pixel.h"

namespace vizir {
namespace {

// The old rows a thread holds for one tile, at most about this many bytes;
// a tile that spans more (a large reduction) reads its rows two at a time.
constexpr std::int64_t kSourceBytes = std::int64_t{2} << 20;

// Bytes past the last row of a buffer, which the row kernels may read.
constexpr std::size_t kSlack = 8;

BgraPixel StoredPixel(const std::uint8_t* bytes) {
    return BgraPixel{bytes[0], bytes[1], bytes[2], 0};
}

void StorePixel(const BgraPixel& pixel, std::uint8_t* out) {
    out[0] = pixel.blue;
    out[1] = pixel.green;
    out[2] = pixel.red;
}

// The new rows of each tile, computed from the old rows it reads itself.
class FileRows final : public RowTransform {
  public:
    FileRows(const BmpReader& reader, std::int32_t width, std::int32_t height,
             const ColumnMappings& columns, RowKernel kernel, unsigned threads)
        : reader_(reader),
          oldWidth_(reader.Description().width),
          oldHeight_(reader.Description().height),
          oldRowBytes_(reader.Description().rowBytes),
          width_(width),
          height_(height),
          columns_(columns),
          kernel_(kernel),
          rowAxis_(oldHeight_, height),
          rowBytes_(StoredRowBytes(width, kRescaledDepth)),
          buffers_(threads) {
        const std::int64_t fit = kSourceBytes / oldRowBytes_;
        capacity_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(fit, 2, oldHeight_));
    }

    bool Transform(RowPassTile& tile) override {
        // Each thread's buffer of old rows, allocated by the thread on first use.
        std::unique_ptr<std::uint8_t[]>& rows = buffers_[tile.worker];
        if (!rows) {
            rows = AllocateArray<std::uint8_t>(static_cast<std::uint64_t>(capacity_) *
                                                   static_cast<std::uint64_t>(oldRowBytes_) +
                                               kSlack);
        }
        if (!rows) {
            Stop(Outcome::NoMemory);
            return false;
        }
        Compute(rows.get(), RowTile{tile.out, rowBytes_, height_ - 1 - tile.first, tile.rows});
        return !Stopped();
    }

    enum class Outcome { Done, NoMemory, Short, ReadFailed };
    Outcome Result() const { return outcome_.load(std::memory_order_acquire); }
    bool Stopped() const { return Result() != Outcome::Done; }
    int ReadError() const { return readError_.load(std::memory_order_relaxed); }

  private:
    // The first outcome other than Done stays.
    void Stop(Outcome outcome, int error = 0) {
        Outcome expected = Outcome::Done;
        if (outcome_.compare_exchange_strong(expected, outcome, std::memory_order_acq_rel) &&
            error != 0) {
            readError_.store(error, std::memory_order_relaxed);
        }
    }

    // Old image rows top..bottom into `buffer`, bottom row first, as the file
    // stores them. False (and the work stopped) when they are not all there.
    bool Read(std::uint8_t* buffer, std::int32_t top, std::int32_t bottom) {
        const std::int32_t count = bottom - top + 1;
        int error = 0;
        const std::size_t got = reader_.ReadRowsAt(buffer, oldHeight_ - 1 - bottom, count, error);
        if (error != 0) {
            Stop(Outcome::ReadFailed, error);
            return false;
        }
        if (got < static_cast<std::size_t>(count) * static_cast<std::size_t>(oldRowBytes_)) {
            Stop(Outcome::Short);
            return false;
        }
        return true;
    }

    void Compute(std::uint8_t* buffer, const RowTile& tile) {
        const std::int32_t rows = tile.rowCount;
        const std::int32_t first = tile.row - rows + 1;  // image rows first..tile.row
        const bool holdsLast = tile.row == height_ - 1;
        const std::int32_t interior = holdsLast ? rows - 1 : rows;
        const std::int32_t top = interior > 0 ? rowAxis_(first).low : oldHeight_ - 1;
        const std::int32_t bottom =
            holdsLast ? oldHeight_ - 1 : rowAxis_(first + interior - 1).high;
        // Either every old row of the tile at once, or each new row's two in turn.
        const bool whole = bottom - top + 1 <= capacity_;
        if (whole && !Read(buffer, top, bottom)) return;
        const auto step = static_cast<std::size_t>(oldRowBytes_);
        for (std::int32_t y = first; y <= tile.row; ++y) {
            if (Stopped()) return;
            std::uint8_t* out = tile.bytes + static_cast<std::size_t>(tile.row - y) *
                                                 static_cast<std::size_t>(tile.rowBytes);
            if (y + 1 < height_) {
                const RescaleMapping m = rowAxis_(y);
                const std::uint8_t* low = buffer + static_cast<std::size_t>(bottom - m.low) * step;
                const std::uint8_t* high = low - step;
                if (!whole) {
                    if (!Read(buffer, m.low, m.high)) return;
                    low = buffer + step;
                    high = buffer;
                }
                InteriorRow(low, high, m.fraction, out);
            } else {
                const std::uint8_t* last = buffer;
                if (!whole && !Read(buffer, oldHeight_ - 1, oldHeight_ - 1)) return;
                LastRow(last, out);
            }
        }
    }

    // A row that is not the last: the interior columns by the kernel, then the
    // last column between the left pixels of the two old rows.
    void InteriorRow(const std::uint8_t* low, const std::uint8_t* high, double fy,
                     std::uint8_t* out) const {
        kernel_(low, high, fy, columns_, width_ - 1, out);
        const std::size_t edge = 3 * static_cast<std::size_t>(oldWidth_ - 1);
        StorePixel(BlendPixels(StoredPixel(low + edge), StoredPixel(high + edge), fy),
                   out + 3 * static_cast<std::size_t>(width_ - 1));
    }

    // The last row: between the left and right pixels of the old last row;
    // the corner copied.
    void LastRow(const std::uint8_t* last, std::uint8_t* out) const {
        for (std::int32_t i = 0; i + 1 < width_; ++i) {
            const std::uint8_t* left = last + columns_.offset[i];
            StorePixel(BlendPixels(StoredPixel(left), StoredPixel(left + 3), columns_.fraction[i]),
                       out + 3 * static_cast<std::size_t>(i));
        }
        const std::size_t edge = 3 * static_cast<std::size_t>(oldWidth_ - 1);
        StorePixel(StoredPixel(last + edge), out + 3 * static_cast<std::size_t>(width_ - 1));
    }

    const BmpReader& reader_;
    std::int32_t oldWidth_;
    std::int32_t oldHeight_;
    std::int32_t oldRowBytes_;
    std::int32_t width_;
    std::int32_t height_;
    ColumnMappings columns_;
    RowKernel kernel_;
    RescaleAxis rowAxis_;
    std::int32_t rowBytes_;                                 // of a new row
    std::int32_t capacity_ = 2;                             // old rows a buffer holds
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;  // one per thread
    std::atomic<Outcome> outcome_{Outcome::Done};
    std::atomic<int> readError_{0};
};

}  // namespace

FileRescale RescaleFile(const char* input, char modeLetter, std::int32_t amount,
                        const LoadOptions& options, const char* output, SaveResult& saved,
                        int& readError) {
    const RowKernel kernel = FastestRowKernel();
    if (kernel == nullptr) return FileRescale::Declined;
    return RescaleFileWith(input, modeLetter, amount, options, output, saved, readError, kernel);
}

FileRescale RescaleFileWith(const char* input, char modeLetter, std::int32_t amount,
                            const LoadOptions& options, const char* output, SaveResult& saved,
                            int& readError, RowKernel kernel) {
    if (!input || !*input || !ReplacedByRename(output)) {
        return FileRescale::Declined;
    }
    auto reader = std::make_unique<BmpReader>(input);
    if (!reader->Opened()) return FileRescale::Declined;
    const BmpHeaders& headers = reader->Headers();
    if (headers.error != LoadError::None || reader->Check(options) != LoadError::None) {
        return FileRescale::Declined;
    }
    if (options.rules == ReadRules::Extended && !StrictReadsSame(headers, options)) {
        return FileRescale::Declined;
    }
    const BmpInfoHeader& info = headers.info;
    // Two old rows a thread at the least: files of longer rows take the loaded path.
    if (info.biBitCount != 24 || CompressionOf(info.biCompression) != Compression::None ||
        info.biWidth < 2 || info.biHeight < 2 ||
        2 * std::int64_t{StoredRowBytes(info.biWidth, 24)} > kSourceBytes ||
        !RescaleAccepted(info.biWidth, info.biHeight, modeLetter, amount, options.maxPixels)) {
        return FileRescale::Declined;
    }
    BmpForm form;
    RescaledSize(info.biWidth, info.biHeight, modeLetter, amount, form.width, form.height);
    form.depth = kRescaledDepth;
    // What a load gives the image, and so what its rescale saves.
    form.xPelsPerMeter = info.biXPelsPerMeter;
    form.yPelsPerMeter = info.biYPelsPerMeter;
    if (form.width < 2 || form.height < 2 || !CheckForm(form).ok()) return FileRescale::Declined;
    if (!reader->ReadPreamble()) {
        readError = reader->ReadError();
        return FileRescale::ReadFailed;
    }
    if (!reader->OpenRowsAt()) return FileRescale::Declined;

    // The source position of every interior column, once.
    const std::int32_t interior = form.width - 1;
    const auto count = static_cast<std::uint64_t>(interior);
    const std::unique_ptr<double[]> fraction = AllocateArray<double>(count);
    const std::unique_ptr<double[]> complement = AllocateArray<double>(count);
    const std::unique_ptr<std::int32_t[]> offset = AllocateArray<std::int32_t>(count);
    if (!fraction || !complement || !offset) return FileRescale::Declined;
    const RescaleAxis axis(info.biWidth, form.width);
    for (std::int32_t i = 0; i < interior; ++i) {
        const RescaleMapping m = axis(i);
        fraction[i] = m.fraction;
        complement[i] = 1.0 - m.fraction;
        offset[i] = 3 * m.low;
    }
    const ColumnMappings columns{fraction.get(), complement.get(), offset.get()};

    const std::int32_t rowBytes = StoredRowBytes(form.width, kRescaledDepth);
    RowPassShape shape;
    shape.width = form.width;
    shape.tileRows = PlanBands(rowBytes, form.height).tileRows;
    shape.outRowBytes = rowBytes;
    shape.zeroed = true;  // the rows' fill bytes
    OutputFile out;
    saved = out.Open(output);
    if (!saved.ok()) {
        saved = SaveResult{};
        return FileRescale::Declined;
    }
    ByteSink sink(out);
    BmpWriter writer(sink, form);
    writer.WriteHeaders();
    writer.WritePreamble(nullptr);
    RowPass pass(writer, form.height, shape);
    auto work = std::make_unique<FileRows>(*reader, form.width, form.height, columns, kernel,
                                           pass.Threads());
    pass.Run(form.height, *work);
    // The unfinished result is discarded with `out`.
    if (pass.OutOfMemory()) return FileRescale::Declined;
    switch (work->Result()) {
        case FileRows::Outcome::Done:
            break;
        case FileRows::Outcome::ReadFailed:
            readError = work->ReadError();
            return FileRescale::ReadFailed;
        case FileRows::Outcome::NoMemory:
        case FileRows::Outcome::Short:
            return FileRescale::Declined;
    }
    work.reset();
    reader.reset();
    saved = out.Commit();
    return saved.ok() ? FileRescale::Written : FileRescale::SaveFailed;
}

}  // namespace vizir

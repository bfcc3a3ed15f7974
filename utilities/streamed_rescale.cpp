// The rescale written as it is computed. The file's rows are cut into tiles
// (bmpfile/tile_plan.h) that the row pass (bmpfile/row_pass.h) computes on
// threads and writes in file order while the next ones are computed. Coding a tile computes its
// rows of a block of new columns into a small grid, with the same column kernel, the same mappings
// and the same edge formulas as the rescale into a whole grid (utilities/rescale.cpp), encodes them
// into the tile's 24-bit rows with the save's own encoder, and goes on to the next block.
#include "utilities/streamed_rescale.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bmpfile/bmp_writer.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/output_file.h"
#include "bmpfile/row_coders.h"
#include "bmpfile/row_pass.h"
#include "bmpfile/tile_plan.h"
#include "image/grid_access.h"
#include "image/nothrow_array.h"
#include "utilities/rescale.h"
#include "utilities/rescale_axis.h"
#include "utilities/rescale_bands.h"
#include "utilities/rescale_kernels.h"
#include "utilities/rescale_pixel.h"

namespace vizir {
namespace {

// Columns computed and then encoded together: a block of a tile's rows stays in the cache.
constexpr std::int32_t kBlockColumns = 512;

// The rows of one tile of every new column, and the mappings of those rows;
// one per thread, allocated by the thread on first use.
struct Band {
    bool ready = false;
    // A block of columns a tile's rows high (block row b is image row first + b of the tile),
    // and the narrower last block when the width is not a whole number of blocks.
    BmpImage block;
    BmpImage tail;
    std::unique_ptr<double[]> fraction;
    std::unique_ptr<std::int32_t[]> indices;  // low rows, then high rows
};

class StreamedRescale final : public RowTransform {
  public:
    StreamedRescale(const BmpImage& source, std::int32_t width, std::int32_t height,
                    std::int32_t tileRows, const RescaleMapping* columns, unsigned threads)
        : source_(source),
          width_(width),
          height_(height),
          tileRows_(tileRows),
          columns_(columns),
          rowAxis_(source.Height(), height),
          kernel_(FastestColumnKernel()),
          rowBytes_(StoredRowBytes(width, kRescaledDepth)),
          bands_(threads) {}

    // Computes and encodes the rows of `tile`; a tile whose memory could not be had marks the
    // whole work failed and stops the pass.
    bool Transform(RowPassTile& tile) override {
        Band& band = bands_[tile.worker];
        if (!Ready(band)) {
            failed_.store(true, std::memory_order_relaxed);
            return false;
        }
        Compute(band, RowTile{tile.out, rowBytes_, height_ - 1 - tile.first, tile.rows});
        return true;
    }

    bool Failed() const { return failed_.load(std::memory_order_relaxed); }

  private:
    // Whether the band has its memory, allocated on first use by the thread that uses it.
    bool Ready(Band& band) const {
        if (band.ready) return true;
        band.fraction = AllocateArray<double>(static_cast<std::uint64_t>(tileRows_));
        band.indices = AllocateArray<std::int32_t>(2 * static_cast<std::uint64_t>(tileRows_));
        const std::int32_t blockWidth = std::min(width_, kBlockColumns);
        const std::int32_t tailWidth = width_ % blockWidth;
        band.ready = band.fraction && band.indices &&
                     GridAccess::AllocateUnset(band.block, blockWidth, tileRows_) &&
                     (tailWidth == 0 || GridAccess::AllocateUnset(band.tail, tailWidth, tileRows_));
        return band.ready;
    }

    // Image rows first..first+rows-1 of every new column, computed and encoded a block of
    // columns at a time, so that the block is still in the cache when it is encoded.
    void Compute(Band& band, const RowTile& tile) const {
        const std::int32_t rows = tile.rowCount;
        const std::int32_t first = tile.row - rows + 1;
        // The interior rows of the tile, then the last image row when the tile holds it.
        const bool holdsLast = first + rows == height_;
        const std::int32_t interior = holdsLast ? rows - 1 : rows;
        double* fraction = band.fraction.get();
        std::int32_t* low = band.indices.get();
        std::int32_t* high = low + tileRows_;
        rowAxis_.Fill(first, interior, fraction, low, high);
        const RowMappings mappings{fraction, low, high, PairedRows(low, high, interior)};
        for (std::int32_t x0 = 0; x0 < width_; x0 += band.block.Width()) {
            BmpImage& block = width_ - x0 >= band.block.Width() ? band.block : band.tail;
            const std::int32_t end = x0 + block.Width();
            for (std::int32_t i = x0; i < end; ++i) {
                BgraPixel* out = block.Column(i - x0);
                if (i + 1 < width_) {
                    InteriorColumn(columns_[i], mappings, interior, holdsLast, out);
                } else {
                    LastColumn(mappings, interior, holdsLast, out);
                }
            }
            // A block's rows are a part of each file row: the encoder writes its pixels' bytes
            // and nothing after them.
            EncodeRows24(RowTile{tile.bytes + 3 * static_cast<std::size_t>(x0), tile.rowBytes,
                                 rows - 1, rows},
                         block);
        }
    }

    // A column that is not the last: the interior rows by the kernel, then the last row
    // between the left and right pixels of the source's last row.
    void InteriorColumn(const RescaleMapping& cm, const RowMappings& mappings,
                        std::int32_t interior, bool holdsLast, BgraPixel* out) const {
        const BgraPixel* left = source_.Column(cm.low);
        const BgraPixel* right = source_.Column(cm.high);
        if (interior > 0) kernel_(left, right, cm.fraction, mappings, interior, out);
        if (holdsLast) {
            const std::int32_t lastSourceRow = source_.Height() - 1;
            out[interior] = BlendPixels(left[lastSourceRow], right[lastSourceRow], cm.fraction);
        }
    }

    // The last column: between the upper and lower pixels of the source's last column; the
    // corner copied whole.
    void LastColumn(const RowMappings& mappings, std::int32_t interior, bool holdsLast,
                    BgraPixel* out) const {
        const BgraPixel* edge = source_.Column(source_.Width() - 1);
        for (std::int32_t j = 0; j < interior; ++j) {
            out[j] =
                BlendPixels(edge[mappings.low[j]], edge[mappings.high[j]], mappings.fraction[j]);
        }
        if (holdsLast) out[interior] = edge[source_.Height() - 1];
    }

    const BmpImage& source_;
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t tileRows_;
    const RescaleMapping* columns_;
    RescaleAxis rowAxis_;
    ColumnKernel kernel_;
    std::int32_t rowBytes_;    // of a new row
    std::vector<Band> bands_;  // one per thread
    std::atomic<bool> failed_{false};
};

SaveResult MemoryFailure() {
    SaveResult result;
    result.error = SaveError::WriteFailed;
    result.systemError = ENOMEM;
    return result;
}

}  // namespace

bool SaveRescaled(const BmpImage& source, char modeLetter, std::int32_t amount,
                  std::uint64_t maxPixels, const char* path, SaveResult& saved) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (!RescaleAccepted(source, modeLetter, amount, maxPixels) ||
        !RescaledSize(source, modeLetter, amount, width, height)) {
        return false;
    }

    // What the save of the rescaled image would store: its resolution is the source's.
    BmpForm form;
    form.width = width;
    form.height = height;
    form.depth = kRescaledDepth;
    form.xPelsPerMeter = source.XPelsPerMeter();
    form.yPelsPerMeter = source.YPelsPerMeter();
    saved = CheckForm(form);
    if (!saved.ok()) return true;

    // The source position of every interior column, once.
    const std::int32_t interiorColumns = width - 1;
    std::unique_ptr<RescaleMapping[]> columns;
    if (interiorColumns > 0) {
        columns = AllocateArray<RescaleMapping>(static_cast<std::uint64_t>(interiorColumns));
        if (!columns) {
            saved = MemoryFailure();
            return true;
        }
        const RescaleAxis axis(source.Width(), width);
        for (std::int32_t i = 0; i < interiorColumns; ++i) columns[i] = axis(i);
    }

    const std::int32_t rowBytes = StoredRowBytes(width, kRescaledDepth);
    RowPassShape shape;
    shape.width = width;
    shape.tileRows = PlanBands(rowBytes, height).tileRows;
    shape.outRowBytes = rowBytes;
    shape.zeroed = true;  // the rows' fill bytes
    OutputFile out;
    saved = out.Open(path);
    if (!saved.ok()) return true;
    ByteSink sink(out);
    BmpWriter writer(sink, form);
    writer.WriteHeaders();
    writer.WritePreamble(nullptr);
    RowPass pass(writer, height, shape);
    auto work = std::make_unique<StreamedRescale>(source, width, height, shape.tileRows,
                                                  columns.get(), pass.Threads());
    if (!pass.Run(height, *work) && (pass.OutOfMemory() || work->Failed())) {
        errno = ENOMEM;
        sink.NoteFailure();
    }
    saved = out.Commit();
    return true;
}

}  // namespace vizir

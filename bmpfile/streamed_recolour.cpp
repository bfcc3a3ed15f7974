#include "bmpfile/streamed_recolour.h"

#include <algorithm>
#include <new>

#include "bmpfile/bmp_reader.h"
#include "bmpfile/bmp_writer.h"
#include "bmpfile/extended_reader.h"
#include "bmpfile/output_file.h"
#include "bmpfile/rename_target.h"
#include "bmpfile/row_pass.h"
#include "bmpfile/tile_plan.h"

namespace vizir {
namespace {

// The recolour of a tile's rows, in place and in file order, as they are
// read: a row's work may depend on the rows before it (8 bits: colours
// learnt on first use; 16 bits: the last complete word).
class RecolourTiles final : public RowTransform {
  public:
    RecolourTiles(const BmpDescription& description, RowRecolour& recolour)
        : d_(description), recolour_(recolour) {}

    void InOrder(RowPassTile& tile) override {
        const auto rowBytes = static_cast<std::size_t>(d_.rowBytes);
        const auto whole = static_cast<std::int32_t>(tile.got / rowBytes);
        const std::int32_t y = d_.height - 1 - tile.first;  // the image row of its first row
        for (std::int32_t t = 0; t < tile.rows; ++t) {
            const std::size_t start = static_cast<std::size_t>(t) * rowBytes;
            // At 16 bits the words of a row cut short still count.
            const std::int32_t stored =
                d_.depth == 16 ? CompleteWords(tile.got, static_cast<std::int64_t>(start), d_.width)
                               : (t < whole ? d_.width : 0);
            recolour_.Row(y - t, tile.in + start, stored);
        }
    }
    bool Transform(RowPassTile& /*tile*/) override { return true; }

  private:
    const BmpDescription& d_;
    RowRecolour& recolour_;
};

// Runs of rows the transform keeps, at least this long, are copied from the
// input to the output by the kernel rather than read and written again.
constexpr std::int64_t kMinCopyBytes = std::int64_t{64} << 10;

// The bytes of a tile of rows read, transformed and written at once, unless a
// row is longer.
constexpr std::int64_t kStreamTileBytes = std::int64_t{1} << 20;

// Reads every row from `reader`, transforms it in place and hands it to
// `writer`, through the row pass (bmpfile/row_pass.h). Long runs of rows that
// come out as they are stored are copied from file to file where the system
// can, once every tile before them is written; a copy that stops short (the
// file ends, the files do not allow it) leaves the rest of the rows to be
// read. False when a read failed (reader.ReadError()) or a write did.
bool StreamRows(BmpReader& reader, RowRecolour& recolour, BmpWriter& writer, bool canCopy) {
    const BmpDescription& d = reader.Description();
    RowPassShape shape;
    shape.width = d.width;
    shape.tileRows = PlanTiles(d.rowBytes, d.height).tileRows;
    // Tiles of about kStreamTileBytes: fewer and larger reads and writes, which the system
    // serves faster.
    const std::int64_t wide = kStreamTileBytes / d.rowBytes;
    if (wide > shape.tileRows)
        shape.tileRows = static_cast<std::int32_t>(std::min<std::int64_t>(wide, d.height));
    // One tile thread reads and transforms while the calling thread writes: the work is
    // mostly the copies of the read and the write, which more threads (and more slots,
    // which then no longer stay in the processors' caches) do not make faster.
    shape.maxThreads = 1;
    RowPass pass(reader, writer, shape);
    RecolourTiles tiles(d, recolour);
    bool copying = canCopy;
    for (std::int32_t done = 0; done < d.height;) {
        const std::int32_t y = d.height - 1 - done;  // the image row of the next stored row
        bool kept = false;
        const std::int32_t run = copying ? recolour.RunFrom(y, kept) : d.height - done;
        if (kept && std::int64_t{run} * d.rowBytes >= kMinCopyBytes) {
            int descriptor = -1;
            std::int64_t offset = 0;
            if (!reader.RowsInFile(descriptor, offset)) {
                copying = false;  // memory or a pipe: the rows are read
                continue;
            }
            const std::int32_t copied = writer.CopyRows(descriptor, offset, run);
            reader.PassRows(copied);
            done += copied;
            if (writer.Failed()) return false;
            // Once a copy stops short, the rest is read.
            if (copied < run) copying = false;
            continue;
        }
        if (!pass.Run(run, tiles)) {
            if (pass.OutOfMemory()) throw std::bad_alloc();
            return false;
        }
        done += run;
    }
    return !writer.Failed();
}

}  // namespace

bool StreamRecolour(BmpReader& reader, const PixelRegion& region, const std::uint8_t table[256],
                    ByteSink& sink, std::optional<float> factor) {
    const BmpDescription& d = reader.Description();
    RowRecolour recolour(d, region, table, factor);
    BmpWriter writer(sink, BmpForm{d.width, d.height, d.depth, d.xPelsPerMeter, d.yPelsPerMeter});
    writer.WriteHeaders();
    writer.WritePreamble(d.palette);
    return StreamRows(reader, recolour, writer, sink.CanCopy());
}

StreamedRecolour::StreamedRecolour() = default;
StreamedRecolour::~StreamedRecolour() = default;

std::int32_t StreamedRecolour::Width() const {
    return reader_ ? reader_->Description().width : 0;
}

std::int32_t StreamedRecolour::Height() const {
    return reader_ ? reader_->Description().height : 0;
}

bool StreamedRecolour::Accepts(const BmpHeaders& headers, const LoadOptions& options) {
    // The same checks as a load; any refusal declines. Under extended rules only what strict
    // rules read to the same pixels streams (StrictReadsSame makes the load's checks too): forms
    // that only extended rules read, and indexed files whose colour table they place elsewhere,
    // take the load.
    const bool loadable = options.rules == ReadRules::Extended
                              ? StrictReadsSame(headers, options)
                              : headers.error == LoadError::None &&
                                    CheckHeaders(headers.info, options) == LoadError::None;
    if (!loadable) return false;
    const BmpInfoHeader& info = headers.info;
    return SavedSizesOf(info.biBitCount, info.biWidth, info.biHeight).fileBytes <= 4294967295.0;
}

bool StreamedRecolour::Open(const char* path, const LoadOptions& options) {
    owned_.reset(path && *path ? std::fopen(path, "rb") : nullptr);
    if (!owned_) return false;
    const BmpHeaders headers = ReadBmpHeaders(owned_.get());
    return Open(owned_, headers, options);
}

bool StreamedRecolour::Open(FileHandle& input, const BmpHeaders& headers,
                            const LoadOptions& options) {
    readError_ = headers.error == LoadError::ReadFailed ? headers.systemError : 0;
    if (!Accepts(headers, options)) return false;
    return OpenAccepted(input, headers, options);
}

bool StreamedRecolour::OpenAccepted(FileHandle& input, const BmpHeaders& headers,
                                    const LoadOptions& options) {
    if (!input) return false;
    input_ = &input;
    reader_ = std::make_unique<BmpReader>(input.get(), headers);
    load_ = LoadResultOf(headers, options);
    load_.headerSize = 0;
    refuseShort_ = options.refuseShort;
    if (!reader_->ReadPreamble()) readError_ = reader_->ReadError();
    return readError_ == 0;
}

bool StreamedRecolour::Write(const char* path, const PixelRegion& region,
                             const std::uint8_t table[256], LoadResult& load,
                             std::optional<float> factor) {
    return ReplacedByRename(path) && WriteAccepted(path, region, table, load, factor);
}

bool StreamedRecolour::WriteAccepted(const char* path, const PixelRegion& region,
                                     const std::uint8_t table[256], LoadResult& load,
                                     std::optional<float> factor) {
    if (!reader_ || rowsRead_ || readError_ != 0) return false;
    OutputFile out;
    saved_ = out.Open(path);
    if (!saved_.ok()) return false;

    ByteSink sink(out);
    const bool written = StreamRecolour(*reader_, region, table, sink, factor);
    readError_ = reader_->ReadError();
    if (!written && readError_ == 0) out.NoteWriteFailure();
    rowsRead_ = true;
    input_->reset();
    // The unfinished result is discarded with `out`.
    if (readError_ != 0) return false;

    load = load_;
    load.missingRows = reader_->MissingRows();
    // The unfinished result is discarded with `out`.
    if (refuseShort_ && load.missingRows > 0) {
        load.error = LoadError::ShortPixelData;
        return false;
    }
    saved_ = out.Commit();
    return saved_.ok();
}

}  // namespace vizir

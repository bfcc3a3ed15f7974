#include "bmpfile/streamed_convert.h"
#include "bmpfile/rename_target.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "bmpfile/bmp_reader.h"
#include "bmpfile/bmp_writer.h"
#include "bmpfile/extended_reader.h"
#include "bmpfile/little_endian.h"
#include "bmpfile/output_file.h"
#include "bmpfile/row_pass.h"
#include "bmpfile/streamed_recolour.h"
#include "bmpfile/tile_plan.h"

namespace vizir {
namespace {

// The row transform, built on a thread of its own (its palette cells take a
// few milliseconds) while the first rows are read.
class ConvertSetup {
  public:
    ConvertSetup(const BmpDescription& description, const ConvertTarget& target)
        : description_(description), target_(target) {
        try {
            builder_ = std::thread([this] { Build(); });
        } catch (const std::system_error&) {
            Build();  // no thread: built here instead
        }
    }
    ~ConvertSetup() {
        if (builder_.joinable()) builder_.join();
    }
    ConvertSetup(const ConvertSetup&) = delete;
    ConvertSetup& operator=(const ConvertSetup&) = delete;

    // The transform; throws what building it threw (std::bad_alloc).
    const RowConvert& Get() {
        if (builder_.joinable()) builder_.join();
        if (failure_) std::rethrow_exception(failure_);
        return *convert_;
    }

  private:
    void Build() {
        try {
            convert_ = std::make_unique<RowConvert>(description_, target_);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    const BmpDescription& description_;
    const ConvertTarget& target_;
    std::unique_ptr<RowConvert> convert_;
    std::exception_ptr failure_;
    std::thread builder_;
};

// The conversion of a tile's rows into the target's rows, on the tile
// threads. At 16 bits the colour past the data is that of the last complete
// word read before, which each tile learns in file order as it is read.
class ConvertTiles final : public RowTransform {
  public:
    ConvertTiles(const BmpDescription& description, ConvertSetup& setup, std::int32_t targetDepth,
                 const RowPass& pass)
        : d_(description),
          setup_(setup),
          outRow_(static_cast<std::size_t>(StoredRowBytes(description.width, targetDepth))),
          // A row converts into its pixel bytes (a last indexed byte included, its unused bits
          // 0); the fill bytes after them are zeroed here.
          pixelBytes_(
              (static_cast<std::size_t>(description.width) * static_cast<std::size_t>(targetDepth) +
               7) /
              8),
          last_(description.fields.Decode(0)),
          fills_(pass.Slots(), White),
          scratch_(static_cast<std::size_t>(pass.Threads()) *
                   static_cast<std::size_t>(description.width)) {}

    void Begin() override { convert_ = &setup_.Get(); }

    void InOrder(RowPassTile& tile) override {
        if (d_.depth != 16) return;
        const auto inRow = static_cast<std::size_t>(d_.rowBytes);
        for (std::int32_t t = tile.rows - 1; t >= 0; --t) {
            const std::size_t start = static_cast<std::size_t>(t) * inRow;
            const std::int32_t words =
                CompleteWords(tile.got, static_cast<std::int64_t>(start), d_.width);
            if (words == 0) continue;
            last_ = d_.fields.Decode(LoadLE16(tile.in + start + 2 * (words - 1)));
            break;
        }
        fills_[tile.slot] = last_;
    }

    bool Transform(RowPassTile& tile) override {
        const auto inRow = static_cast<std::size_t>(d_.rowBytes);
        const auto whole = static_cast<std::int32_t>(tile.got / inRow);
        BgraPixel* const pixels = scratch_.data() + static_cast<std::size_t>(tile.worker) *
                                                        static_cast<std::size_t>(d_.width);
        const BgraPixel fill = fills_[tile.slot];
        for (std::int32_t t = 0; t < tile.rows; ++t) {
            const std::size_t start = static_cast<std::size_t>(t) * inRow;
            std::int32_t held = t < whole ? d_.width : 0;
            if (d_.depth == 16)
                held = CompleteWords(tile.got, static_cast<std::int64_t>(start), d_.width);
            std::uint8_t* const row = tile.out + static_cast<std::size_t>(t) * outRow_;
            convert_->Row(held > 0 ? tile.in + start : nullptr, held, fill, pixels, row);
            std::fill(row + pixelBytes_, row + outRow_, std::uint8_t{0});
        }
        return true;
    }

  private:
    const BmpDescription& d_;
    ConvertSetup& setup_;
    const RowConvert* convert_ = nullptr;
    std::size_t outRow_;
    std::size_t pixelBytes_;
    BgraPixel last_;                // 16 bits: the colour of the last complete word read
    std::vector<BgraPixel> fills_;  // 16 bits: the colour past the data, for each slot's tile
    std::vector<BgraPixel> scratch_;
};

// Reads every row from `reader`, converts it and hands it to `writer`,
// through the row pass (bmpfile/row_pass.h): on threads, with positional
// reads where the source allows them, except at 16 bits, whose missing
// pixels depend on the rows before them. False when a read failed
// (reader.ReadError()) or a write did.
bool StreamRows(BmpReader& reader, ConvertSetup& setup, std::int32_t targetDepth,
                BmpWriter& writer) {
    const BmpDescription& d = reader.Description();
    const std::int32_t outRowBytes = StoredRowBytes(d.width, targetDepth);
    RowPassShape shape;
    shape.width = d.width;
    // Tiles of the longer row, which stay in the processors' caches between
    // their read, their conversion and their write.
    shape.tileRows =
        PlanTiles(d.rowBytes > outRowBytes ? d.rowBytes : outRowBytes, d.height).tileRows;
    shape.outRowBytes = outRowBytes;
    shape.positional = d.depth != 16;
    RowPass pass(reader, writer, shape);
    ConvertTiles tiles(d, setup, targetDepth, pass);
    if (pass.Run(d.height, tiles)) return !writer.Failed();
    if (pass.OutOfMemory()) throw std::bad_alloc();
    return false;
}

}  // namespace

bool StreamConvert(BmpReader& reader, const ConvertTarget& target, ByteSink& sink) {
    const BmpDescription& d = reader.Description();
    ConvertSetup setup(d, target);
    BmpForm form{d.width, d.height, target.depth, d.xPelsPerMeter, d.yPelsPerMeter};
    if (target.newResolution) {
        form.xPelsPerMeter = target.xPelsPerMeter;
        form.yPelsPerMeter = target.yPelsPerMeter;
    }
    BmpWriter writer(sink, form);
    writer.WriteHeaders();
    writer.WritePreamble(target.palette);
    return StreamRows(reader, setup, target.depth, writer);
}

StreamedConvert::StreamedConvert() = default;
StreamedConvert::~StreamedConvert() = default;

bool StreamedConvert::Accepts(const BmpHeaders& headers, const LoadOptions& options,
                              std::int32_t targetDepth) {
    // The same checks as a load; any refusal declines.
    if (headers.error != LoadError::None) return false;
    if (CheckHeaders(headers.info, options) != LoadError::None) return false;
    // Forms that only extended rules read, and indexed files whose colour table they place
    // elsewhere, take the load.
    if (options.rules == ReadRules::Extended && !StrictReadsSame(headers, options)) return false;
    const BmpInfoHeader& info = headers.info;
    const bool depth = targetDepth == 1 || targetDepth == 4 || targetDepth == 8 ||
                       targetDepth == 16 || targetDepth == 24 || targetDepth == 32;
    return depth && CheckForm(BmpForm{info.biWidth, info.biHeight, targetDepth, 0, 0}).ok();
}

bool StreamedConvert::Open(const char* path, std::int32_t targetDepth, const LoadOptions& options) {
    input_.reset(path && *path ? std::fopen(path, "rb") : nullptr);
    if (!input_) return false;
    const BmpHeaders headers = ReadBmpHeaders(input_.get());
    readError_ = headers.error == LoadError::ReadFailed ? headers.systemError : 0;
    if (!Accepts(headers, options, targetDepth)) return false;
    depth_ = targetDepth;
    reader_ = std::make_unique<BmpReader>(input_.get(), headers);
    load_ = LoadResultOf(headers, options);
    refuseShort_ = options.refuseShort;
    if (!reader_->ReadPreamble()) readError_ = reader_->ReadError();
    return readError_ == 0;
}

bool StreamedConvert::Write(const char* path, const ConvertTarget& target, LoadResult& load) {
    if (!reader_ || rowsRead_ || readError_ != 0 || target.depth != depth_ ||
        !ReplacedByRename(path)) {
        return false;
    }
    OutputFile out;
    saved_ = out.Open(path);
    if (!saved_.ok()) return false;

    ByteSink sink(out);
    const bool written = StreamConvert(*reader_, target, sink);
    readError_ = reader_->ReadError();
    if (!written && readError_ == 0) out.NoteWriteFailure();
    rowsRead_ = true;
    input_.reset();
    // The unfinished result is discarded with `out`.
    if (readError_ != 0) return false;

    load = load_;
    load.missingRows = reader_->MissingRows();
    if (refuseShort_ && load.missingRows > 0) {
        load.error = LoadError::ShortPixelData;
        return false;
    }
    saved_ = out.Commit();
    return saved_.ok();
}

}  // namespace vizir

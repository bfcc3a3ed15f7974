#include "bmpfile/streamed_convert.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "bmpfile/bmp_reader.h"
#include "bmpfile/bmp_writer.h"
#include "bmpfile/extended_reader.h"
#include "bmpfile/little_endian.h"
#include "bmpfile/output_file.h"
#include "bmpfile/streamed_recolour.h"
#include "bmpfile/tile_plan.h"
#include "image/tile_tasks.h"

namespace vizir {
namespace {

// One tile of a batch: its input rows as read, its output rows, and what
// the read gave.
struct Tile {
    std::int32_t top = 0;   // image row of stored row 0
    std::int32_t rows = 0;  // 0: not in this batch
    std::size_t got = 0;
    BgraPixel fill = White;  // 16 bits: the colour past the data
};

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

// The pass over a source that positional reads serve, with `threads`
// workers: each takes the next tile, reads its rows at their own offset,
// converts them into one of 2 x `threads` output slots once that slot has
// been written, and the calling thread writes the slots in order, as many
// adjacent converted tiles as there are in one write. So reads and
// conversions run on every worker at once, and the writes, which must stay
// in order, go on without waiting for a batch. Returns 1 when all went well,
// 0 when a read or a write failed, -1 when no worker could be started and
// nothing was read.
int StreamRowsAt(BmpReader& reader, ConvertSetup& setup, std::int32_t targetDepth,
                 BmpWriter& writer, const TilePlan& plan, unsigned threads) {
    const BmpDescription& d = reader.Description();
    const auto inRow = static_cast<std::size_t>(d.rowBytes);
    const auto outRow = static_cast<std::size_t>(StoredRowBytes(d.width, targetDepth));
    const auto rows = static_cast<std::size_t>(plan.tileRows);
    const std::size_t inTile = rows * inRow;
    const std::size_t outTile = rows * outRow;
    const std::int64_t slots = 2 * static_cast<std::int64_t>(threads);
    // Left as allocated: each worker touches the pages of its own tiles first.
    const std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[threads * inTile]);
    const std::unique_ptr<std::uint8_t[]> out(
        new std::uint8_t[static_cast<std::size_t>(slots) * outTile]);
    // A row converts into its pixel bytes (a last indexed byte included, its
    // unused bits 0); the fill bytes after them are zeroed here.
    const std::size_t pixelBytes =
        (static_cast<std::size_t>(d.width) * static_cast<std::size_t>(targetDepth) + 7) / 8;
    const std::unique_ptr<BgraPixel[]> scratch(
        new BgraPixel[static_cast<std::size_t>(threads) * static_cast<std::size_t>(d.width)]);
    std::vector<std::int64_t> holds(static_cast<std::size_t>(slots), -1);  // converted tile

    std::mutex lock;
    std::condition_variable room;         // workers wait for the setup and for a free slot
    std::condition_variable converted;    // the writer waits for the next tile
    const RowConvert* convert = nullptr;  // set once the setup is done
    bool stop = false;
    std::int64_t written = 0;  // tiles written
    std::atomic<std::int64_t> next{0};
    int error = 0;
    std::int64_t shortTile = plan.tiles;  // the first tile that came short
    std::int32_t shortHeld = 0;           // the rows it held in full

    auto work = [&](unsigned k) {
        std::uint8_t* const bytes = in.get() + k * inTile;
        BgraPixel* const pixels = scratch.get() + static_cast<std::size_t>(k) * d.width;
        for (;;) {
            const std::int64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= plan.tiles) return;
            const std::int32_t tileRows = plan.Rows(i);
            int failure = 0;
            const std::size_t got = reader.ReadRowsAt(
                bytes, static_cast<std::int32_t>(i * plan.tileRows), tileRows, failure);
            const auto whole = static_cast<std::int32_t>(got / inRow);
            {
                std::unique_lock<std::mutex> hold(lock);
                if (failure != 0 && error == 0) error = failure;
                if (whole < tileRows && i < shortTile) {
                    shortTile = i;
                    shortHeld = whole;
                }
                if (failure != 0) stop = true;
                if (!stop)
                    room.wait(hold, [&] { return stop || (convert && i - written < slots); });
                if (stop) {
                    room.notify_all();
                    converted.notify_one();
                    return;
                }
            }
            std::uint8_t* const dst = out.get() + static_cast<std::size_t>(i % slots) * outTile;
            for (std::int32_t t = 0; t < tileRows; ++t) {
                const std::size_t start = static_cast<std::size_t>(t) * inRow;
                const bool held = t < whole;
                std::uint8_t* const row = dst + static_cast<std::size_t>(t) * outRow;
                convert->Row(held ? bytes + start : nullptr, held ? d.width : 0, White, pixels,
                             row);
                std::fill(row + pixelBytes, row + outRow, std::uint8_t{0});
            }
            bool next = false;  // the tile the writer waits for
            {
                const std::lock_guard<std::mutex> hold(lock);
                holds[static_cast<std::size_t>(i % slots)] = i;
                next = i == written;
            }
            if (next) converted.notify_one();
        }
    };

    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned k = 0; k < threads; ++k) {
        try {
            workers.emplace_back(work, k);
        } catch (const std::system_error&) {
            break;  // the workers started take every tile
        }
    }
    if (workers.empty()) return -1;
    auto finish = [&] {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        room.notify_all();
        for (std::thread& worker : workers) worker.join();
    };
    try {
        const RowConvert& built = setup.Get();
        {
            const std::lock_guard<std::mutex> hold(lock);
            convert = &built;
        }
        room.notify_all();
    } catch (...) {
        finish();
        throw;
    }

    bool ok = true;
    while (written < plan.tiles) {
        std::int64_t count = 0;
        {
            std::unique_lock<std::mutex> hold(lock);
            converted.wait(hold, [&] {
                return stop || holds[static_cast<std::size_t>(written % slots)] == written;
            });
            if (holds[static_cast<std::size_t>(written % slots)] != written) break;  // stopped
            // The converted tiles that follow, up to the end of the slots.
            while (written + count < plan.tiles && (written + count) % slots >= written % slots &&
                   holds[static_cast<std::size_t>((written + count) % slots)] == written + count) {
                ++count;
            }
        }
        std::int32_t rowsWritten = 0;
        for (std::int64_t t = 0; t < count; ++t) rowsWritten += plan.Rows(written + t);
        writer.WriteRows(out.get() + static_cast<std::size_t>(written % slots) * outTile,
                         rowsWritten);
        {
            const std::lock_guard<std::mutex> hold(lock);
            written += count;
            if (writer.Failed()) stop = true;
        }
        room.notify_all();
        if (writer.Failed()) {
            ok = false;
            break;
        }
    }
    finish();
    const bool cut = shortTile < plan.tiles || error != 0;
    const std::int32_t held = shortTile < plan.tiles
                                  ? static_cast<std::int32_t>(shortTile * plan.tileRows) + shortHeld
                                  : d.height;
    reader.EndRowsAt(d.height, held, std::int64_t{d.height} * d.rowBytes, cut, error);
    return ok && error == 0 && written == plan.tiles ? 1 : 0;
}

// Reads every row from `reader`, converts it and hands it to `writer`. The
// rows of a batch of tiles, one per thread, are converted on threads while
// the next batch is read and the previous one written. False when a read
// failed (reader.ReadError()) or a write did.
bool StreamRows(BmpReader& reader, ConvertSetup& setup, std::int32_t targetDepth,
                BmpWriter& writer) {
    const BmpDescription& d = reader.Description();
    const auto inRow = static_cast<std::size_t>(d.rowBytes);
    const std::int32_t outRowBytes = StoredRowBytes(d.width, targetDepth);
    const auto outRow = static_cast<std::size_t>(outRowBytes);
    // Tiles are cut by the longer of the two rows.
    // Tiles of the longer row, which stay in the processors' caches between
    // their read, their conversion and their write.
    const TilePlan plan = PlanTiles(d.rowBytes > outRowBytes ? d.rowBytes : outRowBytes, d.height);
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(d.width) * static_cast<std::uint64_t>(d.height);
    const unsigned threads = TileThreads(plan.tiles, pixels);
    // 16 bits: the colour past the data depends on what the tiles before
    // held, which only reading in order tells.
    if (threads > 1 && d.depth != 16 && reader.OpenRowsAt()) {
        const int done = StreamRowsAt(reader, setup, targetDepth, writer, plan, threads);
        if (done >= 0) return done == 1;
    }
    const auto rows = static_cast<std::size_t>(plan.tileRows);
    const std::size_t inTile = rows * inRow;
    const std::size_t outTile = rows * outRow;
    const unsigned halves = threads > 1 ? 2 : 1;
    const std::size_t slots = static_cast<std::size_t>(halves) * threads;
    std::vector<std::uint8_t> in(slots * inTile);
    // Zeroed once: only pixel bytes are ever written, so the fill bytes at the
    // end of every row stay 0, and so do the unused bits of a last indexed byte.
    std::vector<std::uint8_t> out(slots * outTile, 0);
    std::vector<BgraPixel> scratch(static_cast<std::size_t>(threads) *
                                   static_cast<std::size_t>(d.width));
    std::vector<Tile> tiles(slots);

    // 16 bits: the colour of the last complete word of the data read so far.
    const BitfieldWord fields = d.fields;
    BgraPixel last = fields.Decode(0);
    std::int64_t next = 0;  // the next tile to read
    auto readBatch = [&](unsigned half) {
        unsigned filled = 0;
        for (unsigned k = 0; k < threads && next < plan.tiles; ++k, ++next) {
            Tile& tile = tiles[half * threads + k];
            std::uint8_t* bytes = in.data() + (half * threads + k) * inTile;
            tile.top = plan.Top(next);
            tile.rows = plan.Rows(next);
            tile.got = reader.ReadRows(bytes, tile.rows);
            if (reader.ReadError() != 0) return 0u;
            if (d.depth == 16) {
                for (std::int32_t t = tile.rows - 1; t >= 0; --t) {
                    const std::size_t start = static_cast<std::size_t>(t) * inRow;
                    const std::int32_t words =
                        CompleteWords(tile.got, static_cast<std::int64_t>(start), d.width);
                    if (words == 0) continue;
                    last = fields.Decode(LoadLE16(bytes + start + 2 * (words - 1)));
                    break;
                }
                tile.fill = last;
            }
            filled = k + 1;
        }
        for (unsigned k = filled; k < threads; ++k) tiles[half * threads + k].rows = 0;
        return filled;
    };
    unsigned half = 0;
    const RowConvert* convert = nullptr;
    auto convertTile = [&](unsigned k) {
        const Tile& tile = tiles[half * threads + k];
        const std::uint8_t* src = in.data() + (half * threads + k) * inTile;
        std::uint8_t* dst = out.data() + (half * threads + k) * outTile;
        BgraPixel* pixels = scratch.data() + static_cast<std::size_t>(k) * d.width;
        const auto whole = static_cast<std::int32_t>(tile.got / inRow);
        for (std::int32_t t = 0; t < tile.rows; ++t) {
            const std::size_t start = static_cast<std::size_t>(t) * inRow;
            std::int32_t held = t < whole ? d.width : 0;
            if (d.depth == 16)
                held = CompleteWords(tile.got, static_cast<std::int64_t>(start), d.width);
            convert->Row(held > 0 ? src + start : nullptr, held, tile.fill, pixels,
                         dst + static_cast<std::size_t>(t) * outRow);
        }
    };
    auto writeBatch = [&](unsigned from) {
        for (unsigned k = 0; k < threads; ++k) {
            const Tile& tile = tiles[from * threads + k];
            if (tile.rows == 0) break;
            writer.WriteRows(out.data() + (from * threads + k) * outTile, tile.rows);
        }
        return !writer.Failed();
    };

    if (threads == 1) {
        convert = &setup.Get();
        while (readBatch(0) > 0) {
            convertTile(0);
            if (!writeBatch(0)) return false;
        }
        return reader.ReadError() == 0;
    }
    TileTasks tasks;
    unsigned filled = readBatch(half);
    convert = &setup.Get();
    bool pending = false;  // the other half holds converted rows not yet written
    while (filled > 0) {
        tasks.Start(filled, convertTile);
        bool ok = !pending || writeBatch(half ^ 1u);
        const unsigned more = ok ? readBatch(half ^ 1u) : 0;
        tasks.Wait();
        if (!ok || reader.ReadError() != 0) return false;
        pending = true;
        half ^= 1u;
        filled = more;
    }
    return !pending || writeBatch(half ^ 1u);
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
        !StreamedRecolour::TargetAccepted(path)) {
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

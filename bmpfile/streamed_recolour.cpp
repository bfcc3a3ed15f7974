#include "bmpfile/streamed_recolour.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <filesystem>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "bmpfile/bmp_reader.h"
#include "bmpfile/bmp_writer.h"
#include "bmpfile/extended_reader.h"
#include "bmpfile/output_file.h"
#include "bmpfile/tile_plan.h"
#include "image/tile_tasks.h"

namespace vizir {
namespace {

// Writes the tiles handed to it, in order, on a thread of its own, while the
// caller reads and transforms the next one: tiles take turns in two buffers.
class TileWriter {
  public:
    explicit TileWriter(BmpWriter& writer) : writer_(writer) {}
    TileWriter(const TileWriter&) = delete;
    TileWriter& operator=(const TileWriter&) = delete;
    ~TileWriter() { Finish(); }

    // False when no thread could be started.
    bool Start() {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (...) {
            return false;
        }
        return true;
    }
    // Waits until tile i may be put in its buffer: tile i - 2, which was
    // there before, is written.
    void AwaitBuffer(std::int64_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return written_ >= i - 1; });
    }
    // Hands over the next tile.
    void Post(const std::uint8_t* bytes, std::int32_t rows) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            bytes_[posted_ % 2] = bytes;
            rows_[posted_ % 2] = rows;
            ++posted_;
        }
        changed_.notify_all();
    }
    bool Failed() const { return failed_.load(std::memory_order_relaxed); }
    // Writes what was handed over and ends the thread.
    void Finish() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return posted_ > written_ || closing_; });
            if (posted_ == written_) return;
            const std::uint8_t* bytes = bytes_[written_ % 2];
            const std::int32_t rows = rows_[written_ % 2];
            lock.unlock();
            writer_.WriteRows(bytes, rows);
            if (writer_.Failed()) failed_.store(true, std::memory_order_relaxed);
            lock.lock();
            ++written_;
            changed_.notify_all();
        }
    }

    BmpWriter& writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::uint8_t* bytes_[2] = {};
    std::int32_t rows_[2] = {};
    std::int64_t posted_ = 0;
    std::int64_t written_ = 0;
    bool closing_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// Runs of rows the transform keeps, at least this long, are copied from the
// input to the output by the kernel rather than read and written again.
constexpr std::int64_t kMinCopyBytes = std::int64_t{64} << 10;

// The bytes of a tile of rows read, transformed and written at once, unless a
// row is longer.
constexpr std::int64_t kStreamTileBytes = std::int64_t{1} << 20;

// Reads every row from `reader`, transforms it in place and hands it to
// `writer`; large files are written on a second thread while the next tile
// is read. Long runs of rows that come out as they are stored are copied
// from file to file where the system can, once every tile before them is
// written; a copy that stops short (the file ends, the files do not allow
// it) leaves the rest of the rows to be read. False when a read failed
// (reader.ReadError()) or a write did.
bool StreamRows(BmpReader& reader, RowRecolour& recolour, BmpWriter& writer, bool canCopy) {
    const BmpDescription& d = reader.Description();
    TilePlan plan = PlanTiles(d.rowBytes, d.height);
    const auto rowBytes = static_cast<std::size_t>(d.rowBytes);
    const std::uint64_t pixels = std::uint64_t(d.width) * std::uint64_t(d.height);
    const bool twoThreads = TileThreads(plan.tiles, pixels) > 1;
    // Tiles of about kStreamTileBytes: fewer and larger reads and writes, which the system
    // serves faster.
    const std::int64_t wide = kStreamTileBytes / d.rowBytes;
    if (wide > plan.tileRows)
        plan.tileRows = static_cast<std::int32_t>(std::min<std::int64_t>(wide, d.height));
    // Left uninitialised: every row is read or, where the file ends early, filled by the
    // transform, fill bytes included, before it is written.
    const std::unique_ptr<std::uint8_t[]> buffers(
        new std::uint8_t[plan.TileBytes() * (twoThreads ? 2 : 1)]);
    // Declared after the buffers, so that its thread ends before they go.
    TileWriter background(writer);
    const bool threaded = twoThreads && background.Start();
    bool copying = canCopy;
    std::int64_t tiles = 0;  // tiles handed to the writer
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
            if (threaded) {
                background.AwaitBuffer(tiles + 1);  // every tile handed over is written
                if (background.Failed()) break;
            }
            const std::int32_t copied = writer.CopyRows(descriptor, offset, run);
            reader.PassRows(copied);
            done += copied;
            if (writer.Failed()) return false;
            // Once a copy stops short, the rest is read.
            if (copied < run) copying = false;
            continue;
        }
        std::uint8_t* const tile = buffers.get() + (threaded ? tiles % 2 : 0) * plan.TileBytes();
        if (threaded) {
            background.AwaitBuffer(tiles);
            if (background.Failed()) break;
        }
        // A tile ends where a run of kept rows starts, which may be copied.
        const std::int32_t rows = std::min({plan.tileRows, d.height - done, run});
        const std::size_t got = reader.ReadRows(tile, rows);
        if (reader.ReadError() != 0) return false;
        const auto whole = static_cast<std::int32_t>(got / rowBytes);
        for (std::int32_t t = 0; t < rows; ++t) {
            const std::size_t start = static_cast<std::size_t>(t) * rowBytes;
            // At 16 bits the words of a row cut short still count.
            const std::int32_t stored =
                d.depth == 16 ? CompleteWords(got, static_cast<std::int64_t>(start), d.width)
                              : (t < whole ? d.width : 0);
            recolour.Row(y - t, tile + start, stored);
        }
        done += rows;
        ++tiles;
        if (threaded) {
            background.Post(tile, rows);
        } else {
            writer.WriteRows(tile, rows);
            if (writer.Failed()) return false;
        }
    }
    background.Finish();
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
    // The same checks as a load; any refusal declines.
    if (headers.error != LoadError::None) return false;
    if (CheckHeaders(headers.info, options) != LoadError::None) return false;
    // Forms that only extended rules read, and indexed files whose colour table they place
    // elsewhere, take the load.
    if (options.rules == ReadRules::Extended && !StrictReadsSame(headers, options)) return false;
    const BmpInfoHeader& info = headers.info;
    return SavedSizesOf(info.biBitCount, info.biWidth, info.biHeight).fileBytes <= 4294967295.0;
}

bool StreamedRecolour::TargetAccepted(const char* path) {
    // A target that is not a regular file is written in place, so it could
    // be the very file still being read.
    if (!path || !*path) return false;
#if defined(_WIN32)
    // Examined through the system's narrow call, in the process's code page as the opens take
    // it; std::filesystem would read a narrow path in a conversion of its own.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD failure = GetLastError();
        return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND;
    }
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
#else
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
#endif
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
    if (!input || !Accepts(headers, options)) return false;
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
    return TargetAccepted(path) && WriteAccepted(path, region, table, load, factor);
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

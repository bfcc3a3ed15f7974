/*
 * Moves rows in tiles from a reader through a transform to a writer, on the calling thread alone
 * or with workers that read and transform while the calling thread writes. Both constructors end
 * in Plan, which settles output row length and thread count; Run then cuts the request to the rows
 * left and picks RunOnThreads, or RunHere when threads or memory are lacking. Workers and calling
 * thread meet through a ring of slots: one mutex guards which tile each slot holds, how many tiles
 * are written and the stop flag. Only the calling thread touches the writer.
 */
#include "bmpfile/row_pass.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "bmpfile/bmp_reader.h"
#include "bmpfile/bmp_writer.h"
#include "bmpfile/save_controls.h"
#include "image/nothrow_array.h"
#include "image/tile_tasks.h"

namespace vizir {
namespace {

// What positional reads met, gathered from every thread and handed to the
// reader once the run ends, as reading in order would have left it.
struct PositionalReads {
    std::int64_t shortTile = -1;  // the first tile that came short; -1: none
    std::int32_t shortHeld = 0;   // the rows it held in full
    int error = 0;                // the errno of the first failed read

    // Threads finish reads in varying order, so the lowest short tile wins whatever the order of
    // the calls: tile 3 noted after tile 5 replaces it. The error kept is instead the first one
    // noted.
    void Note(std::int64_t tile, std::int32_t held, std::int32_t rows, int failure) {
        if (failure != 0 && error == 0) error = failure;
        if (held < rows && (shortTile < 0 || tile < shortTile)) {
            shortTile = tile;
            shortHeld = held;
        }
    }
};

}  // namespace

RowPass::RowPass(BmpReader& reader, BmpWriter& writer, const RowPassShape& shape)
    : reader_(&reader), writer_(writer), shape_(shape) {
    // Set before Plan, which takes it as the output row length for a pass in place.
    inRow_ = static_cast<std::size_t>(reader.Description().rowBytes);
    Plan(reader.Description().height);
}

RowPass::RowPass(BmpWriter& writer, std::int32_t height, const RowPassShape& shape)
    : writer_(writer), shape_(shape) {
    Plan(height);
}

void RowPass::Plan(std::int32_t height) {
    height_ = height;
    outRow_ = shape_.outRowBytes > 0 ? static_cast<std::size_t>(shape_.outRowBytes) : inRow_;
    if (shape_.tileRows < 1) shape_.tileRows = 1;
    const std::int64_t tiles = (std::int64_t{height} + shape_.tileRows - 1) / shape_.tileRows;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(shape_.width) * static_cast<std::uint64_t>(height);
    const unsigned threads = TileThreads(tiles, pixels);
    // With maxThreads 1, where TileThreads gives more, the pass is still threaded: one worker
    // reads and transforms while the calling thread writes, with two slots between them. With
    // maxThreads 0, threads_ comes out 0 and is raised to 1 below.
    threaded_ = threads > 1 && shape_.maxThreads > 0;
    threads_ = threads < shape_.maxThreads ? threads : shape_.maxThreads;
    if (threads_ < 1) threads_ = 1;
}

std::int32_t RowPass::RowsLeft() const {
    return reader_ ? reader_->RowsLeft() : height_ - produced_;
}

RowPass::~RowPass() = default;

bool RowPass::Cancelled() {
    return CancelRequested() && writer_.CheckCancel();
}

// In place, a tile's input is also its output and must last until it is written, hence one buffer
// per slot. Otherwise a worker can reuse its input once Transform returns, so only the output
// needs slots: 4 workers with 8 slots take 4 input tiles and 8 output tiles.
bool RowPass::Allocate(unsigned slots, unsigned workers) {
    const std::uint64_t rows = static_cast<std::uint64_t>(shape_.tileRows);
    const bool inPlace = shape_.outRowBytes == 0;
    if (slots == slots_ && (in_ || out_)) return true;  // from an earlier run
    // Stays 0 until both buffers stand, so that the next call does not reuse what a failed one
    // left.
    slots_ = 0;
    in_.reset();
    out_.reset();
    // Left as allocated: the thread that uses a buffer touches its pages first,
    // and every byte written is read or set by the transform first (or zeroed).
    if (reader_) {
        in_ = AllocateArray<std::uint8_t>((inPlace ? slots : workers) * rows * inRow_);
        if (!in_) return false;
    }
    if (!inPlace) {
        out_ = AllocateArray<std::uint8_t>(slots * rows * outRow_);
        if (!out_) return false;
    }
    slots_ = slots;
    return true;
}

bool RowPass::Run(std::int32_t rows, RowTransform& transform) {
    if (failed_) return false;
    if (rows > RowsLeft()) rows = RowsLeft();
    if (rows <= 0) return true;
    bool ok = false;
    if (threaded_) {
        // Once opened, positional reading stays on for later runs and for the fallback to RunHere,
        // which then skips InOrder as the threads do.
        if (reader_ && shape_.positional && !positional_) positional_ = reader_->OpenRowsAt();
        const int done = RunOnThreads(rows, transform);
        if (done >= 0) {
            produced_ += rows;
            ok = done == 1;
            failed_ = !ok;
            return ok;
        }
        // No thread, or no memory for them: the calling thread alone.
        threaded_ = false;
        threads_ = 1;
    }
    ok = RunHere(rows, transform);
    produced_ += rows;
    failed_ = !ok;
    return ok;
}

bool RowPass::RunHere(std::int32_t rows, RowTransform& transform) {
    if (!Allocate(1, 1)) {
        outOfMemory_ = true;
        return false;
    }
    if (shape_.zeroed && out_) {
        std::memset(out_.get(), 0, static_cast<std::size_t>(shape_.tileRows) * outRow_);
    }
    // Taken once, before any read moves RowsLeft: a second Run after 40 of 100 rows starts its
    // first tile at row 40.
    const std::int32_t start = height_ - RowsLeft();
    transform.Begin();
    PositionalReads reads;
    bool ok = true;
    std::int32_t done = 0;
    for (std::int64_t i = 0; done < rows; ++i) {
        if (Cancelled()) {
            ok = false;
            break;
        }
        RowPassTile tile;
        tile.first = start + done;
        tile.rows = rows - done < shape_.tileRows ? rows - done : shape_.tileRows;
        tile.in = in_.get();
        tile.out = out_ ? out_.get() : tile.in;
        if (!reader_) {
            // Nothing to read.
        } else if (positional_) {
            int failure = 0;
            tile.got = reader_->ReadRowsAt(tile.in, tile.first, tile.rows, failure);
            // Only whole rows count as held: 250 bytes at 100 bytes a row are 2 rows.
            reads.Note(i, static_cast<std::int32_t>(tile.got / inRow_), tile.rows, failure);
            if (failure != 0) {
                ok = false;
                break;
            }
        } else {
            tile.got = reader_->ReadRows(tile.in, tile.rows);
            if (reader_->ReadError() != 0) return false;
        }
        if (!positional_) transform.InOrder(tile);
        if (!transform.Transform(tile) || Cancelled()) {
            ok = false;
            break;
        }
        writer_.WriteRows(tile.out, tile.rows);
        if (writer_.Failed()) {
            ok = false;
            break;
        }
        done += tile.rows;
    }
    // Positional reads are reported to the reader here, also when the loop stopped early. The rows
    // held are those before the first short tile plus the whole rows in it: tile 3 of 16-row tiles
    // holding 5 rows gives 53.
    if (positional_) {
        const std::int32_t held =
            reads.shortTile >= 0
                ? static_cast<std::int32_t>(reads.shortTile * shape_.tileRows) + reads.shortHeld
                : rows;
        reader_->EndRowsAt(rows, held, std::int64_t{rows} * static_cast<std::int64_t>(inRow_),
                           reads.shortTile >= 0 || reads.error != 0, reads.error);
    }
    return ok && (!reader_ || reader_->ReadError() == 0);
}

// Returns 1 when every tile was written and 0 when the pass stopped. The workers use the locals
// below by reference, so once a worker runs, no path may leave this method before it is joined.
int RowPass::RunOnThreads(std::int32_t rows, RowTransform& transform) {
    const unsigned workers = threads_;
    const unsigned slots = Slots();
    if (!Allocate(slots, workers)) return -1;
    const std::int32_t start = height_ - RowsLeft();
    // Without a reader the tiles are taken as with positional reads, reading nothing.
    const bool atOnce = positional_ || !reader_;
    const std::int32_t tileRows = shape_.tileRows;
    const std::int64_t tiles = (std::int64_t{rows} + tileRows - 1) / tileRows;
    const bool inPlace = !out_;
    const std::size_t inTile = static_cast<std::size_t>(tileRows) * inRow_;
    const std::size_t outTile = static_cast<std::size_t>(tileRows) * outRow_;
    auto rowsOf = [&](std::int64_t i) {
        const std::int64_t left = rows - i * tileRows;
        return static_cast<std::int32_t>(left < tileRows ? left : tileRows);
    };

    std::mutex lock;
    std::condition_variable room;                // threads wait for a free slot and for Begin
    std::condition_variable ready;               // the calling thread waits for the next tile
    std::mutex readTurn;                         // reads in order: one thread at a time
    std::vector<std::int64_t> holds(slots, -1);  // the tile each slot holds, transformed
    std::int64_t written = 0;                    // tiles written
    std::int64_t next = 0;                       // the next tile to take (stream reads)
    std::atomic<std::int64_t> nextAt{0};         // the same for positional reads
    bool begun = false;
    bool stop = false;
    bool readFailed = false;
    bool transformStopped = false;
    PositionalReads reads;

    auto halt = [&] {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        room.notify_all();
        ready.notify_all();
    };
    // Waits until tile i may go into its slot; false when the pass stops.
    auto awaitSlot = [&](std::int64_t i) {
        std::unique_lock<std::mutex> hold(lock);
        room.wait(hold, [&] { return stop || i - written < slots; });
        return !stop;
    };
    auto work = [&](unsigned k) {
        for (;;) {
            RowPassTile tile;
            tile.worker = k;
            std::int64_t i = 0;
            if (atOnce) {
                i = nextAt.fetch_add(1, std::memory_order_relaxed);
                if (i >= tiles || !awaitSlot(i)) return;
                if (CancelRequested()) return halt();
                tile.slot = static_cast<unsigned>(i % slots);
                tile.first = start + static_cast<std::int32_t>(i * tileRows);
                tile.rows = rowsOf(i);
                if (reader_) {
                    tile.in = in_.get() + (inPlace ? tile.slot : k) * inTile;
                    int failure = 0;
                    tile.got = reader_->ReadRowsAt(tile.in, tile.first, tile.rows, failure);
                    {
                        const std::lock_guard<std::mutex> hold(lock);
                        reads.Note(i, static_cast<std::int32_t>(tile.got / inRow_), tile.rows,
                                   failure);
                    }
                    if (failure != 0) return halt();
                }
            } else {
                // Held from taking the number to the end of InOrder, so that reads and InOrder
                // calls follow file order. Waiting for a slot meanwhile holds up nobody who could
                // go on: the other workers would get later tiles, and the calling thread never
                // takes this mutex.
                const std::lock_guard<std::mutex> turn(readTurn);
                i = next++;
                if (i >= tiles || !awaitSlot(i)) return;
                if (CancelRequested()) return halt();
                tile.slot = static_cast<unsigned>(i % slots);
                tile.first = start + static_cast<std::int32_t>(i * tileRows);
                tile.rows = rowsOf(i);
                tile.in = in_.get() + (inPlace ? tile.slot : k) * inTile;
                tile.got = reader_->ReadRows(tile.in, tile.rows);
                if (reader_->ReadError() != 0) {
                    {
                        const std::lock_guard<std::mutex> hold(lock);
                        readFailed = true;
                    }
                    return halt();
                }
                transform.InOrder(tile);
            }
            tile.out = inPlace ? tile.in : out_.get() + tile.slot * outTile;
            // A slot's first tile zeroes it.
            if (shape_.zeroed && !inPlace && i < slots) std::memset(tile.out, 0, outTile);
            {
                std::unique_lock<std::mutex> hold(lock);
                room.wait(hold, [&] { return stop || begun; });
                if (stop) return;
            }
            if (!transform.Transform(tile)) {
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    transformStopped = true;
                }
                return halt();
            }
            bool awaited = false;  // the tile the calling thread waits for
            {
                const std::lock_guard<std::mutex> hold(lock);
                // Marked only after Transform and under the lock, which lets the calling thread
                // see the finished bytes. A tile finished ahead of its turn needs no wake-up,
                // because the calling thread tests holds before it sleeps.
                holds[tile.slot] = i;
                awaited = i == written;
            }
            if (awaited) ready.notify_one();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (unsigned k = 0; k < workers; ++k) {
        try {
            threads.emplace_back(work, k);
        } catch (const std::system_error&) {
            break;  // the threads started take every tile
        }
    }
    // Must come before Begin: nothing has been read yet, and RunHere calls Begin itself when the
    // pass falls back to it.
    if (threads.empty()) return -1;
    // Needed on every way out from here: destroying a std::thread that is still joinable ends the
    // program.
    auto finish = [&] {
        halt();
        for (std::thread& thread : threads) thread.join();
    };
    try {
        transform.Begin();
    } catch (...) {
        finish();
        throw;
    }
    {
        const std::lock_guard<std::mutex> hold(lock);
        begun = true;
    }
    room.notify_all();

    bool ok = true;
    // Only this thread changes the count, so it may read it without the lock; it changes it under
    // the lock because the workers read it.
    while (written < tiles) {
        std::int64_t count = 0;
        {
            std::unique_lock<std::mutex> hold(lock);
            ready.wait(hold, [&] { return stop || holds[written % slots] == written; });
            if (holds[written % slots] != written) break;  // stopped
            // The transformed tiles that follow it, up to the end of the slots; with one
            // thread, one tile a write, so that the thread reads into the other slot as soon
            // as each tile is written.
            while (written + count < tiles && (written + count) % slots >= written % slots &&
                   holds[(written + count) % slots] == written + count &&
                   (workers > 1 || count == 0)) {
                // With 8 slots and tile 6 next, tiles 6 and 7 can go in one write, but tile 8 lies
                // in slot 0, back at the start of the buffer, and waits for the next round.
                ++count;
            }
        }
        // A cancel is noted here, on the thread that writes, before every write.
        if (Cancelled()) break;
        std::int32_t batchRows = 0;
        for (std::int64_t t = 0; t < count; ++t) batchRows += rowsOf(written + t);
        const auto slot = static_cast<std::size_t>(written % slots);
        writer_.WriteRows(inPlace ? in_.get() + slot * inTile : out_.get() + slot * outTile,
                          batchRows);
        const bool failed = writer_.Failed();
        {
            const std::lock_guard<std::mutex> hold(lock);
            // This frees the slots, so it must follow the write; any earlier, a worker could
            // overwrite rows still on their way out.
            written += count;
            if (failed) stop = true;
        }
        room.notify_all();
        if (failed) break;
    }
    finish();
    // A worker that sees a cancel request only halts the pass, so the writer may not have noted it
    // yet; it does so here.
    if (written < tiles) Cancelled();
    ok = written == tiles && !readFailed && !transformStopped;
    if (positional_) {
        const std::int32_t held =
            reads.shortTile >= 0
                ? static_cast<std::int32_t>(reads.shortTile * tileRows) + reads.shortHeld
                : rows;
        // Called after the join, when no thread can still be reading or changing what was
        // gathered.
        reader_->EndRowsAt(rows, held, std::int64_t{rows} * static_cast<std::int64_t>(inRow_),
                           reads.shortTile >= 0 || reads.error != 0, reads.error);
        ok = ok && reads.error == 0;
    }
    return ok && !writer_.Failed() ? 1 : 0;
}

}  // namespace vizir

// The runner of a grid's row tiles on threads, for loads and saves alike (the
// passes that stream from file to file, the rescales among them, run on
// RowPass, bmpfile/row_pass.h). Tiles
// move in batches of one tile per thread through a buffer of two halves:
//
// - reading (a load): the next batch is read, in file order, into one half
//   while the previous one is decoded from the other; each thread decodes
//   its own range of columns of the whole batch, so that it writes to a part
//   of the grid of its own (the first writes to a fresh grid fault its pages
//   in, and threads that fault pages of the same part wait for each other);
// - writing (a save): a batch is coded into one half, a tile per thread,
//   while the previous one is written from the other, in order.
//
// - reading each (a load from a source with positional reads): every thread
//   takes the next tile no thread has taken yet, reads it into a buffer of
//   its own and decodes it into the grid, so that neither the reads nor an
//   uneven count of tiles leave a thread waiting.
//
// Buffers are first touched by the threads that use them. Every task works
// on rows or columns of its own, so the result never depends on how many
// threads ran. Small images run on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "bmpfile/row_coders.h"
#include "bmpfile/tile_plan.h"
#include "image/nothrow_array.h"
#include "image/tile_tasks.h"

namespace vizir {

class TileRunner {
  public:
    // `pixels` is the image's width x height, which decides the threads.
    TileRunner(const TilePlan& plan, std::uint64_t pixels)
        : plan_(plan), threads_(TileThreads(plan.tiles, pixels)) {}

    // Reads tiles in order with read(buffer, wanted) -> the whole rows read
    // (stopping after a tile that came short) and decodes them with
    // decode(tile, firstColumn, endColumn). False when no buffer could be had.
    template <typename ReadTile, typename DecodeTile>
    bool Read(std::int32_t width, ReadTile read, DecodeTile decode);

    // Reads tile i with read(buffer, firstStoredRow, rows) -> the rows it
    // holds in full, and decodes those with decode(tile, 0, width). Tiles
    // after the first one that came short are not read. The rows held in
    // full before the first short tile, that tile's included; -1 when no
    // buffer could be had.
    template <typename ReadTile, typename DecodeTile>
    std::int32_t ReadEach(std::int32_t width, ReadTile read, DecodeTile decode);

    // Codes tiles with encode(tile) and hands them in order to
    // write(bytes, rows) -> false to stop. Buffers are zeroed once. False when
    // no buffer could be had.
    template <typename EncodeTile, typename WriteTile>
    bool Write(EncodeTile encode, WriteTile write);

  private:
    std::uint8_t* Tile(unsigned half, unsigned k) const {
        return buffer_.get() + (half * threads_ + k) * plan_.TileBytes();
    }
    RowTile At(unsigned half, unsigned k, std::int32_t top, std::int32_t rows) const {
        return RowTile{Tile(half, k), plan_.rowBytes, top, rows};
    }
    // `halves` tiles per thread; one tile on the calling thread when that
    // much cannot be had. The bytes are not set.
    bool Allocate(unsigned halves);

    TilePlan plan_;
    unsigned threads_;
    std::unique_ptr<std::uint8_t[]> buffer_;
};

inline bool TileRunner::Allocate(unsigned halves) {
    if (threads_ > 1) buffer_ = AllocateArray<std::uint8_t>(halves * threads_ * plan_.TileBytes());
    if (buffer_) return true;
    threads_ = 1;
    buffer_ = AllocateArray<std::uint8_t>(plan_.TileBytes());
    return buffer_ != nullptr;
}

template <typename ReadTile, typename DecodeTile>
std::int32_t TileRunner::ReadEach(std::int32_t width, ReadTile read, DecodeTile decode) {
    if (!Allocate(1)) return -1;
    const std::int64_t tiles = plan_.tiles;
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> shortTile{tiles};  // the first tile that came short
    std::int32_t shortHeld = 0;                  // the rows it held in full
    std::mutex shortLock;
    auto work = [&](unsigned k) {
        std::uint8_t* buffer = Tile(0, k);
        for (;;) {
            const std::int64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= tiles || i > shortTile.load(std::memory_order_relaxed)) return;
            const std::int32_t rows = plan_.Rows(i);
            const std::int32_t held =
                read(buffer, static_cast<std::int32_t>(i * plan_.tileRows), rows);
            if (held > 0) decode(RowTile{buffer, plan_.rowBytes, plan_.Top(i), held}, 0, width);
            if (held < rows) {
                const std::lock_guard<std::mutex> lock(shortLock);
                if (i < shortTile.load(std::memory_order_relaxed)) {
                    shortTile.store(i, std::memory_order_relaxed);
                    shortHeld = held;
                }
            }
        }
    };
    if (threads_ == 1) {
        work(0);
    } else {
        TileTasks tasks;
        tasks.Start(threads_, work);
        tasks.Wait();
    }
    const std::int64_t first = shortTile.load();
    if (first >= tiles) return plan_.height;
    return static_cast<std::int32_t>(first * plan_.tileRows) + shortHeld;
}

template <typename ReadTile, typename DecodeTile>
bool TileRunner::Read(std::int32_t width, ReadTile read, DecodeTile decode) {
    if (!Allocate(2)) return false;
    std::int32_t row = plan_.height - 1;  // the next image row to fill
    if (threads_ == 1) {
        while (row >= 0) {
            const std::int32_t wanted = plan_.tileRows < row + 1 ? plan_.tileRows : row + 1;
            const std::int32_t rows = read(Tile(0, 0), wanted);
            if (rows > 0) decode(At(0, 0, row, rows), 0, width);
            row -= rows;
            if (rows < wanted) break;
        }
        return true;
    }
    std::int32_t top[2][kMaxTileThreads] = {};
    std::int32_t count[2][kMaxTileThreads] = {};
    unsigned filled[2] = {0, 0};  // tiles read into each half
    bool reading = true;
    auto readBatch = [&](unsigned half) {
        filled[half] = 0;
        for (unsigned k = 0; k < threads_ && reading && row >= 0; ++k) {
            const std::int32_t wanted = plan_.tileRows < row + 1 ? plan_.tileRows : row + 1;
            const std::int32_t rows = read(Tile(half, k), wanted);
            reading = rows == wanted;
            if (rows == 0) break;
            top[half][k] = row;
            count[half][k] = rows;
            filled[half] = k + 1;
            row -= rows;
        }
    };
    unsigned half = 0;
    auto decodeColumns = [&](unsigned k) {
        const auto first = static_cast<std::int32_t>(std::int64_t{width} * k / threads_);
        const auto end = static_cast<std::int32_t>(std::int64_t{width} * (k + 1) / threads_);
        for (unsigned j = 0; j < filled[half]; ++j) {
            decode(At(half, j, top[half][j], count[half][j]), first, end);
        }
    };
    TileTasks tasks;
    readBatch(half);
    while (filled[half] > 0) {
        tasks.Start(threads_, decodeColumns);
        readBatch(half ^ 1u);
        tasks.Wait();
        half ^= 1u;
    }
    return true;
}

template <typename EncodeTile, typename WriteTile>
bool TileRunner::Write(EncodeTile encode, WriteTile write) {
    if (!Allocate(2)) return false;
    const std::int64_t tiles = plan_.tiles;
    // Each buffer is zeroed by the thread that codes into it, before its
    // first tile, so that its fill bytes stay 0.
    if (threads_ == 1) {
        std::memset(Tile(0, 0), 0, plan_.TileBytes());
        for (std::int64_t i = 0; i < tiles; ++i) {
            encode(At(0, 0, plan_.Top(i), plan_.Rows(i)));
            if (!write(Tile(0, 0), plan_.Rows(i))) break;
        }
        return true;
    }
    std::int64_t batch = 0;  // the first tile of the batch being coded
    unsigned half = 0;
    auto code = [&](unsigned k) {
        const std::int64_t i = batch + k;
        if (i >= tiles) return;
        if (batch < 2 * std::int64_t{threads_}) std::memset(Tile(half, k), 0, plan_.TileBytes());
        encode(At(half, k, plan_.Top(i), plan_.Rows(i)));
    };
    auto batchSize = [&](std::int64_t first) {
        return static_cast<unsigned>(tiles - first < threads_ ? tiles - first : threads_);
    };
    TileTasks tasks;
    tasks.Start(batchSize(batch), code);
    bool writing = true;
    while (batch < tiles) {
        tasks.Wait();
        const std::int64_t done = batch;
        const unsigned doneHalf = half;
        batch += threads_;
        half ^= 1u;
        if (batch < tiles) tasks.Start(batchSize(batch), code);
        for (unsigned k = 0; k < batchSize(done) && writing; ++k) {
            writing = write(Tile(doneHalf, k), plan_.Rows(done + k));
        }
        if (!writing) break;
    }
    tasks.Wait();
    return true;
}

}  // namespace vizir

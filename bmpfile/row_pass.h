// The engine of the file-to-file passes that stream rows: it reads tiles of
// stored rows from a BmpReader in file order, hands each tile to a row
// transform and writes the tiles, in order, through a BmpWriter (into the safe
// output file, bmpfile/output_file.h, or memory). The streamed highlight and
// the streamed conversion run on it, and so do the rescales, whose transform
// computes each tile's rows itself from what it reads on its own: a pass
// without a reader reads nothing.
//
// Threads: with one thread (small images) everything runs on the calling
// thread and no thread is started. Otherwise tile threads take the tiles one
// after another: each reads its tile - from the stream, one thread at a time
// and in order, or, where the pass asks for it and the reader allows it,
// positionally, all at once - then transforms it, while the calling thread
// writes the finished tiles in order, as many adjacent ones as are ready in
// one write. A tile goes into one of 2 x threads slots once the tile that
// was there before is written, so reads run ahead of the writes by at most
// that many tiles.
//
// The engine owns the outcome: a read that fails stops the pass as a failed
// read (it is never taken for the end of the data), a write that fails stops
// it as a failed write, a transform that returns false stops it as the
// transform's own failure, and a cancel request (RequestCancel,
// bmpfile/save_controls.h), looked for before every write, stops it as a
// write that was cancelled, so that the output file fails with
// SaveError::Cancelled. Data that ends early is no failure: the reader counts
// the rows it held, and the transform is given the bytes each read gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vizir {

class BmpReader;
class BmpWriter;

// One tile on its way through the pass.
struct RowPassTile {
    std::int32_t first = 0;  // the stored row (0: the file's first) of its first row
    std::int32_t rows = 0;
    std::uint8_t* in = nullptr;   // the rows as read, rows x the input's rowBytes (no reader: null)
    std::size_t got = 0;          // the bytes the read gave: fewer when the data ended
    std::uint8_t* out = nullptr;  // the rows to write; `in` itself for a pass in place
    unsigned worker = 0;          // the thread at work on it, 0 .. Threads() - 1
    unsigned slot = 0;            // its slot, 0 .. Slots() - 1, free again once it is written
};

class RowTransform {
  public:
    RowTransform() = default;
    RowTransform(const RowTransform&) = delete;
    RowTransform& operator=(const RowTransform&) = delete;

    // On the calling thread, before the first tile is transformed and while
    // the first tiles may already be read. It may throw (std::bad_alloc): the
    // pass then stops its threads and lets the exception through.
    virtual void Begin() {}
    // Right after the read of each tile, in file order, one tile at a time;
    // it need not wait for Begin. Work that depends on the rows before the
    // tile goes here. Not called on a pass that reads positionally.
    virtual void InOrder(RowPassTile& /*tile*/) {}
    // The tile's output rows from its input rows, on the tile threads, for
    // several tiles at once; every byte of `out` is set here or in InOrder
    // (or zeroed, with RowPassShape::zeroed). False stops the pass: nothing
    // more is written.
    virtual bool Transform(RowPassTile& tile) = 0;

  protected:
    ~RowTransform() = default;
};

struct RowPassShape {
    std::int32_t width = 0;  // pixels of a row, which with the height decides the threads
    std::int32_t tileRows = 1;
    // The bytes of an output row; 0: the output rows are the input rows,
    // transformed in place.
    std::int32_t outRowBytes = 0;
    // Read positionally where the reader allows it and more than one thread
    // runs: the whole pass is then one Run, and InOrder is never called. A
    // stream is read in order otherwise.
    bool positional = false;
    // At most this many tile threads (a transform done InOrder gains nothing
    // from more than one: its reads and work then overlap the writes); 0:
    // none, the calling thread does everything.
    unsigned maxThreads = 8;
    // The output rows are zeroed once, by the thread that first fills them,
    // for a transform that leaves fill bytes alone.
    bool zeroed = false;
};

class RowPass {
  public:
    // On a reader whose preamble has been read and a writer whose headers and
    // preamble are written.
    RowPass(BmpReader& reader, BmpWriter& writer, const RowPassShape& shape);
    // A pass of `height` rows of shape.outRowBytes (> 0) bytes that reads
    // nothing: the transform computes every row.
    RowPass(BmpWriter& writer, std::int32_t height, const RowPassShape& shape);
    ~RowPass();
    RowPass(const RowPass&) = delete;
    RowPass& operator=(const RowPass&) = delete;

    // The tile threads a Run may start (1: none, the calling thread alone)
    // and the slots of the tiles, both known from construction on.
    unsigned Threads() const { return threads_; }
    unsigned Slots() const { return threaded_ ? 2 * threads_ : 1; }

    // Streams the next `rows` stored rows (at most the rows left) through
    // `transform` into the writer. True when every tile was written; false
    // when a read failed (the reader's ReadError()), a write failed or a
    // cancel was requested (the writer's Failed()), the transform stopped
    // the pass, or no memory could be had for one tile (OutOfMemory()).
    // Nothing more is read or written after a false.
    bool Run(std::int32_t rows, RowTransform& transform);
    bool OutOfMemory() const { return outOfMemory_; }

  private:
    void Plan(std::int32_t height);
    std::int32_t RowsLeft() const;
    bool RunHere(std::int32_t rows, RowTransform& transform);
    // -1 when no thread could be started and nothing was read.
    int RunOnThreads(std::int32_t rows, RowTransform& transform);
    // Whether a cancel was requested; the writer then fails as cancelled.
    bool Cancelled();
    bool Allocate(unsigned slots, unsigned workers);

    BmpReader* reader_ = nullptr;  // none: the transform computes the rows
    BmpWriter& writer_;
    std::int32_t height_ = 0;
    std::int32_t produced_ = 0;  // without a reader: the rows run so far
    RowPassShape shape_;
    std::size_t inRow_ = 0;
    std::size_t outRow_ = 0;
    unsigned threads_ = 1;   // tile threads
    bool threaded_ = false;  // false: the calling thread alone
    bool positional_ = false;
    bool failed_ = false;
    bool outOfMemory_ = false;
    unsigned slots_ = 0;                   // the slots the buffers hold
    std::unique_ptr<std::uint8_t[]> in_;   // a tile per slot, or per thread when not in place
    std::unique_ptr<std::uint8_t[]> out_;  // a tile per slot when not in place
};

}  // namespace vizir

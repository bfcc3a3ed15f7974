// Exact nearest-colour search that looks at only a few palette entries.
//
// The colour cube is cut into 32 x 32 x 32 cells of about 8 values a side:
// the cuts of each channel are 8 apart, shifted so that most of them fall
// where the entries' values in that channel leave the nearest one for the
// next (for the standard palettes, every cut), which leaves more cells with
// one answer for the whole of them. Each
// cell lists, in ascending index order, the entries that can be the answer
// for some colour in it. An entry is left out of a cell when another entry
// beats it everywhere in the cell: either the other entry is nearer at every
// colour of the cell, or it is never farther and has the lower index. Since
// the answer for a colour is never beaten there, it is always listed, and
// scanning a list with the strict comparison of the linear search gives the
// linear search's answer, the lowest index among the entries at the smallest
// squared distance, for every colour. Most cells list one or two entries.
//
// Most searches do not even scan: a table over the cells holds the answer
// of every cell that lists one entry, and for a cell that lists more, a
// block of eight answers for the eighths of it (4 x 4 x 4 colours), each
// decided the same way, by an entry that beats every other listed one
// everywhere in that eighth. Only the colours of eighths that no entry wins
// whole scan the cell's list.
//
// The lists are built by halving the cube five times, each half keeping only
// the entries that survive in its parent, so that building costs little even
// for 256 entries. The object is not changed by searches and can serve any
// number of threads at once.
#pragma once

#include <cstdint>
#include <memory>

#include "image/bgra_pixel.h"

namespace vizir {

class PaletteCells {
  public:
    // `entries` holds `count` palette entries (at most 256); they are copied.
    // Null stands for entries that are all White.
    // When memory for the cells cannot be had, every search scans all entries,
    // with the same results.
    // With `buildCells` false no cells are built and every search scans all entries: cheaper
    // for palettes of a few entries or images of a few pixels, with the same results.
    // The cells are built on up to `threads` threads (at most 8), with the same result.
    PaletteCells(const BgraPixel* entries, std::int32_t count, bool buildCells = true,
                 unsigned threads = 1);

    std::uint8_t Nearest(BgraPixel pixel) const {
        if (!cells_) return Scan(all_, static_cast<std::uint32_t>(count_), pixel);
        return Lookup(place_, answers_.get(), eighths_.get(), cells_.get(), entries_.get(),
                      pixel.red, pixel.green, pixel.blue);
    }

    // Nearest() of pixels[0..count-1] into out[0..count-1].
    void NearestOfRun(const BgraPixel* pixels, std::int32_t count, std::uint8_t* out) const;

    // Nearest() of `count` colours stored as blue, green, red bytes every
    // `step` bytes from `bytes` (3: a 24-bit row, 4: a 32-bit row) into
    // out[0..count-1].
    void NearestOfStored(const std::uint8_t* bytes, std::int32_t step, std::int32_t count,
                         std::uint8_t* out) const;

    // Whether the cells were built; without them every search scans all entries.
    bool HasCells() const { return cells_ != nullptr; }

    // Entries listed for the cell holding `pixel`: for tests and measurements.
    std::int32_t CandidatesFor(BgraPixel pixel) const;

    // An entry as the search holds it: for the builder's helpers.
    struct Entry {
        std::int16_t red;
        std::int16_t green;
        std::int16_t blue;
        std::uint8_t index;
    };

  private:
    static constexpr int kShift = 3;  // a cell is about 8 values wide
    static constexpr int kSideBits = 8 - kShift;
    static constexpr int kSide = 1 << kSideBits;
    static constexpr int kCells = 1 << (3 * kSideBits);

    // A cell that lists one or two entries holds them packed as red | green
    // << 8 | blue << 16 | index << 24, the lower index first (a single entry
    // twice). A longer list is marked by a first index above the second:
    // `first` is 0xFF000000 | the length and `second` the list's offset in
    // entries_, which stays below 2^24.
    struct Cell {
        std::uint32_t first;
        std::uint32_t second;
    };

    // The answers of a cell or of an eighth: below 256 the index that wins
    // all of it; in the cell table, from 256 on, 256 + the number of its
    // block of eighths; in a block, kScan: the colour scans the cell's list.
    static constexpr std::uint16_t kScan = 0xFFFF;

    // Where a channel's values fall: place_[c][v] is the cell coordinate of
    // value v of channel c (0 red, 1 green, 2 blue), shifted to its place in
    // the cell's number, | (1 << (18 - c)) when v lies in the upper half of
    // its cell; the three OR'ed give the cell in bits 0-14 and the eighth in
    // bits 16-18.
    using Places = std::uint32_t[3][256];

    std::uint32_t CellOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue) const {
        return (place_[0][red] | place_[1][green] | place_[2][blue]) & 0xFFFFu;
    }

    static std::uint8_t Lookup(const Places& place, const std::uint16_t* answers,
                               const std::uint16_t* eighths, const Cell* cells,
                               const Entry* entries, std::uint32_t red, std::uint32_t green,
                               std::uint32_t blue) {
        const std::uint32_t where = place[0][red] | place[1][green] | place[2][blue];
        const std::uint32_t at = where & 0xFFFFu;
        const std::uint32_t answer = answers[at];
        if (answer < 256) return static_cast<std::uint8_t>(answer);
        const std::uint32_t part = eighths[8 * (answer - 256) + (where >> 16)];
        if (part < 256) return static_cast<std::uint8_t>(part);
        return InCell(cells[at], entries,
                      BgraPixel{static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                                static_cast<std::uint8_t>(red), 0});
    }

    static std::uint8_t InCell(const Cell cell, const Entry* entries, BgraPixel pixel) {
        if ((cell.first >> 24) > (cell.second >> 24)) {
            return Scan(entries + cell.second, cell.first & 0xFFFFu, pixel);
        }
        // One or two entries: the second wins only when strictly nearer.
        return Distance(cell.second, pixel) < Distance(cell.first, pixel)
                   ? static_cast<std::uint8_t>(cell.second >> 24)
                   : static_cast<std::uint8_t>(cell.first >> 24);
    }

    static std::int32_t Distance(std::uint32_t packed, BgraPixel pixel) {
        const std::int32_t dr = static_cast<std::int32_t>(packed & 0xFFu) - pixel.red;
        const std::int32_t dg = static_cast<std::int32_t>(packed >> 8 & 0xFFu) - pixel.green;
        const std::int32_t db = static_cast<std::int32_t>(packed >> 16 & 0xFFu) - pixel.blue;
        return dr * dr + dg * dg + db * db;
    }

    // The linear search over `count` entries in ascending index order.
    static std::uint8_t Scan(const Entry* e, std::uint32_t count, BgraPixel pixel) {
        std::int32_t best = 999999;
        std::uint8_t result = 0;
        for (const Entry* end = e + count; e != end; ++e) {
            const std::int32_t dr = e->red - pixel.red;
            const std::int32_t dg = e->green - pixel.green;
            const std::int32_t db = e->blue - pixel.blue;
            const std::int32_t d = dr * dr + dg * dg + db * db;
            if (d < best) {
                best = d;
                result = e->index;
            }
        }
        return result;
    }

    // The lists longer than two and the blocks of eighths of a part of the
    // cube, as it is built.
    struct Lists {
        std::unique_ptr<Entry[]> entries;
        std::uint32_t size = 0;
        std::uint32_t capacity = 0;
        std::unique_ptr<std::uint16_t[]> eighths;
        std::uint32_t blocks = 0;
        std::uint32_t blockCapacity = 0;
        bool failed = false;  // memory ran out
        // False when memory ran out.
        bool Append(const Entry& entry);
        bool AppendBlock(const std::uint16_t* answers);
    };

    // Chooses the cuts and fills place_.
    void Place();
    // Fills cells_, answers_, entries_ and eighths_; false when memory ran out.
    bool Build(unsigned threads);
    // The values of the box of `side` cells a side from cell (red, green, blue).
    void Box(std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t side,
             std::int32_t* lo, std::int32_t* hi) const;
    // `red`, `green`, `blue`: cell coordinates; `side`: cells a side.
    void Split(const Entry* candidates, std::int32_t count, std::int32_t red, std::int32_t green,
               std::int32_t blue, std::int32_t side, Lists& lists);

    Entry all_[256];
    std::int32_t count_;
    std::int32_t cuts_[3][kSide + 1] = {};  // per channel: where each cell starts; 256 last
    Places place_ = {};
    std::unique_ptr<Cell[]> cells_;             // null when the cells could not be built
    std::unique_ptr<Entry[]> entries_;          // the lists longer than two, one after another
    std::unique_ptr<std::uint16_t[]> answers_;  // one per cell
    std::unique_ptr<std::uint16_t[]> eighths_;  // blocks of eight answers, one after another
};

}  // namespace vizir

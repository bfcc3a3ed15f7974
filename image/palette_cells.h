// Exact nearest-colour search that looks at only a few palette entries.
//
// The colour cube is cut into 32 x 32 x 32 cells of 8 values a side. Each
// cell lists, in ascending index order, the entries that can be the answer
// for some colour in it. An entry is left out of a cell when another entry
// beats it everywhere in the cell: either the other entry is nearer at every
// colour of the cell, or it is never farther and has the lower index. Since
// the answer for a colour is never beaten there, it is always listed, and
// scanning a list with the strict comparison of the linear search gives the
// linear search's answer, the lowest index among the entries at the smallest
// squared distance, for every colour. Most cells list one or two entries.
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
    PaletteCells(const BgraPixel* entries, std::int32_t count, bool buildCells = true);

    std::uint8_t Nearest(BgraPixel pixel) const {
        if (!cells_) return Scan(all_, static_cast<std::uint32_t>(count_), pixel);
        return InCells(cells_.get(), entries_.get(), pixel);
    }

    // Nearest() of pixels[0..count-1] into out[0..count-1].
    void NearestOfRun(const BgraPixel* pixels, std::int32_t count, std::uint8_t* out) const {
        // The tables are held in locals, which the stores through `out` (a
        // character type, which may alias anything) cannot change.
        const Cell* cells = cells_.get();
        const Entry* entries = entries_.get();
        if (!cells) {
            for (std::int32_t i = 0; i < count; ++i) {
                out[i] = Scan(all_, static_cast<std::uint32_t>(count_), pixels[i]);
            }
            return;
        }
        for (std::int32_t i = 0; i < count; ++i) out[i] = InCells(cells, entries, pixels[i]);
    }

    // Whether the cells were built; without them every search scans all entries.
    bool HasCells() const { return cells_ != nullptr; }

    // Entries listed for the cell holding `pixel`: for tests and measurements.
    std::int32_t CandidatesFor(BgraPixel pixel) const;

  private:
    struct Entry {
        std::int16_t red;
        std::int16_t green;
        std::int16_t blue;
        std::uint8_t index;
    };
    static constexpr int kShift = 3;  // a cell is 8 values wide
    static constexpr int kSideBits = 8 - kShift;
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

    static std::uint8_t InCells(const Cell* cells, const Entry* entries, BgraPixel pixel) {
        const Cell cell = cells[(std::uint32_t{pixel.red} >> kShift << 2 * kSideBits) |
                                (std::uint32_t{pixel.green} >> kShift << kSideBits) |
                                (std::uint32_t{pixel.blue} >> kShift)];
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

    void Split(const Entry* candidates, std::int32_t count, std::int32_t red, std::int32_t green,
               std::int32_t blue, std::int32_t side);

    // False when memory ran out.
    bool Append(const Entry& entry);

    Entry all_[256];
    std::int32_t count_;
    std::unique_ptr<Cell[]> cells_;     // null when the cells could not be built
    std::unique_ptr<Entry[]> entries_;  // the lists longer than two, one after another
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
    bool failed_ = false;
};

}  // namespace vizir

#include "image/palette_cells.h"

#include <algorithm>

#include "image/nothrow_array.h"

namespace vizir {
namespace {

// Squared distance from `value` to the nearest and to the farthest point of
// lo..hi.
std::int32_t Near(std::int32_t value, std::int32_t lo, std::int32_t hi) {
    const std::int32_t d = value < lo ? lo - value : (value > hi ? value - hi : 0);
    return d * d;
}

std::int32_t Far(std::int32_t value, std::int32_t lo, std::int32_t hi) {
    const std::int32_t a = value > lo ? value - lo : lo - value;
    const std::int32_t b = value > hi ? value - hi : hi - value;
    const std::int32_t d = a > b ? a : b;
    return d * d;
}

// The largest value over lo..hi of (a - v)^2 - (b - v)^2, which is linear in
// v and so largest at one end.
std::int32_t LargestGain(std::int32_t a, std::int32_t b, std::int32_t lo, std::int32_t hi) {
    const std::int32_t atLo = (a - lo) * (a - lo) - (b - lo) * (b - lo);
    const std::int32_t atHi = (a - hi) * (a - hi) - (b - hi) * (b - hi);
    return atLo > atHi ? atLo : atHi;
}

}  // namespace

PaletteCells::PaletteCells(const BgraPixel* entries, std::int32_t count, bool buildCells)
    : all_{}, count_(count < 0 ? 0 : (count > 256 ? 256 : count)) {
    // With no entries every cell lists none, and every colour maps to index
    // 0, as in the linear search.
    for (std::int32_t i = 0; i < count_; ++i) {
        const BgraPixel e = entries ? entries[i] : White;
        all_[i] = Entry{e.red, e.green, e.blue, static_cast<std::uint8_t>(i)};
    }
    if (!buildCells) return;
    Place();
    std::unique_ptr<Cell[]> cells = AllocateZeroedArray<Cell>(kCells);
    capacity_ = kCells / 4;
    entries_ = AllocateArray<Entry>(capacity_);
    answers_ = AllocateArray<std::uint16_t>(kCells);
    blockCapacity_ = kCells / 16;
    eighths_ = AllocateArray<std::uint16_t>(8 * std::uint64_t{blockCapacity_});
    if (!cells || !entries_ || !answers_ || !eighths_) {
        entries_.reset();
        answers_.reset();
        eighths_.reset();
        return;
    }
    cells_ = std::move(cells);
    Split(all_, count_, 0, 0, 0, kSide);
    if (failed_) {
        cells_.reset();
        entries_.reset();
        answers_.reset();
        eighths_.reset();
    }
}

void PaletteCells::NearestOfRun(const BgraPixel* pixels, std::int32_t count,
                                std::uint8_t* out) const {
    // The tables are held in locals, which the stores through `out` (a
    // character type, which may alias anything) cannot change.
    const Cell* cells = cells_.get();
    const Entry* entries = entries_.get();
    const std::uint16_t* answers = answers_.get();
    const std::uint16_t* eighths = eighths_.get();
    if (!cells) {
        for (std::int32_t i = 0; i < count; ++i) {
            out[i] = Scan(all_, static_cast<std::uint32_t>(count_), pixels[i]);
        }
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const BgraPixel p = pixels[i];
        out[i] = Lookup(place_, answers, eighths, cells, entries, p.red, p.green, p.blue);
    }
}

void PaletteCells::NearestOfStored(const std::uint8_t* bytes, std::int32_t step, std::int32_t count,
                                   std::uint8_t* out) const {
    const Cell* cells = cells_.get();
    const Entry* entries = entries_.get();
    const std::uint16_t* answers = answers_.get();
    const std::uint16_t* eighths = eighths_.get();
    const auto stride = static_cast<std::size_t>(step);
    if (!cells) {
        for (std::int32_t i = 0; i < count; ++i, bytes += stride) {
            out[i] = Scan(all_, static_cast<std::uint32_t>(count_),
                          BgraPixel{bytes[0], bytes[1], bytes[2], 0});
        }
        return;
    }
    for (std::int32_t i = 0; i < count; ++i, bytes += stride) {
        out[i] = Lookup(place_, answers, eighths, cells, entries, bytes[2], bytes[1], bytes[0]);
    }
}

bool PaletteCells::AppendBlock(const std::uint16_t* eighths) {
    if (blocks_ == blockCapacity_) {
        std::unique_ptr<std::uint16_t[]> larger =
            AllocateArray<std::uint16_t>(16 * std::uint64_t{blockCapacity_});
        if (!larger) return false;
        std::copy(eighths_.get(), eighths_.get() + 8 * std::size_t{blocks_}, larger.get());
        eighths_ = std::move(larger);
        blockCapacity_ *= 2;
    }
    std::copy(eighths, eighths + 8, eighths_.get() + 8 * std::size_t{blocks_});
    ++blocks_;
    return true;
}

bool PaletteCells::Append(const Entry& entry) {
    if (size_ == capacity_) {
        std::unique_ptr<Entry[]> larger = AllocateArray<Entry>(std::uint64_t{capacity_} * 2);
        if (!larger) return false;
        std::copy(entries_.get(), entries_.get() + size_, larger.get());
        entries_ = std::move(larger);
        capacity_ *= 2;
    }
    entries_[size_++] = entry;
    return true;
}

void PaletteCells::Place() {
    for (int c = 0; c < 3; ++c) {
        // The values of the channel, and where a value stops being nearest to
        // one of them and becomes nearest to the next (ties taken by the
        // lower value, as they usually are): a cut there, or 8, 16, ... away.
        bool present[256] = {};
        for (std::int32_t i = 0; i < count_; ++i) {
            present[c == 0 ? all_[i].red : (c == 1 ? all_[i].green : all_[i].blue)] = true;
        }
        std::int32_t votes[8] = {};
        for (std::int32_t v = 0, previous = -1; v < 256; ++v) {
            if (!present[v]) continue;
            if (previous >= 0) ++votes[((previous + v) / 2 + 1) % 8];
            previous = v;
        }
        std::int32_t shift = 0;
        for (std::int32_t r = 1; r < 8; ++r) {
            if (votes[r] > votes[shift]) shift = r;
        }
        std::int32_t* cuts = cuts_[c];
        cuts[0] = 0;
        for (std::int32_t k = 1; k < kSide; ++k) cuts[k] = 8 * k + shift;
        cuts[kSide] = 256;
        const int at = 2 * kSideBits - c * kSideBits;  // red highest
        for (std::int32_t k = 0; k < kSide; ++k) {
            const std::int32_t middle = (cuts[k] + cuts[k + 1]) / 2;
            for (std::int32_t v = cuts[k]; v < cuts[k + 1]; ++v) {
                place_[c][v] =
                    static_cast<std::uint32_t>(k) << at | (v >= middle ? 1u << (18 - c) : 0u);
            }
        }
    }
}

// Keeps the candidates of the box of `side` cells a side from the cell
// (red, green, blue) that no other candidate beats everywhere in it, then
// splits the box into eight halves, down to single cells.
void PaletteCells::Split(const Entry* candidates, std::int32_t count, std::int32_t red,
                         std::int32_t green, std::int32_t blue, std::int32_t side) {
    const std::int32_t lo[3] = {cuts_[0][red], cuts_[1][green], cuts_[2][blue]};
    const std::int32_t hi[3] = {cuts_[0][red + side] - 1, cuts_[1][green + side] - 1,
                                cuts_[2][blue + side] - 1};
    auto channel = [](const Entry& e, int c) {
        return c == 0 ? e.red : (c == 1 ? e.green : e.blue);
    };

    // Whether `j` beats `i` everywhere in the box from `from` to `to`.
    auto beats = [&](const Entry& j, const Entry& i, const std::int32_t* from,
                     const std::int32_t* to) {
        std::int32_t gain = 0;
        for (int c = 0; c < 3; ++c)
            gain += LargestGain(channel(j, c), channel(i, c), from[c], to[c]);
        return gain < 0 || (gain == 0 && j.index < i.index);
    };

    // An entry whose smallest distance to the box exceeds the largest distance
    // of some entry is nearer nowhere in it.
    std::int32_t nearest[256];
    std::int32_t bound = 999999;
    std::int32_t closest = 0;  // the candidate of that smallest largest distance
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t near = 0;
        std::int32_t far = 0;
        for (int c = 0; c < 3; ++c) {
            near += Near(channel(candidates[i], c), lo[c], hi[c]);
            far += Far(channel(candidates[i], c), lo[c], hi[c]);
        }
        nearest[i] = near;
        if (far < bound) {
            bound = far;
            closest = i;
        }
    }
    // Nor is one that the entry of that bound beats everywhere in it.
    Entry kept[256];
    std::int32_t keptCount = 0;
    std::int32_t first = 0;  // where the closest one is kept
    for (std::int32_t i = 0; i < count; ++i) {
        if (i == closest) {
            first = keptCount;
            kept[keptCount++] = candidates[i];
        } else if (nearest[i] <= bound && !beats(candidates[closest], candidates[i], lo, hi)) {
            kept[keptCount++] = candidates[i];
        }
    }

    if (side > 1) {
        const std::int32_t half = side / 2;
        for (int k = 0; k < 8; ++k) {
            Split(kept, keptCount, red + (k >> 2) * half, green + (k >> 1 & 1) * half,
                  blue + (k & 1) * half, half);
        }
        return;
    }

    // A cell: entry i is dropped when some entry j is never farther than i
    // anywhere in the cell and either is always nearer or has the lower index.
    // The difference of the two squared distances is a sum of one linear term
    // per channel, so its largest value over the cell is found channel by channel.
    if (failed_) return;
    Entry listed[256];
    std::int32_t listedCount = 0;
    for (std::int32_t i = 0; i < keptCount; ++i) {
        // None is beaten by the closest one, which was tried already.
        bool beaten = false;
        for (std::int32_t j = 0; j < keptCount && !beaten; ++j) {
            if (j != i && j != first) beaten = beats(kept[j], kept[i], lo, hi);
        }
        if (!beaten) listed[listedCount++] = kept[i];
    }
    const std::uint32_t at = static_cast<std::uint32_t>(red) << 2 * kSideBits |
                             static_cast<std::uint32_t>(green) << kSideBits |
                             static_cast<std::uint32_t>(blue);

    // The answer table: the one listed entry, or per eighth the listed entry
    // that beats all the others there.
    if (listedCount <= 1) {
        answers_[at] = listedCount == 0 ? 0 : listed[0].index;
    } else {
        // The halves of each channel as place_ tells them apart.
        std::int32_t middle[3];
        for (int c = 0; c < 3; ++c) middle[c] = (lo[c] + hi[c] + 1) / 2;
        std::uint16_t eighths[8];
        for (int k = 0; k < 8; ++k) {
            std::int32_t from[3];
            std::int32_t to[3];
            for (int c = 0; c < 3; ++c) {
                const bool upper = (k >> (2 - c) & 1) != 0;
                from[c] = upper ? middle[c] : lo[c];
                to[c] = upper ? hi[c] : middle[c] - 1;
            }
            eighths[k] = kScan;
            for (std::int32_t j = 0; j < listedCount && eighths[k] == kScan; ++j) {
                bool wins = true;
                for (std::int32_t i = 0; i < listedCount && wins; ++i) {
                    if (i != j) wins = beats(listed[j], listed[i], from, to);
                }
                if (wins) eighths[k] = listed[j].index;
            }
        }
        if (!AppendBlock(eighths)) {
            failed_ = true;
            return;
        }
        answers_[at] = static_cast<std::uint16_t>(256 + blocks_ - 1);
    }
    auto pack = [](const Entry& e) {
        return static_cast<std::uint32_t>(e.red) | static_cast<std::uint32_t>(e.green) << 8 |
               static_cast<std::uint32_t>(e.blue) << 16 | std::uint32_t{e.index} << 24;
    };
    if (listedCount == 0) {
        cells_[at] = Cell{0, 0};  // no entries at all: index 0
    } else if (listedCount <= 2) {
        cells_[at] = Cell{pack(listed[0]), pack(listed[listedCount - 1])};
    } else {
        cells_[at] = Cell{0xFF000000u | static_cast<std::uint32_t>(listedCount), size_};
        for (std::int32_t i = 0; i < listedCount; ++i) {
            if (!Append(listed[i])) {
                failed_ = true;
                return;
            }
        }
    }
}

std::int32_t PaletteCells::CandidatesFor(BgraPixel pixel) const {
    if (!cells_) return count_;
    const Cell cell = cells_[CellOf(pixel.red, pixel.green, pixel.blue)];
    if ((cell.first >> 24) > (cell.second >> 24))
        return static_cast<std::int32_t>(cell.first & 0xFFFFu);
    if (count_ == 0) return 0;
    return cell.first == cell.second ? 1 : 2;
}

}  // namespace vizir

#include "image/palette_cells.h"

#include <algorithm>

#include "image/nothrow_array.h"
#include "image/tile_tasks.h"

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

std::int32_t Channel(const PaletteCells::Entry& e, int c) {
    return c == 0 ? e.red : (c == 1 ? e.green : e.blue);
}

// Whether `j` beats `i` everywhere in the box from `from` to `to`.
bool Beats(const PaletteCells::Entry& j, const PaletteCells::Entry& i, const std::int32_t* from,
           const std::int32_t* to) {
    std::int32_t gain = 0;
    for (int c = 0; c < 3; ++c) gain += LargestGain(Channel(j, c), Channel(i, c), from[c], to[c]);
    return gain < 0 || (gain == 0 && j.index < i.index);
}

// The candidates that no other candidate beats everywhere in the box from
// `lo` to `hi`, found cheaply (not all of those beaten are dropped), into
// `kept`; their number. `first` gets where the closest candidate is kept,
// the one of the smallest largest distance to the box.
std::int32_t Keep(const PaletteCells::Entry* candidates, std::int32_t count, const std::int32_t* lo,
                  const std::int32_t* hi, PaletteCells::Entry* kept, std::int32_t& first) {
    // An entry whose smallest distance to the box exceeds the largest distance
    // of some entry is nearer nowhere in it.
    std::int32_t nearest[256];
    std::int32_t bound = 999999;
    std::int32_t closest = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t near = 0;
        std::int32_t far = 0;
        for (int c = 0; c < 3; ++c) {
            near += Near(Channel(candidates[i], c), lo[c], hi[c]);
            far += Far(Channel(candidates[i], c), lo[c], hi[c]);
        }
        nearest[i] = near;
        if (far < bound) {
            bound = far;
            closest = i;
        }
    }
    // Nor is one that the entry of that bound beats everywhere in it.
    std::int32_t keptCount = 0;
    first = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        if (i == closest) {
            first = keptCount;
            kept[keptCount++] = candidates[i];
        } else if (nearest[i] <= bound && !Beats(candidates[closest], candidates[i], lo, hi)) {
            kept[keptCount++] = candidates[i];
        }
    }
    return keptCount;
}

}  // namespace

PaletteCells::PaletteCells(const BgraPixel* entries, std::int32_t count, bool buildCells,
                           unsigned threads)
    : all_{}, count_(count < 0 ? 0 : (count > 256 ? 256 : count)) {
    // With no entries every cell lists none, and every colour maps to index
    // 0, as in the linear search.
    for (std::int32_t i = 0; i < count_; ++i) {
        const BgraPixel e = entries ? entries[i] : White;
        all_[i] = Entry{e.red, e.green, e.blue, static_cast<std::uint8_t>(i)};
    }
    if (!buildCells) return;
    Place();
    cells_ = AllocateZeroedArray<Cell>(kCells);
    answers_ = AllocateArray<std::uint16_t>(kCells);
    if (!cells_ || !answers_ || !Build(threads)) {
        cells_.reset();
        answers_.reset();
    }
}

bool PaletteCells::Build(unsigned threads) {
    // The whole cube keeps what it keeps, and its eight halves are split on
    // threads of their own, each into lists of its own, joined after.
    std::int32_t lo[3];
    std::int32_t hi[3];
    Box(0, 0, 0, kSide, lo, hi);
    Entry kept[256];
    std::int32_t first = 0;
    const std::int32_t keptCount = Keep(all_, count_, lo, hi, kept, first);
    constexpr std::int32_t kHalf = kSide / 2;
    Lists parts[8];
    auto split = [&](unsigned k) {
        for (unsigned part = k; part < 8; part += threads) {
            Split(kept, keptCount, static_cast<std::int32_t>(part >> 2) * kHalf,
                  static_cast<std::int32_t>(part >> 1 & 1) * kHalf,
                  static_cast<std::int32_t>(part & 1) * kHalf, kHalf, parts[part]);
        }
    };
    if (threads > 8) threads = 8;
    if (threads > 1) {
        TileTasks tasks;
        tasks.Start(threads, split);
        tasks.Wait();
    } else {
        threads = 1;
        split(0);
    }

    std::uint64_t entries = 0;
    std::uint64_t blocks = 0;
    for (const Lists& part : parts) {
        if (part.failed) return false;
        entries += part.size;
        blocks += part.blocks;
    }
    entries_ = AllocateArray<Entry>(entries > 0 ? entries : 1);
    eighths_ = AllocateArray<std::uint16_t>(8 * (blocks > 0 ? blocks : 1));
    if (!entries_ || !eighths_) return false;
    std::uint32_t entryBase = 0;
    std::uint32_t blockBase = 0;
    for (unsigned part = 0; part < 8; ++part) {
        const Lists& lists = parts[part];
        if (lists.size > 0)
            std::copy(lists.entries.get(), lists.entries.get() + lists.size,
                      entries_.get() + entryBase);
        if (lists.blocks > 0)
            std::copy(lists.eighths.get(), lists.eighths.get() + 8 * std::size_t{lists.blocks},
                      eighths_.get() + 8 * std::size_t{blockBase});
        // The part's cells point into its own lists: moved by where those now start.
        const std::uint32_t red = (part >> 2) * kHalf;
        const std::uint32_t green = (part >> 1 & 1) * kHalf;
        const std::uint32_t blue = (part & 1) * kHalf;
        for (std::uint32_t r = red; r < red + kHalf; ++r) {
            for (std::uint32_t g = green; g < green + kHalf; ++g) {
                for (std::uint32_t b = blue; b < blue + kHalf; ++b) {
                    const std::uint32_t at = r << 2 * kSideBits | g << kSideBits | b;
                    Cell& cell = cells_[at];
                    if ((cell.first >> 24) > (cell.second >> 24)) cell.second += entryBase;
                    if (answers_[at] >= 256)
                        answers_[at] = static_cast<std::uint16_t>(answers_[at] + blockBase);
                }
            }
        }
        entryBase += lists.size;
        blockBase += lists.blocks;
    }
    return true;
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

bool PaletteCells::Lists::AppendBlock(const std::uint16_t* answers) {
    if (blocks == blockCapacity) {
        const std::uint32_t larger = blockCapacity > 0 ? 2 * blockCapacity : 256;
        std::unique_ptr<std::uint16_t[]> grown =
            AllocateArray<std::uint16_t>(8 * std::uint64_t{larger});
        if (!grown) return false;
        if (blocks > 0)
            std::copy(eighths.get(), eighths.get() + 8 * std::size_t{blocks}, grown.get());
        eighths = std::move(grown);
        blockCapacity = larger;
    }
    std::copy(answers, answers + 8, eighths.get() + 8 * std::size_t{blocks});
    ++blocks;
    return true;
}

bool PaletteCells::Lists::Append(const Entry& entry) {
    if (size == capacity) {
        const std::uint32_t larger = capacity > 0 ? 2 * capacity : 1024;
        std::unique_ptr<Entry[]> grown = AllocateArray<Entry>(larger);
        if (!grown) return false;
        if (size > 0) std::copy(entries.get(), entries.get() + size, grown.get());
        entries = std::move(grown);
        capacity = larger;
    }
    entries[size++] = entry;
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

void PaletteCells::Box(std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t side,
                       std::int32_t* lo, std::int32_t* hi) const {
    const std::int32_t at[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c) {
        lo[c] = cuts_[c][at[c]];
        hi[c] = cuts_[c][at[c] + side] - 1;
    }
}

// Keeps the candidates of the box of `side` cells a side from the cell
// (red, green, blue) that no other candidate beats everywhere in it, then
// splits the box into eight halves, down to single cells, whose lists go
// into `lists`.
void PaletteCells::Split(const Entry* candidates, std::int32_t count, std::int32_t red,
                         std::int32_t green, std::int32_t blue, std::int32_t side, Lists& lists) {
    std::int32_t lo[3];
    std::int32_t hi[3];
    Box(red, green, blue, side, lo, hi);
    Entry kept[256];
    std::int32_t first = 0;
    const std::int32_t keptCount = Keep(candidates, count, lo, hi, kept, first);

    if (side > 1) {
        const std::int32_t half = side / 2;
        for (int k = 0; k < 8; ++k) {
            Split(kept, keptCount, red + (k >> 2) * half, green + (k >> 1 & 1) * half,
                  blue + (k & 1) * half, half, lists);
        }
        return;
    }

    // A cell: entry i is dropped when some entry j is never farther than i
    // anywhere in the cell and either is always nearer or has the lower index.
    // The difference of the two squared distances is a sum of one linear term
    // per channel, so its largest value over the cell is found channel by channel.
    if (lists.failed) return;
    Entry listed[256];
    std::int32_t listedCount = 0;
    for (std::int32_t i = 0; i < keptCount; ++i) {
        // None is beaten by the closest one, which was tried already.
        bool beaten = false;
        for (std::int32_t j = 0; j < keptCount && !beaten; ++j) {
            if (j != i && j != first) beaten = Beats(kept[j], kept[i], lo, hi);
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
                    if (i != j) wins = Beats(listed[j], listed[i], from, to);
                }
                if (wins) eighths[k] = listed[j].index;
            }
        }
        if (!lists.AppendBlock(eighths)) {
            lists.failed = true;
            return;
        }
        answers_[at] = static_cast<std::uint16_t>(256 + lists.blocks - 1);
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
        cells_[at] = Cell{0xFF000000u | static_cast<std::uint32_t>(listedCount), lists.size};
        for (std::int32_t i = 0; i < listedCount; ++i) {
            if (!lists.Append(listed[i])) {
                lists.failed = true;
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

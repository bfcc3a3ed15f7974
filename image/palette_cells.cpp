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
    std::unique_ptr<Cell[]> cells = AllocateZeroedArray<Cell>(kCells);
    capacity_ = kCells / 4;
    entries_ = AllocateArray<Entry>(capacity_);
    if (!cells || !entries_) return;
    cells_ = std::move(cells);
    Split(all_, count_, 0, 0, 0, 256);
    if (failed_) {
        cells_.reset();
        entries_.reset();
    }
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

// Keeps the candidates of the box of `side` values from (red, green, blue)
// that no other candidate beats everywhere in it, then splits the box into
// eight halves, down to the size of a cell.
void PaletteCells::Split(const Entry* candidates, std::int32_t count, std::int32_t red,
                         std::int32_t green, std::int32_t blue, std::int32_t side) {
    const std::int32_t lo[3] = {red, green, blue};
    const std::int32_t hi[3] = {red + side - 1, green + side - 1, blue + side - 1};
    auto channel = [](const Entry& e, int c) {
        return c == 0 ? e.red : (c == 1 ? e.green : e.blue);
    };

    // An entry whose smallest distance to the box exceeds the largest distance
    // of some entry is nearer nowhere in it.
    std::int32_t nearest[256];
    std::int32_t bound = 999999;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t near = 0;
        std::int32_t far = 0;
        for (int c = 0; c < 3; ++c) {
            near += Near(channel(candidates[i], c), lo[c], hi[c]);
            far += Far(channel(candidates[i], c), lo[c], hi[c]);
        }
        nearest[i] = near;
        if (far < bound) bound = far;
    }
    Entry kept[256];
    std::int32_t keptCount = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        if (nearest[i] <= bound) kept[keptCount++] = candidates[i];
    }

    if (side > (1 << kShift)) {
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
        bool beaten = false;
        for (std::int32_t j = 0; j < keptCount && !beaten; ++j) {
            if (j == i) continue;
            std::int32_t gain = 0;
            for (int c = 0; c < 3; ++c) {
                gain += LargestGain(channel(kept[j], c), channel(kept[i], c), lo[c], hi[c]);
            }
            beaten = gain < 0 || (gain == 0 && kept[j].index < kept[i].index);
        }
        if (!beaten) listed[listedCount++] = kept[i];
    }
    const std::uint32_t at = (static_cast<std::uint32_t>(red >> kShift) << 2 * kSideBits) |
                             (static_cast<std::uint32_t>(green >> kShift) << kSideBits) |
                             static_cast<std::uint32_t>(blue >> kShift);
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
    const Cell cell = cells_[(std::uint32_t{pixel.red} >> kShift << 2 * kSideBits) |
                             (std::uint32_t{pixel.green} >> kShift << kSideBits) |
                             (std::uint32_t{pixel.blue} >> kShift)];
    if ((cell.first >> 24) > (cell.second >> 24))
        return static_cast<std::int32_t>(cell.first & 0xFFFFu);
    if (count_ == 0) return 0;
    return cell.first == cell.second ? 1 : 2;
}

}  // namespace vizir

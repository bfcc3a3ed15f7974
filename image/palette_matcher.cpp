#include "image/palette_matcher.h"

#include <new>

#include "image/tile_tasks.h"

namespace vizir {

std::uint8_t LinearNearest(const BgraPixel* entries, std::int32_t count, BgraPixel pixel) {
    std::int32_t best = 999999;
    std::int32_t result = 0;
    for (std::int32_t i = 0; entries && i < count; ++i) {
        const BgraPixel entry = entries[i];
        const std::int32_t db = entry.blue - pixel.blue;
        const std::int32_t dg = entry.green - pixel.green;
        const std::int32_t dr = entry.red - pixel.red;
        const std::int32_t d = db * db + dg * dg + dr * dr;
        if (d < best) {
            best = d;
            result = i;
            if (d == 0) break;
        }
    }
    return static_cast<std::uint8_t>(result);
}

namespace {

// Scanning 16 entries costs about what one cell lookup does, and below some ten thousand
// pixels scanning even 256 entries costs less than building the cells.
bool CellsPayOff(std::int32_t count, std::uint64_t pixels) {
    return count > 16 && pixels >= (std::uint64_t{1} << 14);
}

// Colours missing from the table that are searched linearly before the cells
// are built: scanning 256 entries for this many colours costs about what
// building the cells does.
constexpr std::uint64_t kMissesBeforeCells = std::uint64_t{1} << 13;

// From this many pixels on the cells are built at once: waiting for misses
// would leave every thread scanning and sharing the counters for as long as
// a build takes.
constexpr std::uint64_t kPixelsForCellsAtOnce = std::uint64_t{1} << 20;

}  // namespace

PaletteMatcher::PaletteMatcher(const BgraPixel* entries, std::int32_t count, std::uint64_t pixels)
    : entries_{},
      count_(count < 0 ? 0 : (count > 256 ? 256 : count)),
      keys_{},
      index_{},
      cellsWanted_(CellsPayOff(count_, pixels)) {
    for (std::int32_t i = 0; i < count_; ++i) entries_[i] = entries ? entries[i] : White;
    for (std::atomic<std::uint32_t>& slot : cache_) slot.store(0, std::memory_order_relaxed);
    // Entries go in in index order and a colour already present is kept, so
    // each colour maps to the lowest index holding it: the one the linear
    // search stops at, at distance 0.
    for (std::int32_t i = 0; i < count_; ++i) {
        const std::uint32_t key = ColourKey(entries_[i]);
        std::uint32_t slot = SlotOf(key);
        while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & (kTableSize - 1);
        if (keys_[slot] == 0) {
            keys_[slot] = key;
            index_[slot] = static_cast<std::uint8_t>(i);
        }
    }
    if (cellsWanted_ && pixels >= kPixelsForCellsAtOnce) {
        // Built here, on as many threads as the image would use.
        buildThreads_ = TileThreads(8, pixels);
        Missed(kMissesBeforeCells);
    }
}

PaletteMatcher::~PaletteMatcher() {
    delete cells_.load(std::memory_order_acquire);
}

const PaletteCells* PaletteMatcher::Missed(std::uint32_t misses) const {
    if (!cellsWanted_ || misses == 0) return nullptr;
    if (building_.load(std::memory_order_relaxed)) return cells_.load(std::memory_order_acquire);
    const std::uint64_t before = misses_.fetch_add(misses, std::memory_order_relaxed);
    if (before + misses < kMissesBeforeCells) return nullptr;
    // One thread builds; the others carry on with the linear search meanwhile.
    if (building_.exchange(true, std::memory_order_acq_rel)) {
        return cells_.load(std::memory_order_acquire);
    }
    const PaletteCells* built =
        new (std::nothrow) PaletteCells(entries_, count_, true, buildThreads_);
    if (built && !built->HasCells()) {
        // The cells could not be had: the linear search goes on serving.
        delete built;
        built = nullptr;
    }
    cells_.store(built, std::memory_order_release);
    return built;
}

void PaletteMatcher::IndexOfRun(const BgraPixel* pixels, std::int32_t count,
                                std::uint8_t* out) const {
    if (const PaletteCells* cells = cells_.load(std::memory_order_acquire)) {
        cells->NearestOfRun(pixels, count, out);
        return;
    }
    std::uint32_t misses = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t exact = Exact(pixels[i]);
        if (exact >= 0) {
            out[i] = static_cast<std::uint8_t>(exact);
            continue;
        }
        const std::uint32_t mixed = Mix(ColourKey(pixels[i]) & 0xFFFFFFu);
        std::atomic<std::uint32_t>& slot = cache_[mixed & ((1u << kCacheBits) - 1)];
        const std::uint32_t tag = (mixed >> kCacheBits) << 8 | kCached;
        const std::uint32_t held = slot.load(std::memory_order_relaxed);
        if ((held & ~0xFFu) == tag) {
            out[i] = static_cast<std::uint8_t>(held);
            continue;
        }
        out[i] = LinearNearest(entries_, count_, pixels[i]);
        slot.store(tag | out[i], std::memory_order_relaxed);
        ++misses;
    }
    Missed(misses);
}

void PaletteMatcher::IndexOfStored(const std::uint8_t* bytes, std::int32_t step, std::int32_t count,
                                   std::uint8_t* out) const {
    if (const PaletteCells* cells = cells_.load(std::memory_order_acquire)) {
        cells->NearestOfStored(bytes, step, count, out);
        return;
    }
    constexpr std::int32_t kChunk = 256;
    BgraPixel pixels[kChunk];
    const auto stride = static_cast<std::size_t>(step);
    for (std::int32_t x0 = 0; x0 < count; x0 += kChunk) {
        const std::int32_t n = count - x0 < kChunk ? count - x0 : kChunk;
        for (std::int32_t i = 0; i < n; ++i, bytes += stride) {
            pixels[i] = BgraPixel{bytes[0], bytes[1], bytes[2], 0};
        }
        IndexOfRun(pixels, n, out + x0);
    }
}

}  // namespace vizir

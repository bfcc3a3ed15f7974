// Nearest-colour matching for saving indexed images, with the results of
// BmpImage::NearestPaletteIndex (squared distance in red, green and blue;
// the lowest index wins ties). Every way the matcher finds an answer gives
// exactly that answer, so the result never depends on which one it took:
//
// - A colour that is one of the palette's own (the usual case for an image
//   loaded from an indexed file) is found in a small hash table of the
//   palette colours, which maps each colour to the lowest index holding it.
// - Other colours go through the cells of PaletteCells, which look at one or
//   two entries for most colours, once they are built, or else through the
//   plain linear search, whose answers a small cache keyed by the whole
//   colour keeps (an image with a few colours outside the palette, such as
//   the white of missing rows, then never needs the cells).
//
// The cells take a few milliseconds to build, so they are built only for
// palettes of more than 16 entries and images of enough pixels, and only
// once enough colours have missed the table and the cache to pay for them
// (at once, on several threads, for images of a million pixels or more): a
// save of an image whose colours are all palette colours never builds them. The first
// thread that needs them builds them while the others go on with the linear
// search, and then publishes them to all. The matcher can serve several
// threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "image/bgra_pixel.h"
#include "image/palette_cells.h"

namespace vizir {

// The linear search over `count` entries (none when `entries` is null): the
// lowest index among the entries at the smallest squared distance, 0 when
// there are none.
std::uint8_t LinearNearest(const BgraPixel* entries, std::int32_t count, BgraPixel pixel);

class PaletteMatcher {
  public:
    // `entries` holds `count` palette entries (2, 16 or 256); they are copied. `pixels` is how
    // many pixels are about to be matched, which decides whether the cells may pay off.
    PaletteMatcher(const BgraPixel* entries, std::int32_t count, std::uint64_t pixels = UINT64_MAX);
    PaletteMatcher(const PaletteMatcher&) = delete;
    PaletteMatcher& operator=(const PaletteMatcher&) = delete;
    ~PaletteMatcher();

    std::uint8_t IndexOf(BgraPixel pixel) const {
        std::uint8_t index;
        IndexOfRun(&pixel, 1, &index);
        return index;
    }
    // IndexOf of pixels[0..count-1] into out[0..count-1].
    void IndexOfRun(const BgraPixel* pixels, std::int32_t count, std::uint8_t* out) const;
    // IndexOf of `count` colours stored as blue, green, red bytes every `step`
    // bytes from `bytes` (3: a 24-bit row, 4: a 32-bit row) into out[0..count-1].
    void IndexOfStored(const std::uint8_t* bytes, std::int32_t step, std::int32_t count,
                       std::uint8_t* out) const;

    // The plain linear search, for reference.
    std::uint8_t Search(BgraPixel pixel) const { return LinearNearest(entries_, count_, pixel); }

    // Whether the cells have been built and published: for tests and measurements.
    bool UsesCells() const { return cells_.load(std::memory_order_acquire) != nullptr; }

  private:
    static constexpr int kTableBits = 9;  // twice the largest palette
    static constexpr std::uint32_t kTableSize = 1u << kTableBits;
    static constexpr std::uint32_t kFound = 1u << 24;  // marks a used slot

    static std::uint32_t ColourKey(BgraPixel pixel) {
        return std::uint32_t{pixel.red} | std::uint32_t{pixel.green} << 8 |
               std::uint32_t{pixel.blue} << 16 | kFound;
    }
    static std::uint32_t SlotOf(std::uint32_t key) {
        return (key * 0x9E3779B1u) >> (32 - kTableBits);
    }

    // The lowest index whose colour is `pixel`'s, or -1 when no entry has it.
    std::int32_t Exact(BgraPixel pixel) const {
        const std::uint32_t key = ColourKey(pixel);
        for (std::uint32_t slot = SlotOf(key);; slot = (slot + 1) & (kTableSize - 1)) {
            if (keys_[slot] == key) return index_[slot];
            if (keys_[slot] == 0) return -1;
        }
    }

    // The cache: slot and tag come from a one-to-one mix of the colour's 24
    // bits, so a slot holding tag | index | kCached answers exactly that colour.
    static constexpr int kCacheBits = 10;
    static constexpr std::uint32_t kCached = 1u << 24;
    static std::uint32_t Mix(std::uint32_t rgb) {
        rgb = (rgb * 0x9E3779u) & 0xFFFFFFu;  // odd: one-to-one modulo 2^24
        return rgb ^ (rgb >> 12);             // one-to-one as well
    }

    // Counts `misses` more colours that the table did not hold and builds
    // the cells once there have been enough; returns them when published.
    const PaletteCells* Missed(std::uint32_t misses) const;

    BgraPixel entries_[256];
    std::int32_t count_;
    std::uint32_t keys_[kTableSize];  // 0: free; else ColourKey of an entry
    std::uint8_t index_[kTableSize];
    bool cellsWanted_;
    unsigned buildThreads_ = 1;  // for the cells
    // Relaxed loads and stores: every value a slot ever holds is a whole, exact answer.
    mutable std::atomic<std::uint32_t> cache_[1u << kCacheBits];
    mutable std::atomic<std::uint64_t> misses_{0};
    mutable std::atomic<bool> building_{false};
    mutable std::atomic<const PaletteCells*> cells_{nullptr};
};

}  // namespace vizir

// Nearest-colour matching for saving indexed images, with the results of
// BmpImage::NearestPaletteIndex (squared distance in red, green and blue;
// the lowest index wins ties) but remembered per colour, so that each
// distinct colour of an image is searched once.
#pragma once

#include <cstdint>
#include <memory>

#include "../image/bgra_pixel.h"
#include "palette_cells.h"

namespace vizir {

class PaletteMatcher {
  public:
    // `entries` holds `count` palette entries (2, 16 or 256); they are copied.
    PaletteMatcher(const BgraPixel* entries, std::int32_t count);
    ~PaletteMatcher();
    PaletteMatcher(const PaletteMatcher&) = delete;
    PaletteMatcher& operator=(const PaletteMatcher&) = delete;

    std::uint8_t IndexOf(BgraPixel pixel) {
        const std::uint32_t key = Key(pixel);
        Slot& slot = cache_[Hash(key)];
        if (slot.key == key) return slot.index;
        slot.key = key;
        slot.index = cells_.Nearest(pixel);
        return slot.index;
    }

    // The plain linear search, for reference and for cache misses.
    std::uint8_t Search(BgraPixel pixel) const;

  private:
    struct Slot {
        std::uint32_t key;  // 0x01RRGGBB; 0 marks an empty slot
        std::uint8_t index;
    };
    static constexpr int kCacheBits = 16;

    static std::uint32_t Key(BgraPixel p) {
        return 0x01000000u | (std::uint32_t{p.red} << 16) | (std::uint32_t{p.green} << 8) | p.blue;
    }
    static std::uint32_t Hash(std::uint32_t key) {
        return (key * 0x9E3779B1u) >> (32 - kCacheBits);
    }

    BgraPixel entries_[256];
    std::int32_t count_;
    std::unique_ptr<Slot[]> cache_;
    PaletteCells cells_;  // the search behind the cache, with the linear search's results
};

}  // namespace vizir

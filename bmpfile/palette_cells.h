// Exact nearest-colour search that looks at only a few palette entries.
//
// The colour cube is cut into 16 x 16 x 16 cells of 16 values a side. For each
// cell the entries that can be nearest to some colour in it are listed in
// ascending index order: an entry whose smallest possible distance to the
// cell exceeds the largest possible distance of the best entry can never
// win there. Scanning a cell's list with the strict comparison of the linear
// search therefore gives the linear search's answer, the lowest index among
// the entries at the smallest squared distance, for every colour.
#pragma once

#include <cstdint>
#include <vector>

#include "../image/bgra_pixel.h"

namespace vizir {

class PaletteCells {
  public:
    // `entries` holds `count` palette entries (at most 256); they are copied.
    // Null stands for entries that are all White.
    PaletteCells(const BgraPixel* entries, std::int32_t count);

    std::uint8_t Nearest(BgraPixel pixel) const {
        const unsigned cell =
            (pixel.red >> 4) * 256u + (pixel.green >> 4) * 16u + (pixel.blue >> 4);
        std::int32_t best = 999999;
        std::uint8_t result = 0;
        for (std::uint32_t k = first_[cell]; k < first_[cell + 1]; ++k) {
            const Entry& e = entries_[k];
            const std::int32_t dr = e.red - pixel.red;
            const std::int32_t dg = e.green - pixel.green;
            const std::int32_t db = e.blue - pixel.blue;
            const std::int32_t d = dr * dr + dg * dg + db * db;
            if (d < best) {
                best = d;
                result = e.index;
            }
        }
        return result;
    }

  private:
    struct Entry {
        std::int16_t red;
        std::int16_t green;
        std::int16_t blue;
        std::uint8_t index;
    };
    static constexpr int kCells = 16 * 16 * 16;

    std::uint32_t first_[kCells + 1];
    std::vector<Entry> entries_;  // the lists of all cells, one after another
};

}  // namespace vizir

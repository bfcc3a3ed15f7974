// The row transform of the streamed highlight: one stored row in, the row a
// load, the table mapping on the grid and a save would store out, without
// the grid. One function per depth:
//
// - 24 and 32 bits: the row copied, the region's red, green and blue bytes
//   mapped through the table;
// - 8, 4 and 1 bits: each index through one of two tables of 2^depth output
//   indices (the nearest palette index of the entry's colour, as it is and
//   as mapped);
// - 16 bits: each word through one of two tables of 65536 output words.
//
// A row the file does not hold (`src` null) comes out as the white pixels a
// load gives it; at 16 bits the pixels past the last complete word repeat
// it. The tables live in standard containers: building them may throw
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <vector>

#include "bmpfile/bmp_reader.h"
#include "image/pixel_region.h"

namespace vizir {

class RowRecolour {
  public:
    RowRecolour(const BmpDescription& description, const PixelRegion& region,
                const std::uint8_t table[256]);

    // Image row y from `src` (null: not in the file) into `dst`; at 16 bits
    // `words` of the row's pixel words are in the file. `dst` is a zeroed
    // row of the same length whose fill bytes are never written.
    void Row(std::int32_t y, const std::uint8_t* src, std::int32_t words, std::uint8_t* dst) {
        const bool inside = !regionEmpty_ && y >= region_.top && y <= region_.bottom;
        const std::int32_t left = inside ? region_.left : width_;
        const std::int32_t right = inside ? region_.right : width_ - 1;
        switch (depth_) {
            case 24:
            case 32:
                return Direct(src, dst, left, right);
            case 8:
                return Indexed8(src, dst, left, right);
            case 16:
                return Words(src, words, dst, left, right);
            default:
                return Packed(src, dst, left, right);
        }
    }

  private:
    void Direct(const std::uint8_t* src, std::uint8_t* dst, std::int32_t left,
                std::int32_t right) const;
    void Indexed8(const std::uint8_t* src, std::uint8_t* dst, std::int32_t left,
                  std::int32_t right) const;
    void Packed(const std::uint8_t* src, std::uint8_t* dst, std::int32_t left,
                std::int32_t right) const;
    void Words(const std::uint8_t* src, std::int32_t words, std::uint8_t* dst, std::int32_t left,
               std::int32_t right);

    std::int32_t depth_;
    std::int32_t width_;
    PixelRegion region_;
    bool regionEmpty_;
    const std::uint8_t* table_;
    // Indexed depths: the output index of every palette index, outside and
    // inside the region, and of a white pixel.
    std::uint8_t plain_[256] = {};
    std::uint8_t lit_[256] = {};
    std::uint8_t plainWhite_ = 0;
    std::uint8_t litWhite_ = 0;
    bool plainKeepsIndices_ = false;
    std::vector<std::uint16_t> plainPairs_;
    std::vector<std::uint16_t> litPairs_;
    // 16 bits: the output word of every input word, and the last complete word.
    std::vector<std::uint16_t> plainWords_;
    std::vector<std::uint16_t> litWords_;
    unsigned last_ = 0;
};

}  // namespace vizir

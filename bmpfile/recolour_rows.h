// The row transform of the streamed highlight: one stored row, in place, into
// the row a load, the table mapping on the grid and a save would store,
// without the grid. One function per depth:
//
// - 24 and 32 bits: the region's red, green and blue bytes mapped through the
//   table (bmpfile/channel_map.h: in vector registers where `factor` gives
//   the table), the fourth byte of a 32-bit pixel kept;
// - 8, 4 and 1 bits: each index through one of two maps of 2^depth output
//   indices (the nearest palette index of the entry's colour, as it is and as
//   mapped);
// - 16 bits: each word rebuilt as 5-6-5 from its three levels, as they are
//   or through the table.
//
// The setup costs in proportion to the image: the nearest-colour searches of
// the mapped palette entries are made as the region meets them, and the
// 65536-entry tables that take two indices or one word at a time are built
// only for images large enough to repay them.
//
// A row the file does not hold comes out as the white pixels a load gives it;
// at 16 bits the pixels past the last complete word repeat it. The fill bytes
// at the end of a row, and the unused bits of a last indexed byte, come out 0.
// The tables live in standard containers: building them may throw
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bmpfile/bitfield_word.h"
#include "bmpfile/bmp_reader.h"
#include "bmpfile/channel_map.h"
#include "image/pixel_region.h"

namespace vizir {

class RowRecolour {
  public:
    // `table` must outlive the transform; `factor`, when given, is the one
    // the table was made with (bmpfile/channel_map.h).
    RowRecolour(const BmpDescription& description, const PixelRegion& region,
                const std::uint8_t table[256], std::optional<float> factor = std::nullopt);

    // Image row y, stored in `row` (rowBytes bytes), transformed in place.
    // `stored` is how many of its pixels the file holds: the width or 0,
    // except at 16 bits, where a row cut short holds its complete words.
    void Row(std::int32_t y, std::uint8_t* row, std::int32_t stored) {
        const bool inside = !regionEmpty_ && y >= region_.top && y <= region_.bottom;
        const std::int32_t left = inside ? region_.left : width_;
        const std::int32_t right = inside ? region_.right : width_ - 1;
        switch (depth_) {
            case 24:
            case 32:
                Direct(row, stored == width_, left, right);
                break;
            case 8:
                Indexed8(row, stored == width_, left, right);
                break;
            case 16:
                Words(row, stored, left, right);
                break;
            default:
                Packed(row, stored == width_, left, right);
                break;
        }
        for (std::int32_t i = pixelBytes_; i < rowBytes_; ++i) row[i] = 0;
    }

    // The image rows from y down (y, y - 1, ...) that share row y's fate:
    // all of them, when `kept`, rows the transform leaves exactly as stored
    // wherever the file holds them in full; otherwise rows it may change.
    // Rows are kept outside the region where no fill byte, unused bit or
    // repeated palette colour needs rewriting; 16-bit rows never are (a row
    // cut short repeats the last word read before it).
    std::int32_t RunFrom(std::int32_t y, bool& kept) const {
        kept = false;
        if (!keepsOutside_) return y + 1;
        if (regionEmpty_ || y < region_.top) {
            kept = true;
            return y + 1;
        }
        if (y > region_.bottom) {
            kept = true;
            return y - region_.bottom;
        }
        return y - region_.top + 1;
    }

  private:
    void Direct(std::uint8_t* row, bool held, std::int32_t left, std::int32_t right) const;
    void Indexed8(std::uint8_t* row, bool held, std::int32_t left, std::int32_t right);
    // plain_ on `count` indices, 8 bits.
    void MapPlain(std::uint8_t* bytes, std::int32_t count) const;
    void Packed(std::uint8_t* row, bool held, std::int32_t left, std::int32_t right) const;
    void Words(std::uint8_t* row, std::int32_t stored, std::int32_t left, std::int32_t right);
    // The output index of palette index i inside the region, found on first use.
    std::uint8_t Lit(unsigned i) {
        if (!litKnown_[i]) Learn(i);
        return lit_[i];
    }
    void Learn(unsigned i);
    std::uint16_t PlainWord(unsigned word) const;
    std::uint16_t LitWord(unsigned word) const;

    std::int32_t depth_;
    std::int32_t width_;
    std::int32_t pixelBytes_;  // the bytes of a row that hold pixels
    std::int32_t rowBytes_;
    PixelRegion region_;
    bool regionEmpty_;
    const std::uint8_t* table_;
    ChannelMap channels_;  // 24 and 32 bits
    // Indexed depths: the palette, and the output index of every palette
    // index, outside and inside the region, and of a white pixel.
    std::int32_t paletteSize_ = 0;
    BgraPixel palette_[256] = {};
    std::uint8_t plain_[256] = {};
    std::uint8_t lit_[256] = {};
    bool litKnown_[256] = {};
    std::uint8_t plainWhite_ = 0;
    std::uint8_t litWhite_ = 0;
    // 8 bits: how many indices repeat an earlier colour, and the first few
    // of them with the index they map to outside the region.
    static constexpr int kFewMoved = 4;
    int moved_ = 0;
    std::uint8_t movedFrom_[kFewMoved] = {};
    std::uint8_t movedTo_[kFewMoved] = {};
    // 8 bits, large images: the maps of two neighbouring indices at once.
    std::vector<std::uint16_t> plainPairs_;
    std::vector<std::uint16_t> litPairs_;
    // 16 bits: the masks and shifts of the levels, the output bits of every
    // level through the table, the output word of every input word inside
    // the region (large regions only), and the last complete word.
    std::uint16_t masks_[3] = {};
    int shifts_[3] = {};
    std::uint16_t litLevels_[3][32] = {};
    std::vector<std::uint16_t> litWords_;
    std::uint16_t keptBits_ = 0;  // nonzero: PlainWord(word) is word & keptBits_
    unsigned last_ = 0;
    bool keepsOutside_ = false;  // held rows outside the region stay as stored
};

}  // namespace vizir

// The row transform of the streamed conversion: one stored row of the input
// in, the row that a load, a change of depth and a save would store out,
// without the grid. Each row goes through the colours a load gives its
// pixels and then through the save's coding of the target depth:
//
// - 24 and 32 bits: blue, green, red (and alpha at 32 bits; a 24-bit input
//   gives alpha 0);
// - 16 bits: the 5-6-5 word of each colour;
// - 1, 4 and 8 bits: the nearest entry of the target palette
//   (image/palette_matcher.h; image/palette_cells.h for 16 entries and many
//   pixels, with the same answers), packed as a save packs it.
//
// An indexed input maps each index through one table of 2^depth output
// indices, or colours, built once. A row the file does not hold in full is
// given what a load leaves there: White at every depth but 16 bits, where
// the pixels past the last complete word of the data repeat its colour.
#pragma once

#include <cstdint>
#include <memory>

#include "bmpfile/bmp_reader.h"
#include "image/bgra_pixel.h"
#include "image/palette_cells.h"
#include "image/palette_matcher.h"

namespace vizir {

// What a conversion writes: the depth, the palette at 1, 4 and 8 bits, and
// the resolution.
struct ConvertTarget {
    std::int32_t depth = 24;  // 1, 4, 8, 16, 24 or 32
    // 2^depth entries at 1, 4 and 8 bits: the colour table written, and the
    // colours the pixels are matched to.
    BgraPixel palette[256] = {};
    // Whether the resolution below replaces the input's (0: unset).
    bool newResolution = false;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
};

// A target of `depth` with its standard palette (image/standard_palette.h).
ConvertTarget StandardTarget(std::int32_t depth);

class RowConvert {
  public:
    // May throw std::bad_alloc.
    RowConvert(const BmpDescription& description, const ConvertTarget& target);
    ~RowConvert();
    RowConvert(const RowConvert&) = delete;
    RowConvert& operator=(const RowConvert&) = delete;

    // One stored row from `src` into `dst`, a row of the target whose fill
    // bytes are never written (a buffer zeroed once keeps them 0). `held`
    // is how many pixels of the row the file holds: the width, or 0 (src
    // may then be null); at 16 bits the complete words. The pixels past them
    // get `fill` at 16 bits and White otherwise. `scratch` holds Width()
    // pixels. Safe to call from several threads at once.
    void Row(const std::uint8_t* src, std::int32_t held, BgraPixel fill, BgraPixel* scratch,
             std::uint8_t* dst) const;

    // The colour a load gives a 16-bit word.
    BgraPixel Decode16(std::uint16_t word) const { return fields_.Decode(word); }
    std::int32_t Width() const { return width_; }

  private:
    void Colours(const std::uint8_t* src, std::int32_t held, BgraPixel fill,
                 BgraPixel* pixels) const;
    void IndexRow(const std::uint8_t* src, std::int32_t held, std::uint8_t* dst) const;
    void StoredRow(const std::uint8_t* src, std::uint8_t* dst) const;
    void Encode(const BgraPixel* pixels, std::uint8_t* dst) const;

    std::int32_t width_;
    std::int32_t depth_;   // of the input
    std::int32_t target_;  // depth of the output
    BitfieldWord fields_;
    BgraPixel colour_[256] = {};    // indexed inputs: the colour of each index
    std::uint8_t index_[256] = {};  // indexed inputs to indexed targets: the output index
    std::uint8_t whiteIndex_ = 0;   // indexed targets: the index of White
    std::unique_ptr<PaletteMatcher> matcher_;
    // 4 bits from a direct input of many pixels: the matcher scans its 16
    // entries for every colour it has not cached; the cells give the same
    // answers from one or two.
    std::unique_ptr<PaletteCells> cells_;
};

}  // namespace vizir

// Row coders between stored rows and the grid of a BmpImage, one per depth,
// working through the image's public interface.
//
// Each call handles `rowCount` consecutive stored rows of `rowBytes` bytes
// from `bytes`: stored row t is image row `row` - t, since a file stores the
// bottom row first. `rowBytes` must hold Width() pixels (it is a row length
// of the file, which always does). Decoders fill only the columns from
// `firstColumn` up to, not including, `endColumn` (at most Width()), so that
// threads can share a tile by columns. Encoders write every pixel byte of a
// row and never the fill bytes after them, so a buffer zeroed once keeps its
// fill bytes 0.
#pragma once

#include <cstdint>

#include "bmpfile/bitfield_word.h"
#include "image/bmp_image.h"
#include "image/palette_matcher.h"

namespace vizir {

// A tile of stored rows in memory.
struct RowTile {
    std::uint8_t* bytes = nullptr;
    std::int32_t rowBytes = 0;
    std::int32_t row = 0;  // the image row of stored row 0
    std::int32_t rowCount = 0;
};

// 32 bits: blue, green, red, alpha a pixel. 24 bits: blue, green, red; the
// decoded pixel gets alpha 0, as in a freshly sized grid.
void DecodeRows32(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                  BmpImage& image);
void DecodeRows24(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                  BmpImage& image);
// 1, 4 and 8 bits: palette indices, mapped through the image's palette.
void DecodeRows8(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                 BmpImage& image);
void DecodeRows4(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                 BmpImage& image);
void DecodeRows1(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                 BmpImage& image);
// 16 bits, rows whose pixel words are all held, decoded through `fields`.
void DecodeWholeRows16(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                       const BitfieldWord& fields, BmpImage& image);
// 16 bits, of which the read gave `got` bytes: every pixel word held in full
// decodes through `fields`; every later pixel repeats `last`, the colour of
// the last complete word, which the call carries on.
void DecodeRows16(const RowTile& tile, std::size_t got, const BitfieldWord& fields, BgraPixel& last,
                  BmpImage& image);
// The decoder of `depth` (1, 4, 8, 24, 32).
void DecodeRows(std::int32_t depth, const RowTile& tile, std::int32_t firstColumn,
                std::int32_t endColumn, BmpImage& image);

void EncodeRows32(const RowTile& tile, const BmpImage& image);
void EncodeRows24(const RowTile& tile, const BmpImage& image);
// Every pixel stored as the index `matcher` gives, which is built on the
// image's palette.
void EncodeRows8(const RowTile& tile, const BmpImage& image, const PaletteMatcher& matcher);
void EncodeRows4(const RowTile& tile, const BmpImage& image, const PaletteMatcher& matcher);
void EncodeRows1(const RowTile& tile, const BmpImage& image, const PaletteMatcher& matcher);
// 5-6-5 words (Pack565).
void EncodeRows16(const RowTile& tile, const BmpImage& image);
// The encoder of `depth`; `matcher` is used at 1, 4 and 8 bits only.
void EncodeRows(std::int32_t depth, const RowTile& tile, const BmpImage& image,
                const PaletteMatcher* matcher);

}  // namespace vizir

// Row coders of 16-bit files: each pixel one little-endian word whose bit
// fields hold red, green and blue (see bmpfile/bitfield_word.h for how the
// fields widen to 8 bits). Saving always writes 5-6-5.
//
// A short file does not stop a 16-bit load: once the data ends, every pixel
// left repeats the colour of the last complete word read (black when none
// was).
#include "bmpfile/little_endian.h"
#include "bmpfile/pixel_blocks.h"
#include "bmpfile/row_coders.h"

namespace vizir {

void DecodeWholeRows16(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                       const BitfieldWord& fields, BmpImage& image) {
    const BitfieldWord words = fields;
    const std::int32_t end = endColumn < image.Width() ? endColumn : image.Width();
    ForEachBlock(tile.row, tile.rowCount, firstColumn, end,
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     BgraPixel block[kBlockColumns][kBlockRows];
                     for (std::int32_t t = 0; t < rows; ++t) {
                         const std::uint8_t* in =
                             tile.bytes + static_cast<std::size_t>(t0 + t) * tile.rowBytes + 2 * x0;
                         for (std::int32_t c = 0; c < columns; ++c, in += 2) {
                             block[c][t] = words.Decode(LoadLE16(in));
                         }
                     }
                     for (std::int32_t c = 0; c < columns; ++c) {
                         BgraPixel* target = image.Column(x0 + c) + (tile.row - t0);
                         for (std::int32_t t = 0; t < rows; ++t) *(target - t) = block[c][t];
                     }
                 });
}

void DecodeRows16(const RowTile& tile, std::size_t got, const BitfieldWord& fields, BgraPixel& last,
                  BmpImage& image) {
    // Locals: stores into the grid, through a character type, could otherwise
    // change the masks, the colour carried on and the image's fields.
    const BitfieldWord words = fields;
    BgraPixel carried = last;
    const std::int32_t width = image.Width();
    const auto height = static_cast<std::size_t>(image.Height());
    BgraPixel* const grid = image.Column(0);
    for (std::int32_t t = 0; t < tile.rowCount; ++t) {
        const std::int64_t start = static_cast<std::int64_t>(t) * tile.rowBytes;
        const std::int32_t whole = CompleteWords(got, start, width);
        BgraPixel* const row = grid + (tile.row - t);
        const std::uint8_t* in = whole > 0 ? tile.bytes + start : nullptr;
        for (std::int32_t x = 0; x < whole; ++x) {
            carried = words.Decode(LoadLE16(in + 2 * x));
            row[static_cast<std::size_t>(x) * height] = carried;
        }
        for (std::int32_t x = whole; x < width; ++x)
            row[static_cast<std::size_t>(x) * height] = carried;
    }
    last = carried;
}

void EncodeRows16(const RowTile& tile, const BmpImage& image) {
    const std::int32_t width = image.Width();
    for (std::int32_t x = 0; x < width; ++x) {
        const BgraPixel* source = image.Column(x) + tile.row;
        std::uint8_t* out = tile.bytes + 2 * static_cast<std::size_t>(x);
        for (std::int32_t t = 0; t < tile.rowCount; ++t, out += tile.rowBytes) {
            StoreLE16(out, Pack565(*(source - t)));
        }
    }
}

}  // namespace vizir

// Row coders of 16-bit files: each pixel one little-endian word whose bit
// fields hold red, green and blue (see bmpfile/bitfield_word.h for how the
// fields widen to 8 bits). Saving always writes 5-6-5.
//
// A short file does not stop a 16-bit load: once the data ends, every pixel
// left repeats the colour of the last complete word read (black when none
// was).
#include "bmpfile/row_coders.h"

namespace vizir {

void DecodeRows16(const RowTile& tile, std::size_t got, const BitfieldWord& fields, BgraPixel& last,
                  BmpImage& image) {
    const std::int32_t width = image.Width();
    for (std::int32_t t = 0; t < tile.rowCount; ++t) {
        const std::int64_t start = static_cast<std::int64_t>(t) * tile.rowBytes;
        const std::int32_t whole = CompleteWords(got, start, width);
        const std::int32_t y = tile.row - t;
        const std::uint8_t* in = whole > 0 ? tile.bytes + start : nullptr;
        for (std::int32_t x = 0; x < whole; ++x) {
            last = fields.Decode(static_cast<std::uint16_t>(in[2 * x] | (in[2 * x + 1] << 8)));
            image.Column(x)[y] = last;
        }
        for (std::int32_t x = whole; x < width; ++x) image.Column(x)[y] = last;
    }
}

void EncodeRows16(const RowTile& tile, const BmpImage& image) {
    const std::int32_t width = image.Width();
    for (std::int32_t x = 0; x < width; ++x) {
        const BgraPixel* source = image.Column(x) + tile.row;
        std::uint8_t* out = tile.bytes + 2 * static_cast<std::size_t>(x);
        for (std::int32_t t = 0; t < tile.rowCount; ++t, out += tile.rowBytes) {
            const unsigned word = Pack565(*(source - t));
            out[0] = static_cast<std::uint8_t>(word);
            out[1] = static_cast<std::uint8_t>(word >> 8);
        }
    }
}

}  // namespace vizir

// Row coders of 1-, 4- and 8-bit files. A stored row holds palette indices:
// one byte a pixel at 8 bits; two a byte at 4 bits, the left pixel in the
// high half; eight a byte at 1 bit, the left pixel in the most significant
// bit. The bits of a last, partly used byte are 0 on writing and ignored on
// reading. In memory the image keeps the colours, never the indices.
//
// Each coder moves a tile of rows in blocks (bmpfile/pixel_blocks.h), so that
// it touches a run of neighbouring pixels in each column of the grid.
#include "bmpfile/pixel_blocks.h"
#include "bmpfile/row_coders.h"

namespace vizir {
namespace {

// Converts between packed palette indices and image colours, one tile of rows per call. DecodeRows
// and EncodeRows choose a coder by depth, and the 1-, 4- and 8-bit wrappers fix the bit width of
// two shared templates at compile time. Both templates pass each block through a small array on
// the stack, since the file lies row by row and the image column by column. Successive stored rows
// map to decreasing image row numbers, starting at the tile's row. Decoding stores colours, so the
// image's palette has to be filled before the first tile is decoded.
template <int bits>
void DecodeIndexed(const std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                   std::int32_t rowCount, std::int32_t firstColumn, std::int32_t endColumn,
                   BmpImage& image, const BgraPixel* palette) {
    constexpr int perByte = 8 / bits;
    constexpr unsigned mask = (1u << bits) - 1u;
    // A caller may ask for columns beyond the image; they are cut off here, as the image has no
    // column to receive them.
    const std::int32_t end = endColumn < image.Width() ? endColumn : image.Width();
    ForEachBlock(row, rowCount, firstColumn, end,
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     // Indexed by column first, so that each column can be copied out below as one
                     // contiguous run.
                     BgraPixel block[kBlockColumns][kBlockRows];
                     for (std::int32_t t = 0; t < rows; ++t) {
                         // The cast makes the product std::size_t: 40000 rows of 60000 bytes would
                         // not fit in 32 signed bits.
                         const std::uint8_t* in =
                             buffer + static_cast<std::size_t>(t0 + t) * length;
                         for (std::int32_t c = 0; c < columns; ++c) {
                             const std::int32_t x = x0 + c;
                             // Uses the absolute x, so a block may start in the middle of a byte.
                             // At 4 bits, x = 5 gives shift 0, the low half of byte 2; at 1 bit, x
                             // = 10 gives shift 5 in byte 1.
                             const int shift = 8 - bits - bits * (x % perByte);
                             // Only the mask bounds the index, so the palette needs 1 << bits
                             // readable entries.
                             block[c][t] = palette[(in[x / perByte] >> shift) & mask];
                         }
                     }
                     for (std::int32_t c = 0; c < columns; ++c) {
                         // With row = 99 and t0 = 8, t = 3 lands in image row 88.
                         BgraPixel* target = image.Column(x0 + c) + (row - t0);
                         for (std::int32_t t = 0; t < rows; ++t) *(target - t) = block[c][t];
                     }
                 });
}

// Blocks start at multiples of kBlockColumns, so each covers whole bytes
// except for the last, partly used byte of a row.
template <int bits>
void EncodeIndexed(std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                   std::int32_t rowCount, const BmpImage& image, const PaletteMatcher& matcher) {
    constexpr int perByte = 8 / bits;
    ForEachBlock(row, rowCount, 0, image.Width(),
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     // Indexed by row first, the reverse of decoding, because the matcher takes a
                     // run of pixels from one row.
                     BgraPixel block[kBlockRows][kBlockColumns];
                     for (std::int32_t c = 0; c < columns; ++c) {
                         const BgraPixel* source = image.Column(x0 + c) + (row - t0);
                         for (std::int32_t t = 0; t < rows; ++t) block[t][c] = *(source - t);
                     }
                     for (std::int32_t t = 0; t < rows; ++t) {
                         // The division is exact only because x0 is a multiple of perByte;
                         // otherwise two blocks would write the same byte.
                         std::uint8_t* out =
                             buffer + static_cast<std::size_t>(t0 + t) * length + x0 / perByte;
                         // At 8 bits an index is already the stored byte, so the matcher writes
                         // straight into the row.
                         if constexpr (bits == 8) {
                             matcher.IndexOfRun(block[t], columns, out);
                         } else {
                             std::uint8_t index[kBlockColumns];
                             matcher.IndexOfRun(block[t], columns, index);
                             for (std::int32_t c = 0; c < columns; c += perByte) {
                                 // Stops at the block's last pixel: at 1 bit with 10 columns, the
                                 // second byte takes pixels 8 and 9 only, in bits 7 and 6.
                                 const std::int32_t last =
                                     c + perByte < columns ? c + perByte : columns;
                                 unsigned sum = 0;
                                 for (std::int32_t k = c; k < last; ++k) {
                                     // Adding equals a bitwise or as long as each index is below 1
                                     // << bits; a larger one would spill into its neighbour. At 4
                                     // bits, indices 3 and 10 give 48 + 10 = 58.
                                     sum += unsigned{index[k]} << (8 - bits - bits * (k - c));
                                 }
                                 *out++ = static_cast<std::uint8_t>(sum);
                             }
                         }
                     }
                 });
}

}  // namespace

void DecodeRows8(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                 BmpImage& image) {
    DecodeIndexed<8>(tile.bytes, tile.rowBytes, tile.row, tile.rowCount, firstColumn, endColumn,
                     image, image.Palette());
}

void DecodeRows4(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                 BmpImage& image) {
    DecodeIndexed<4>(tile.bytes, tile.rowBytes, tile.row, tile.rowCount, firstColumn, endColumn,
                     image, image.Palette());
}

void DecodeRows1(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                 BmpImage& image) {
    DecodeIndexed<1>(tile.bytes, tile.rowBytes, tile.row, tile.rowCount, firstColumn, endColumn,
                     image, image.Palette());
}

// Only the bytes that hold pixels are written; whatever rowBytes adds after them is left as the
// caller set it.
void EncodeRows8(const RowTile& tile, const BmpImage& image, const PaletteMatcher& matcher) {
    EncodeIndexed<8>(tile.bytes, tile.rowBytes, tile.row, tile.rowCount, image, matcher);
}

void EncodeRows4(const RowTile& tile, const BmpImage& image, const PaletteMatcher& matcher) {
    EncodeIndexed<4>(tile.bytes, tile.rowBytes, tile.row, tile.rowCount, image, matcher);
}

void EncodeRows1(const RowTile& tile, const BmpImage& image, const PaletteMatcher& matcher) {
    EncodeIndexed<1>(tile.bytes, tile.rowBytes, tile.row, tile.rowCount, image, matcher);
}

void DecodeRows(std::int32_t depth, const RowTile& tile, std::int32_t firstColumn,
                std::int32_t endColumn, BmpImage& image) {
    switch (depth) {
        case 1:
            return DecodeRows1(tile, firstColumn, endColumn, image);
        case 4:
            return DecodeRows4(tile, firstColumn, endColumn, image);
        case 8:
            return DecodeRows8(tile, firstColumn, endColumn, image);
        case 24:
            return DecodeRows24(tile, firstColumn, endColumn, image);
        default:
            return DecodeRows32(tile, firstColumn, endColumn, image);
    }
}

// The matcher is dereferenced for depths 1, 4 and 8, so it must not be null there; the other
// depths ignore it.
void EncodeRows(std::int32_t depth, const RowTile& tile, const BmpImage& image,
                const PaletteMatcher* matcher) {
    switch (depth) {
        case 1:
            return EncodeRows1(tile, image, *matcher);
        case 4:
            return EncodeRows4(tile, image, *matcher);
        case 8:
            return EncodeRows8(tile, image, *matcher);
        case 16:
            return EncodeRows16(tile, image);
        case 24:
            return EncodeRows24(tile, image);
        // A depth not listed above is written as 32 bits rather than refused.
        default:
            return EncodeRows32(tile, image);
    }
}

}  // namespace vizir

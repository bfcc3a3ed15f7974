// Row coders of 24- and 32-bit files: blue, green, red (and alpha at 32 bits)
// per pixel, left to right. A 24-bit file stores no alpha; decoded pixels get
// alpha 0, as in a freshly sized grid.
//
// A block (bmpfile/pixel_blocks.h) is turned around in a small buffer held in
// the order of its destination: on decoding, each column's run of pixels
// lies bottom row first, as in the grid, and is copied into the column at
// once; on encoding, each stored row's run lies left to right.
#include <cstring>

#include "bmpfile/pixel_blocks.h"
#include "bmpfile/row_coders.h"

namespace vizir {
namespace {

// Copies column runs `block` of `rows` pixels into columns x0.. of the grid,
// starting at image row `low`.
void StoreColumns(const BgraPixel (&block)[kBlockColumns][kBlockRows], std::int32_t rows,
                  std::int32_t x0, std::int32_t columns, std::int32_t low, BmpImage& image) {
    BgraPixel* target = image.Column(x0) + low;
    const auto step = static_cast<std::size_t>(image.Height());
    if (rows == kBlockRows) {
        for (std::int32_t c = 0; c < columns; ++c, target += step) {
            std::memcpy(target, block[c], sizeof block[c]);
        }
        return;
    }
    const std::size_t bytes = sizeof(BgraPixel) * static_cast<std::size_t>(rows);
    for (std::int32_t c = 0; c < columns; ++c, target += step) std::memcpy(target, block[c], bytes);
}

// The reverse: rows runs `block` of `columns` pixels from columns x0.. of the
// grid, block[t] holding stored row t0 + t.
void LoadColumns(BgraPixel (&block)[kBlockRows][kBlockColumns], std::int32_t rows, std::int32_t x0,
                 std::int32_t columns, std::int32_t top, const BmpImage& image) {
    const BgraPixel* source = image.Column(x0) + top;
    const auto step = static_cast<std::size_t>(image.Height());
    for (std::int32_t c = 0; c < columns; ++c, source += step) {
        for (std::int32_t t = 0; t < rows; ++t) block[t][c] = *(source - t);
    }
}

template <int bytesPerPixel>
void DecodeDirect(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                  BmpImage& image) {
    const std::uint8_t* buffer = tile.bytes;
    const std::int32_t length = tile.rowBytes;
    const std::int32_t row = tile.row;
    const std::int32_t end = endColumn < image.Width() ? endColumn : image.Width();
    ForEachBlock(row, tile.rowCount, firstColumn, end,
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     BgraPixel block[kBlockColumns][kBlockRows];
                     for (std::int32_t t = 0; t < rows; ++t) {
                         const std::int32_t j = rows - 1 - t;  // bottom row first
                         const std::uint8_t* in = buffer +
                                                  static_cast<std::size_t>(t0 + t) * length +
                                                  bytesPerPixel * static_cast<std::size_t>(x0);
                         for (std::int32_t c = 0; c < columns; ++c, in += bytesPerPixel) {
                             if constexpr (bytesPerPixel == 4) {
                                 std::memcpy(&block[c][j], in, 4);
                             } else {
                                 block[c][j] = BgraPixel{in[0], in[1], in[2], 0};
                             }
                         }
                     }
                     StoreColumns(block, rows, x0, columns, row - t0 - (rows - 1), image);
                 });
}

}  // namespace

void DecodeRows32(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                  BmpImage& image) {
    DecodeDirect<4>(tile, firstColumn, endColumn, image);
}

void DecodeRows24(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                  BmpImage& image) {
    DecodeDirect<3>(tile, firstColumn, endColumn, image);
}

void EncodeRows32(const RowTile& tile, const BmpImage& image) {
    std::uint8_t* buffer = tile.bytes;
    const std::int32_t length = tile.rowBytes;
    const std::int32_t row = tile.row;
    ForEachBlock(row, tile.rowCount, 0, image.Width(),
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     BgraPixel block[kBlockRows][kBlockColumns];
                     LoadColumns(block, rows, x0, columns, row - t0, image);
                     for (std::int32_t t = 0; t < rows; ++t) {
                         std::memcpy(buffer + static_cast<std::size_t>(t0 + t) * length +
                                         4 * static_cast<std::size_t>(x0),
                                     block[t],
                                     sizeof(BgraPixel) * static_cast<std::size_t>(columns));
                     }
                 });
}

void EncodeRows24(const RowTile& tile, const BmpImage& image) {
    std::uint8_t* buffer = tile.bytes;
    const std::int32_t length = tile.rowBytes;
    const std::int32_t row = tile.row;
    const std::int32_t width = image.Width();
    ForEachBlock(row, tile.rowCount, 0, width,
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     BgraPixel block[kBlockRows][kBlockColumns];
                     LoadColumns(block, rows, x0, columns, row - t0, image);
                     // Every pixel but a row's last is stored as four bytes, the
                     // fourth overwritten by the next pixel's blue; the last keeps
                     // the fill bytes after it untouched.
                     const std::int32_t whole = x0 + columns < width ? columns : columns - 1;
                     for (std::int32_t t = 0; t < rows; ++t) {
                         std::uint8_t* out = buffer + static_cast<std::size_t>(t0 + t) * length +
                                             3 * static_cast<std::size_t>(x0);
                         for (std::int32_t c = 0; c < whole; ++c, out += 3) {
                             std::memcpy(out, &block[t][c], 4);
                         }
                         if (whole < columns) {
                             const BgraPixel p = block[t][whole];
                             out[0] = p.blue;
                             out[1] = p.green;
                             out[2] = p.red;
                         }
                     }
                 });
}

}  // namespace vizir

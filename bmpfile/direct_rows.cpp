// Row coders of 24- and 32-bit files: blue, green, red (and alpha at 32 bits)
// per pixel, left to right. A 24-bit file stores no alpha; decoded pixels get
// alpha 0, as in a freshly sized grid.
#include "bmpfile/pixel_blocks.h"
#include "bmpfile/row_coders.h"

namespace vizir {

void DecodeRows32(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                  BmpImage& image) {
    const std::uint8_t* buffer = tile.bytes;
    const std::int32_t length = tile.rowBytes;
    const std::int32_t row = tile.row;
    const std::int32_t end = endColumn < image.Width() ? endColumn : image.Width();
    ForEachBlock(row, tile.rowCount, firstColumn, end,
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     BgraPixel block[kBlockColumns][kBlockRows];
                     for (std::int32_t t = 0; t < rows; ++t) {
                         const std::uint8_t* in =
                             buffer + static_cast<std::size_t>(t0 + t) * length + 4 * x0;
                         for (std::int32_t c = 0; c < columns; ++c, in += 4) {
                             block[c][t] = BgraPixel{in[0], in[1], in[2], in[3]};
                         }
                     }
                     for (std::int32_t c = 0; c < columns; ++c) {
                         BgraPixel* target = image.Column(x0 + c) + (row - t0);
                         for (std::int32_t t = 0; t < rows; ++t) *(target - t) = block[c][t];
                     }
                 });
}

void DecodeRows24(const RowTile& tile, std::int32_t firstColumn, std::int32_t endColumn,
                  BmpImage& image) {
    const std::uint8_t* buffer = tile.bytes;
    const std::int32_t length = tile.rowBytes;
    const std::int32_t row = tile.row;
    const std::int32_t end = endColumn < image.Width() ? endColumn : image.Width();
    ForEachBlock(row, tile.rowCount, firstColumn, end,
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     BgraPixel block[kBlockColumns][kBlockRows];
                     for (std::int32_t t = 0; t < rows; ++t) {
                         const std::uint8_t* in =
                             buffer + static_cast<std::size_t>(t0 + t) * length + 3 * x0;
                         for (std::int32_t c = 0; c < columns; ++c, in += 3) {
                             block[c][t] = BgraPixel{in[0], in[1], in[2], 0};
                         }
                     }
                     for (std::int32_t c = 0; c < columns; ++c) {
                         BgraPixel* target = image.Column(x0 + c) + (row - t0);
                         for (std::int32_t t = 0; t < rows; ++t) *(target - t) = block[c][t];
                     }
                 });
}

void EncodeRows32(const RowTile& tile, const BmpImage& image) {
    std::uint8_t* buffer = tile.bytes;
    const std::int32_t length = tile.rowBytes;
    const std::int32_t row = tile.row;
    ForEachBlock(row, tile.rowCount, 0, image.Width(),
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     BgraPixel block[kBlockRows][kBlockColumns];
                     for (std::int32_t c = 0; c < columns; ++c) {
                         const BgraPixel* source = image.Column(x0 + c) + (row - t0);
                         for (std::int32_t t = 0; t < rows; ++t) block[t][c] = *(source - t);
                     }
                     for (std::int32_t t = 0; t < rows; ++t) {
                         std::uint8_t* out =
                             buffer + static_cast<std::size_t>(t0 + t) * length + 4 * x0;
                         for (std::int32_t c = 0; c < columns; ++c, out += 4) {
                             const BgraPixel p = block[t][c];
                             out[0] = p.blue;
                             out[1] = p.green;
                             out[2] = p.red;
                             out[3] = p.alpha;
                         }
                     }
                 });
}

void EncodeRows24(const RowTile& tile, const BmpImage& image) {
    std::uint8_t* buffer = tile.bytes;
    const std::int32_t length = tile.rowBytes;
    const std::int32_t row = tile.row;
    ForEachBlock(row, tile.rowCount, 0, image.Width(),
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     BgraPixel block[kBlockRows][kBlockColumns];
                     for (std::int32_t c = 0; c < columns; ++c) {
                         const BgraPixel* source = image.Column(x0 + c) + (row - t0);
                         for (std::int32_t t = 0; t < rows; ++t) block[t][c] = *(source - t);
                     }
                     for (std::int32_t t = 0; t < rows; ++t) {
                         std::uint8_t* out =
                             buffer + static_cast<std::size_t>(t0 + t) * length + 3 * x0;
                         for (std::int32_t c = 0; c < columns; ++c, out += 3) {
                             const BgraPixel p = block[t][c];
                             out[0] = p.blue;
                             out[1] = p.green;
                             out[2] = p.red;
                         }
                     }
                 });
}

}  // namespace vizir

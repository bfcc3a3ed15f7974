// Row coders of 24- and 32-bit files: blue, green, red (and alpha at 32 bits)
// per pixel, left to right. A 24-bit file stores no alpha; decoded pixels get
// alpha 0, as in a freshly sized grid.
#include "bmpfile/pixel_blocks.h"
#include "image/bmp_image.h"

namespace vizir {

bool BmpImage::DecodeRow32(const std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                           std::int32_t rowCount, std::int32_t firstColumn,
                           std::int32_t endColumn) {
    if (4 * static_cast<std::int64_t>(width_) > length) return false;
    const std::int32_t end = endColumn < width_ ? endColumn : width_;
    ForEachBlock(row, rowCount, firstColumn, end,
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
                         BgraPixel* target = Column(x0 + c) + (row - t0);
                         for (std::int32_t t = 0; t < rows; ++t) *(target - t) = block[c][t];
                     }
                 });
    return true;
}

bool BmpImage::DecodeRow24(const std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                           std::int32_t rowCount, std::int32_t firstColumn,
                           std::int32_t endColumn) {
    if (3 * static_cast<std::int64_t>(width_) > length) return false;
    const std::int32_t end = endColumn < width_ ? endColumn : width_;
    ForEachBlock(row, rowCount, firstColumn, end,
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
                         BgraPixel* target = Column(x0 + c) + (row - t0);
                         for (std::int32_t t = 0; t < rows; ++t) *(target - t) = block[c][t];
                     }
                 });
    return true;
}

bool BmpImage::EncodeRow32(std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                           std::int32_t rowCount) const {
    if (4 * static_cast<std::int64_t>(width_) > length) return false;
    ForEachBlock(row, rowCount, 0, width_,
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     BgraPixel block[kBlockRows][kBlockColumns];
                     for (std::int32_t c = 0; c < columns; ++c) {
                         const BgraPixel* source = Column(x0 + c) + (row - t0);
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
    return true;
}

bool BmpImage::EncodeRow24(std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                           std::int32_t rowCount) const {
    if (3 * static_cast<std::int64_t>(width_) > length) return false;
    ForEachBlock(row, rowCount, 0, width_,
                 [&](std::int32_t t0, std::int32_t rows, std::int32_t x0, std::int32_t columns) {
                     BgraPixel block[kBlockRows][kBlockColumns];
                     for (std::int32_t c = 0; c < columns; ++c) {
                         const BgraPixel* source = Column(x0 + c) + (row - t0);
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
    return true;
}

}  // namespace vizir

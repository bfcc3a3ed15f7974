// Row coders of 24- and 32-bit files: blue, green, red (and alpha at 32 bits)
// per pixel, left to right. A 24-bit file stores no alpha; decoded pixels get
// alpha 0, as in a freshly sized grid.
#include "image/bmp_image.h"

namespace vizir {

bool BmpImage::DecodeRow32(const std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                           std::int32_t rowCount) {
    if (4 * static_cast<std::int64_t>(width_) > length) return false;
    for (std::int32_t x = 0; x < width_; ++x) {
        BgraPixel* target = Column(x) + row;
        const std::uint8_t* in = buffer + 4 * static_cast<std::size_t>(x);
        for (std::int32_t t = 0; t < rowCount; ++t, in += length) {
            *(target - t) = BgraPixel{in[0], in[1], in[2], in[3]};
        }
    }
    return true;
}

bool BmpImage::DecodeRow24(const std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                           std::int32_t rowCount) {
    if (3 * static_cast<std::int64_t>(width_) > length) return false;
    for (std::int32_t x = 0; x < width_; ++x) {
        BgraPixel* target = Column(x) + row;
        const std::uint8_t* in = buffer + 3 * static_cast<std::size_t>(x);
        for (std::int32_t t = 0; t < rowCount; ++t, in += length) {
            *(target - t) = BgraPixel{in[0], in[1], in[2], 0};
        }
    }
    return true;
}

bool BmpImage::EncodeRow32(std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                           std::int32_t rowCount) const {
    if (4 * static_cast<std::int64_t>(width_) > length) return false;
    for (std::int32_t x = 0; x < width_; ++x) {
        const BgraPixel* source = Column(x) + row;
        std::uint8_t* out = buffer + 4 * static_cast<std::size_t>(x);
        for (std::int32_t t = 0; t < rowCount; ++t, out += length) {
            const BgraPixel p = *(source - t);
            out[0] = p.blue;
            out[1] = p.green;
            out[2] = p.red;
            out[3] = p.alpha;
        }
    }
    return true;
}

bool BmpImage::EncodeRow24(std::uint8_t* buffer, std::int32_t length, std::int32_t row,
                           std::int32_t rowCount) const {
    if (3 * static_cast<std::int64_t>(width_) > length) return false;
    for (std::int32_t x = 0; x < width_; ++x) {
        const BgraPixel* source = Column(x) + row;
        std::uint8_t* out = buffer + 3 * static_cast<std::size_t>(x);
        for (std::int32_t t = 0; t < rowCount; ++t, out += length) {
            const BgraPixel p = *(source - t);
            out[0] = p.blue;
            out[1] = p.green;
            out[2] = p.red;
        }
    }
    return true;
}

}  // namespace vizir

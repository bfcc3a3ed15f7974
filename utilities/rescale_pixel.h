// The arithmetic of one rescaled pixel, shared by the plain and the vector
// code: double precision, a fixed order of operations, truncation.
#pragma once

#include <cstdint>

#include "image/bgra_pixel.h"

namespace vizir {

// A channel from its interpolated value: truncated towards zero to 32 bits,
// then its low byte.
inline std::uint8_t RescaledChannel(double value) {
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
}

// Blend of two pixels along one axis, far × f + near × (1 − f), channel by
// channel: red, green, blue. Alpha stays 0.
inline BgraPixel BlendPixels(const BgraPixel& near, const BgraPixel& far, double f) {
    const double complement = 1.0 - f;
    BgraPixel out{0, 0, 0, 0};
    out.red = RescaledChannel(static_cast<double>(far.red) * f +
                              static_cast<double>(near.red) * complement);
    out.green = RescaledChannel(static_cast<double>(far.green) * f +
                                static_cast<double>(near.green) * complement);
    out.blue = RescaledChannel(static_cast<double>(far.blue) * f +
                               static_cast<double>(near.blue) * complement);
    return out;
}

// One interior pixel from its four neighbours, p<column><row> (p10 is the
// right neighbour of p00, p01 the one below). The weights and the sums are
// formed in exactly this order; blue adds the same four terms in an order of
// its own. Alpha stays 0.
inline BgraPixel BilinearPixel(const BgraPixel& p00, const BgraPixel& p10, const BgraPixel& p01,
                               const BgraPixel& p11, double fx, double fy) {
    const double w11 = fx * fy;
    const double w00 = ((1.0 - fx) - fy) + w11;
    const double w01 = fy - w11;
    const double w10 = fx - w11;
    const auto d = [](std::uint8_t v) { return static_cast<double>(v); };
    BgraPixel pixel{0, 0, 0, 0};
    pixel.red = RescaledChannel(((d(p10.red) * w10 + d(p01.red) * w01) + d(p11.red) * w11) +
                                d(p00.red) * w00);
    pixel.green = RescaledChannel(((d(p10.green) * w10 + d(p01.green) * w01) + d(p11.green) * w11) +
                                  d(p00.green) * w00);
    pixel.blue = RescaledChannel(((d(p11.blue) * w11 + d(p00.blue) * w00) + d(p10.blue) * w10) +
                                 d(p01.blue) * w01);
    return pixel;
}

}  // namespace vizir

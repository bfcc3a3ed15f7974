// Small images for the tests of the image utilities: pixels that name their
// position, random pixels, and a whole-image comparison that says where two
// images first differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "image/bmp_image.h"

namespace vizir::testing {

inline BgraPixel Bgra(int blue, int green, int red, int alpha) {
    return BgraPixel{static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                     static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(alpha)};
}

inline std::string Describe(const BgraPixel& p) {
    std::ostringstream out;
    out << int{p.blue} << "/" << int{p.green} << "/" << int{p.red} << "/" << int{p.alpha};
    return out.str();
}

// A 24-bit image whose pixel (x, y) is blue x, green y, red `tag`, alpha
// x + y + 1, so that every pixel and its origin can be told apart.
inline void MakePositionImage(BmpImage& image, std::int32_t width, std::int32_t height,
                              int tag = 0) {
    image.Resize(width, height);
    for (std::int32_t x = 0; x < width; ++x) {
        for (std::int32_t y = 0; y < height; ++y)
            image.WritePixel(x, y, Bgra(x, y, tag, x + y + 1));
    }
}

inline void FillRandom(BmpImage& image, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::int32_t x = 0; x < image.Width(); ++x) {
        for (std::int32_t y = 0; y < image.Height(); ++y)
            image.WritePixel(x, y, Bgra(byte(random), byte(random), byte(random), byte(random)));
    }
}

// Depth, size, palette, resolution and every pixel's four bytes.
inline ::testing::AssertionResult SameImage(const BmpImage& actual, const BmpImage& expected) {
    if (actual.BitDepth() != expected.BitDepth() || actual.Width() != expected.Width() ||
        actual.Height() != expected.Height() || actual.HasPalette() != expected.HasPalette()) {
        return ::testing::AssertionFailure()
               << "got " << actual.Width() << "x" << actual.Height() << " at " << actual.BitDepth()
               << " bits, expected " << expected.Width() << "x" << expected.Height() << " at "
               << expected.BitDepth() << " bits";
    }
    if (actual.XPelsPerMeter() != expected.XPelsPerMeter() ||
        actual.YPelsPerMeter() != expected.YPelsPerMeter()) {
        return ::testing::AssertionFailure()
               << "resolution " << actual.XPelsPerMeter() << "x" << actual.YPelsPerMeter()
               << ", expected " << expected.XPelsPerMeter() << "x" << expected.YPelsPerMeter();
    }
    if (actual.HasPalette()) {
        for (std::int32_t i = 0; i < actual.PaletteSize(); ++i) {
            if (!(actual.PaletteEntry(i) == expected.PaletteEntry(i)))
                return ::testing::AssertionFailure() << "palette entry " << i << " differs";
        }
    }
    for (std::int32_t y = 0; y < actual.Height(); ++y) {
        for (std::int32_t x = 0; x < actual.Width(); ++x) {
            const BgraPixel a = actual.ReadPixel(x, y);
            const BgraPixel e = expected.ReadPixel(x, y);
            if (!(a == e)) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                     << Describe(a) << ", expected " << Describe(e);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vizir::testing

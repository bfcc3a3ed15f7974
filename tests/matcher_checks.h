// Checks of the palette matcher against the plain linear search, shared by
// the quick tests and the exhaustive ones.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/bmp_image.h"
#include "image/palette_matcher.h"
#include "image/standard_palette.h"
#include "tests/support/nearest_colour.h"
#include "utilities/gray_palette.h"

namespace vizir::testing {

constexpr std::int32_t kRun = 64;  // pixels per call, as the row coders pass them

inline std::vector<BgraPixel> Standard(int depth) {
    std::vector<BgraPixel> palette(std::size_t{1} << depth);
    WriteStandardPalette(depth, palette.data());
    return palette;
}

inline std::vector<BgraPixel> Gray(int depth) {
    BmpImage image;
    image.ChangeBitDepth(depth);
    FillGrayscalePalette(image);
    return std::vector<BgraPixel>(image.Palette(), image.Palette() + image.PaletteSize());
}

inline BgraPixel Rgb(int red, int green, int blue) {
    return BgraPixel{static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                     static_cast<std::uint8_t>(red), 0};
}

inline PaletteMatcher* NewMatcher(const std::vector<BgraPixel>& palette, std::uint64_t pixels) {
    return new PaletteMatcher(palette.data(), static_cast<std::int32_t>(palette.size()), pixels);
}

// Feeds the matcher colours that are not in the palette until it has built
// its cells (palettes of more than 16 entries and large images only).
inline void WarmUp(const PaletteMatcher& matcher) {
    std::mt19937 rng(5);
    std::vector<BgraPixel> colours(kRun);
    std::uint8_t out[kRun];
    for (int pass = 0; pass < 4096 && !matcher.UsesCells(); ++pass) {
        for (BgraPixel& c : colours) c = Rgb(rng() & 255, rng() & 255, rng() & 255);
        matcher.IndexOfRun(colours.data(), kRun, out);
    }
}

// Counts the colours where the matcher differs from the linear search and
// reports the first few.
inline int CompareAll(const PaletteMatcher& matcher, const std::vector<BgraPixel>& palette,
                      const std::vector<BgraPixel>& colours, const std::string& name) {
    int wrong = 0;
    std::uint8_t out[kRun];
    for (std::size_t at = 0; at < colours.size(); at += kRun) {
        const auto n =
            static_cast<std::int32_t>(colours.size() - at < kRun ? colours.size() - at : kRun);
        matcher.IndexOfRun(colours.data() + at, n, out);
        for (std::int32_t i = 0; i < n; ++i) {
            const BgraPixel p = colours[at + i];
            const std::uint8_t want = LinearNearest(palette, p);
            if (out[i] != want && ++wrong <= 3) {
                ADD_FAILURE() << name << ": colour " << int(p.red) << "," << int(p.green) << ","
                              << int(p.blue) << " gave " << int(out[i]) << ", linear search "
                              << int(want);
            }
            if (matcher.IndexOf(p) != out[i] && ++wrong <= 3) {
                ADD_FAILURE() << name << ": IndexOf and IndexOfRun differ";
            }
        }
    }
    return wrong;
}

}  // namespace vizir::testing

// Every colour of the cube through the matcher, once its cells serve, for the
// standard and gray palettes of every indexed depth and for a random palette
// of duplicates and ties given the stored bytes of 24-bit rows, against the
// plain linear search. Some 10^8 linear searches: too slow for the quick tests.
#include <gtest/gtest.h>

#include <random>

#include "tests/matcher_checks.h"

namespace vizir {
namespace {

using namespace vizir::testing;

TEST(PaletteMatcher, StandardAndGrayPalettesMatchTheLinearSearchForEveryColour) {
    struct Case {
        std::string name;
        std::vector<BgraPixel> palette;
    };
    const std::vector<Case> cases = {
        {"standard 1-bit", Standard(1)}, {"standard 4-bit", Standard(4)},
        {"standard 8-bit", Standard(8)}, {"gray 1-bit", Gray(1)},
        {"gray 4-bit", Gray(4)},         {"gray 8-bit", Gray(8)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<PaletteMatcher> matcher(NewMatcher(c.palette, UINT64_MAX));
        WarmUp(*matcher);
        EXPECT_EQ(matcher->UsesCells(), c.palette.size() == 256) << c.name;
        // One red plane at a time keeps the colour list small.
        int wrong = 0;
        std::vector<BgraPixel> plane(256 * 256);
        for (int r = 0; r < 256 && wrong == 0; ++r) {
            for (int g = 0; g < 256; ++g) {
                for (int b = 0; b < 256; ++b) plane[g * 256 + b] = Rgb(r, g, b);
            }
            wrong += CompareAll(*matcher, c.palette, plane, c.name);
        }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST(PaletteMatcher, StoredRowsMatchTheLinearSearchForEveryColourOnARandomPaletteWithTies) {
    // Entries on a coarse grid, a third of them repeated: colours half way
    // between entries, and between copies of one colour, everywhere.
    std::mt19937 rng(31);
    std::vector<BgraPixel> palette(256);
    for (int i = 0; i < 256; ++i) {
        palette[i] = i % 3 == 2
                         ? palette[rng() % static_cast<unsigned>(i)]
                         : Rgb(static_cast<int>(rng() % 16) * 17, static_cast<int>(rng() % 8) * 36,
                               static_cast<int>(rng() % 32) * 8);
    }
    // Made for as many pixels as the cube holds: the cells are built at once, on threads.
    std::unique_ptr<PaletteMatcher> matcher(NewMatcher(palette, std::uint64_t{1} << 24));
    ASSERT_TRUE(matcher->UsesCells());
    int wrong = 0;
    std::vector<std::uint8_t> row(3 * 256 * 256);
    std::vector<std::uint8_t> out(256 * 256);
    for (int r = 0; r < 256 && wrong == 0; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                std::uint8_t* at = row.data() + 3 * (g * 256 + b);
                at[0] = static_cast<std::uint8_t>(b);
                at[1] = static_cast<std::uint8_t>(g);
                at[2] = static_cast<std::uint8_t>(r);
            }
        }
        matcher->IndexOfStored(row.data(), 3, 256 * 256, out.data());
        for (int n = 0; n < 256 * 256; ++n) {
            const std::uint8_t want = LinearNearest(palette, Rgb(r, n >> 8, n & 255));
            if (out[n] != want && ++wrong <= 3) {
                ADD_FAILURE() << "colour " << r << "," << (n >> 8) << "," << (n & 255) << " gave "
                              << int(out[n]) << ", linear search " << int(want);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vizir

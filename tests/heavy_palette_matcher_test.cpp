// Every colour of the cube through the matcher, once its cells serve, for the
// standard and gray palettes of every indexed depth, against the plain linear
// search. Some 10^8 linear searches: too slow for the quick tests.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vizir

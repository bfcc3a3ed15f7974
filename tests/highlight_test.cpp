// Brightness scaling and the rectangle it applies to.
#include <gtest/gtest.h>

#include <cstring>

#include "highlight/highlight.h"

namespace vizir {
namespace {

// Comparing bit patterns pins the order of the arithmetic, since a change of one unit in the last
// place fails. 99 * 0.01f gives 0x3F7D70A3, one step below the float nearest 0.99.
TEST(BrightnessFactor, SinglePrecisionStepByStep) {
    struct Case {
        int percent;
        std::uint32_t bits;  // the factor's IEEE single-precision bit pattern
    };
    // 100: exactly 1; below: p * 0.01f; above: (p - 100) * 0.01f + 1.
    const Case cases[] = {{100, 0x3F800000}, {50, 0x3F000000},  {0, 0x00000000},
                          {99, 0x3F7D70A3},  {107, 0x3F88F5C3}, {200, 0x40000000}};
    for (const Case& c : cases) {
        const float factor = BrightnessFactor(c.percent);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &factor, sizeof bits);
        EXPECT_EQ(bits, c.bits) << c.percent << " % gives " << factor;
    }
}

// Inputs are whole percentages, so each row runs BrightnessFactor and ScaleChannel together, and a
// tiny error in the factor can move the truncated result by one. 80 % of 100 falls just short of
// 80 and becomes 79, while 107 * 0.01f would turn 100 into 106 instead of 107.
TEST(ScaleChannel, PercentagesAndTheirEdges) {
    struct Case {
        int percent, before, after;
        const char* why;
    };
    const Case cases[] = {
        {100, 173, 173, "100 % keeps the value"},
        {0, 255, 0, "0 % is black"},
        {-20, 200, 0, "negative percentages clamp to 0"},
        {INT32_MIN, 255, 0, "even the most negative one"},
        {50, 255, 127, "truncated, not rounded"},
        {10, 10, 0, "0.01f lies below one hundredth"},
        {80, 100, 79, "likewise"},
        {99, 100, 98, "likewise"},
        {107, 100, 107, "above 100 the factor is built from percent - 100"},
        {200, 128, 255, "256 is clamped"},
        {255, 1, 2, "a small value grows"},
        {150, 0, 0, "black stays black"},
        {INT32_MAX, 1, 255, "huge factors clamp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScaleChannel(static_cast<std::uint8_t>(c.before), BrightnessFactor(c.percent)),
                  c.after)
            << c.percent << " % of " << c.before << ": " << c.why;
    }
}

// An image whose every pixel is (blue 100, green 150, red 200, alpha 33).
BmpImage Uniform(int width, int height) {
    // An indexed depth could not hold this arbitrary colour. At 32 bits ReadPixel gives back the
    // exact channels and the alpha that the tests compare.
    BmpImage image;
    image.ChangeBitDepth(32);
    image.Resize(width, height);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) image.WritePixel(x, y, BgraPixel{100, 150, 200, 33});
    }
    return image;
}

TEST(ScaleRectangle, VisitsExactlyTheIntersectionWithTheImage) {
    struct Case {
        const char* name;
        Rectangle rectangle;
        // Both ends are inclusive. Rows with nothing to change use left 1 and right 0, which no x
        // satisfies.
        int left, right, top, bottom;  // the pixels that must change; left > right: none
    };
    // The last two rectangle numbers are spans added to the corner, so a span of 0 still covers
    // one column or row. {-2, 0, 4, 0} reaches columns -2 to 2, cut to 0 to 2. INT32_MAX - 1 plus
    // INT32_MAX would wrap to -3 in 32 bits.
    const Case cases[] = {
        {"one pixel", {2, 1, 0, 0}, 2, 2, 1, 1},
        {"negative x is cut at the left edge", {-2, 0, 4, 0}, 0, 2, 0, 0},
        {"past the right and bottom edges", {3, 2, 100, 100}, 3, 4, 2, 3},
        {"negative span", {1, 1, -1, 2}, 1, 0, 0, 0},
        {"wholly outside", {7, 0, 3, 3}, 1, 0, 0, 0},
        {"wholly above", {0, -9, 4, 5}, 1, 0, 0, 0},
        {"far edges beyond 32 bits", {INT32_MAX - 1, 0, INT32_MAX, 0}, 1, 0, 0, 0},
        {"the widest rectangle", {-5, -5, INT32_MAX, INT32_MAX}, 0, 4, 0, 3},
        {"ends just left of the image", {INT32_MIN, 0, INT32_MAX, 3}, 1, 0, 0, 0},
        {"rows count from the top", {0, 0, 4, 0}, 0, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh image for each case keeps scaling from adding up.
        BmpImage image = Uniform(5, 4);
        ScaleRectangle(image, c.rectangle, 50);
        for (int x = 0; x < 5; ++x) {
            for (int y = 0; y < 4; ++y) {
                const bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                // Half of 100, 150 and 200; alpha stays 33 inside the rectangle too.
                const BgraPixel expected =
                    inside ? BgraPixel{50, 75, 100, 33} : BgraPixel{100, 150, 200, 33};
                EXPECT_EQ(image.ReadPixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST(ScaleRectangle, EachPixelIsScaledOnce) {
    BmpImage image = Uniform(3, 3);
    ScaleRectangle(image, Rectangle{-2, -2, 6, 6}, 200);
    // Only blue can show a second scaling: once gives 200, twice would give 255. Green and red
    // already clamp after one.
    EXPECT_EQ(image.ReadPixel(1, 1), (BgraPixel{200, 255, 255, 33}));
}

}  // namespace
}  // namespace vizir

// Bilinear rescaling: the new size per mode, the worked examples, refusals
// that leave the image alone, and the fast implementation against a plain
// pixel-by-pixel one.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <random>

#include "tests/utility_images.h"
#include "utilities/rescale.h"

namespace vizir {
namespace {

using testing::Bgra;
using testing::SameImage;

// The rescale written out step by step, one pixel at a time through
// PixelRef, rows outer and columns inner, for amounts whose products fit in
// 32 bits.
bool ReferenceRescale(BmpImage& image, char letter, std::int32_t amount) {
    // The cast to unsigned char matters because toupper is undefined for a negative char, which a
    // byte above 127 can be.
    const char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // The old pixels are read from this copy, because image is resized and overwritten in place
    // further down.
    BmpImage copy(image);
    if (mode != 'P' && mode != 'W' && mode != 'H' && mode != 'F') return false;
    const std::int32_t sw = copy.Width();
    const std::int32_t sh = copy.Height();
    char m = mode;
    // F resolves to the longer side and a square falls to H: 11x11 with F 15 becomes 14x15, not
    // 15x14.
    if (m == 'F') m = sw > sh ? 'W' : 'H';
    std::int32_t dw = 0;
    std::int32_t dh = 0;
    if (m == 'P') {
        // The product is formed first and then scaled by 0.01: 50 percent of 3 is 150 * 0.01 =
        // 1.5, cut to 1. Scaling the percentage first could round differently.
        dw = static_cast<std::int32_t>(std::floor(static_cast<double>(amount * sw) * 0.01));
        dh = static_cast<std::int32_t>(std::floor(static_cast<double>(amount * sh) * 0.01));
    } else if (m == 'W') {
        dw = amount;
        // The quotient is rounded before the multiplication, and the expected sizes depend on
        // that. For 11x11 and W 15, (15 / 11) * 11 lands just below 15, so the height is 14.
        // Computing 15 * 11 / 11 would give 15.
        const double q = static_cast<double>(amount) / static_cast<double>(sw);
        dh = static_cast<std::int32_t>(std::floor(q * static_cast<double>(sh)));
    } else {
        dh = amount;
        const double q = static_cast<double>(amount) / static_cast<double>(sh);
        dw = static_cast<std::int32_t>(std::floor(q * static_cast<double>(sw)));
    }
    // Zero and negative amounts are accepted, not refused. They end here as a side of 1, as does a
    // side that rounded down to 0.
    if (dw < 1) dw = 1;
    if (dh < 1) dh = 1;
    image.Resize(dw, dh);
    image.ChangeBitDepth(24);

    // Maps new column i to its left old neighbour x0 and the fraction fx towards the next one, so
    // that the first and last columns of both images coincide. From 2 to 3 columns, i = 1 gives 1
    // * 1 / 2 = 0.5, so x0 = 0 and fx = 0.5. The divisor is 0 when dw is 1, but the callers' loops
    // stop before dw - 1 and then make no call.
    const auto column = [&](std::int32_t i, std::int32_t& x0, double& fx) {
        const double sx = (static_cast<double>(i) * (static_cast<double>(sw) - 1.0)) /
                          (static_cast<double>(dw) - 1.0);
        x0 = static_cast<std::int32_t>(std::floor(sx));
        fx = sx - static_cast<double>(x0);
    };
    const auto d = [](std::uint8_t v) { return static_cast<double>(v); };
    // Truncates instead of rounding, so 87.5 is stored as 87 and a sum a hair under 200 as 199.
    const auto put = [](std::uint8_t& channel, double v) {
        channel = static_cast<std::uint8_t>(static_cast<unsigned>(v));
    };
    // The last row and last column are left out because they have no neighbour beyond them to
    // blend with. This also keeps the division by dh - 1 from running when dh is 1.
    for (std::int32_t j = 0; j < dh - 1; ++j) {
        const double sy = (static_cast<double>(j) * (static_cast<double>(sh) - 1.0)) /
                          (static_cast<double>(dh) - 1.0);
        const auto y0 = static_cast<std::int32_t>(std::floor(sy));
        const double fy = sy - static_cast<double>(y0);
        for (std::int32_t i = 0; i < dw - 1; ++i) {
            std::int32_t x0 = 0;
            double fx = 0;
            column(i, x0, fx);
            const BgraPixel p00 = copy.PixelRef(x0, y0);
            const BgraPixel p10 = copy.PixelRef(x0 + 1, y0);
            const BgraPixel p01 = copy.PixelRef(x0, y0 + 1);
            const BgraPixel p11 = copy.PixelRef(x0 + 1, y0 + 1);
            // The four weights add up to 1 apart from rounding, and w00 equals (1 - fx) * (1 - fy)
            // written as a sum. Keep the order of the operations: a difference in the last bit can
            // move a truncated channel by one.
            const double w11 = fx * fy;
            const double w00 = ((1.0 - fx) - fy) + w11;
            const double w01 = fy - w11;
            const double w10 = fx - w11;
            BgraPixel& out = image.PixelRef(i, j);
            // Red and green add the neighbours in the order p10, p01, p11, p00. Alpha is not
            // written here, nor in the two edge passes below.
            put(out.red,
                ((d(p10.red) * w10 + d(p01.red) * w01) + d(p11.red) * w11) + d(p00.red) * w00);
            put(out.green, ((d(p10.green) * w10 + d(p01.green) * w01) + d(p11.green) * w11) +
                               d(p00.green) * w00);
            // Blue starts with p11 and p00 instead, so it can truncate differently from red and
            // green even when all the channels hold the same value.
            put(out.blue,
                ((d(p11.blue) * w11 + d(p00.blue) * w00) + d(p10.blue) * w10) + d(p01.blue) * w01);
        }
        // The last new column lies exactly on the last old one, so only the vertical blend
        // remains. In the 2x2 to 3x3 example, row 1 blends blue 20 and 40 at fy = 0.5 to 30.
        const BgraPixel upper = copy.PixelRef(sw - 1, y0);
        const BgraPixel lower = copy.PixelRef(sw - 1, y0 + 1);
        BgraPixel& out = image.PixelRef(dw - 1, j);
        put(out.red, d(lower.red) * fy + d(upper.red) * (1.0 - fy));
        put(out.green, d(lower.green) * fy + d(upper.green) * (1.0 - fy));
        put(out.blue, d(lower.blue) * fy + d(upper.blue) * (1.0 - fy));
    }
    // The bottom row likewise blends along x only. In the same example its middle pixel takes
    // green from 200 and 50, giving 125.
    for (std::int32_t i = 0; i < dw - 1; ++i) {
        std::int32_t x0 = 0;
        double fx = 0;
        column(i, x0, fx);
        const BgraPixel left = copy.PixelRef(x0, sh - 1);
        const BgraPixel right = copy.PixelRef(x0 + 1, sh - 1);
        BgraPixel& out = image.PixelRef(i, dh - 1);
        put(out.red, d(right.red) * fx + d(left.red) * (1.0 - fx));
        put(out.green, d(right.green) * fx + d(left.green) * (1.0 - fx));
        put(out.blue, d(right.blue) * fx + d(left.blue) * (1.0 - fx));
    }
    // The corner is assigned as a whole pixel, so it is the one place where an old alpha reaches
    // the result. For a 1x1 result both loops above are empty and this is the sole pixel written.
    image.PixelRef(dw - 1, dh - 1) = copy.PixelRef(sw - 1, sh - 1);
    return true;
}

TEST(RescaleImage, NewSizeFollowsTheModeInEitherCase) {
    struct Case {
        std::int32_t width, height;
        char letter;
        std::int32_t amount;
        std::int32_t newWidth, newHeight;
    };
    // Rows with amounts of 0 or below check that both sides are raised to 1. For 11x11 and W -5,
    // the width is -5 and the height about -5 before the raise.
    const Case cases[] = {
        {11, 11, 'W', 15, 15, 14},                             // (15 / 11) * 11 is just below 15
        {11, 11, 'H', 15, 14, 15}, {11, 11, 'F', 15, 14, 15},  // a square takes H
        {4, 3, 'F', 7, 7, 5},                                  // wider: W, floor(5.25)
        {3, 4, 'F', 7, 5, 7},                                  // higher: H
        {3, 3, 'P', 50, 1, 1},                                 // 150 * 0.01 rounds down to 1
        {3, 3, 'P', 0, 1, 1},      {3, 3, 'P', -40, 1, 1},
        {7, 5, 'P', 100, 7, 5},    {7, 5, 'P', 300, 21, 15},
        {10, 3, 'P', 33, 3, 1},  // 330 * 0.01 and 99 * 0.01
        {11, 11, 'W', 0, 1, 1},    {11, 11, 'W', -5, 1, 1},
        {5, 2, 'W', 2, 2, 1},  // floor(0.8) is 0, raised to 1
        {2, 5, 'H', 2, 1, 2},      {1, 1, 'W', 9, 9, 9},
        {1, 1, 'H', 9, 9, 9},
    };
    for (const Case& c : cases) {
        // The table holds capitals; each row runs a second time with the small letter, on a fresh
        // image because the rescale works in place.
        for (const char letter : {c.letter, static_cast<char>(std::tolower(c.letter))}) {
            SCOPED_TRACE(::testing::Message()
                         << c.width << "x" << c.height << " " << letter << " " << c.amount);
            BmpImage image;
            testing::MakePositionImage(image, c.width, c.height);
            ASSERT_TRUE(RescaleImage(image, letter, c.amount));
            EXPECT_EQ(image.Width(), c.newWidth);
            EXPECT_EQ(image.Height(), c.newHeight);
            EXPECT_EQ(image.BitDepth(), 24);
            EXPECT_FALSE(image.HasPalette());
        }
    }
}

TEST(RescaleImage, TwoByTwoToThreeByThreeWorkedExample) {
    BmpImage image;
    image.ChangeBitDepth(32);
    image.Resize(2, 2);
    image.WritePixel(0, 0, Bgra(10, 0, 0, 0));
    image.WritePixel(1, 0, Bgra(20, 100, 100, 11));
    image.WritePixel(0, 1, Bgra(30, 200, 200, 22));
    image.WritePixel(1, 1, Bgra(40, 50, 50, 33));
    ASSERT_TRUE(RescaleImage(image, 'P', 150));
    ASSERT_EQ(image.Width(), 3);
    ASSERT_EQ(image.Height(), 3);
    EXPECT_EQ(image.BitDepth(), 24);
    // Indexed [y][x], with channels in the order blue, green, red, alpha. The centre has fx = fy =
    // 0.5, so each old pixel weighs 0.25: blue is (10 + 20 + 30 + 40) / 4 = 25 and green (0 + 100
    // + 200 + 50) / 4 = 87.5, cut to 87. Of the old alphas, just the corner's 33 survives.
    const BgraPixel expected[3][3] = {
        {Bgra(10, 0, 0, 0), Bgra(15, 50, 50, 0), Bgra(20, 100, 100, 0)},
        {Bgra(20, 100, 100, 0), Bgra(25, 87, 87, 0), Bgra(30, 75, 75, 0)},
        {Bgra(30, 200, 200, 0), Bgra(35, 125, 125, 0), Bgra(40, 50, 50, 33)},
    };
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
            EXPECT_EQ(testing::Describe(image.ReadPixel(x, y)), testing::Describe(expected[y][x]));
        }
    }
}

// Blending equal pixels should give 200 everywhere, but some weighted sums end just below it and
// truncate to 199. This pins the exact order of the floating-point operations: a mathematically
// equal rewrite would move or remove these pixels. The new side is 5 * 170 * 0.01 = 8.5, cut to 8.
TEST(RescaleImage, UniformImageGainsFourPixelsFromTruncatedSums) {
    BmpImage image;
    image.Resize(5, 5);
    for (int x = 0; x < 5; ++x) {
        for (int y = 0; y < 5; ++y) image.WritePixel(x, y, Bgra(200, 200, 200, 0));
    }
    ASSERT_TRUE(RescaleImage(image, 'P', 170));
    ASSERT_EQ(image.Width(), 8);
    ASSERT_EQ(image.Height(), 8);
    struct Deviation {
        int x, y;
        BgraPixel pixel;
    };
    // The list is not symmetric, (6, 4) being in it but not (4, 6), because swapping fx and fy
    // changes the order in which the weights and sums are rounded.
    const Deviation deviations[] = {
        {3, 3, Bgra(200, 199, 199, 0)},  // red and green one lower
        {4, 4, Bgra(199, 200, 200, 0)},  // blue, summed in its own order
        {6, 4, Bgra(199, 200, 200, 0)},
        {1, 6, Bgra(199, 200, 200, 0)},
    };
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            BgraPixel expected = Bgra(200, 200, 200, 0);
            for (const Deviation& d : deviations) {
                if (d.x == x && d.y == y) expected = d.pixel;
            }
            SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
            EXPECT_EQ(testing::Describe(image.ReadPixel(x, y)), testing::Describe(expected));
        }
    }
}

// At 100 percent each new position falls exactly on an old pixel, so both fractions are 0 and p00
// gets the full weight.
TEST(RescaleImage, HundredPercentKeepsColoursButBecomesTwentyFourBit) {
    BmpImage image;
    testing::MakePositionImage(image, 6, 4, 77);
    // The loop below expects the colours written before this change of depth, so it also relies on
    // the switch to 8 bits keeping the stored pixels.
    image.ChangeBitDepth(8);
    ASSERT_TRUE(RescaleImage(image, 'p', 100));
    EXPECT_EQ(image.BitDepth(), 24);
    EXPECT_FALSE(image.HasPalette());
    ASSERT_EQ(image.Width(), 6);
    ASSERT_EQ(image.Height(), 4);
    for (int x = 0; x < 6; ++x) {
        for (int y = 0; y < 4; ++y) {
            // The bottom right pixel keeps its old alpha, 5 + 3 + 1 = 9; the others must have 0.
            const int alpha = (x == 5 && y == 3) ? 5 + 3 + 1 : 0;
            EXPECT_EQ(image.ReadPixel(x, y), Bgra(x, y, 77, alpha)) << x << ", " << y;
        }
    }
}

TEST(RescaleImage, SingleResultPixelIsTheOldBottomRight) {
    BmpImage image;
    testing::MakePositionImage(image, 3, 3, 9);
    ASSERT_TRUE(RescaleImage(image, 'P', 50));
    ASSERT_EQ(image.Width(), 1);
    ASSERT_EQ(image.Height(), 1);
    EXPECT_EQ(image.ReadPixel(0, 0), Bgra(2, 2, 9, 5));
}

TEST(RescaleImage, OnePixelWideOrHighSourceRepeatsAlongThatAxis) {
    BmpImage column;
    testing::MakePositionImage(column, 1, 3, 50);
    ASSERT_TRUE(RescaleImage(column, 'P', 300));  // 3 x 9
    ASSERT_EQ(column.Width(), 3);
    BmpImage row;
    testing::MakePositionImage(row, 3, 1, 50);
    ASSERT_TRUE(RescaleImage(row, 'P', 300));  // 9 x 3
    ASSERT_EQ(row.Height(), 3);
    // One pair of loops serves both images: along is y in the 3 x 9 result and x in the 9 x 3 one,
    // and across is the stretched one-pixel axis.
    for (int along = 0; along < 9; ++along) {
        for (int across = 1; across < 3; ++across) {
            BgraPixel a = column.ReadPixel(across, along);
            BgraPixel b = column.ReadPixel(0, along);
            // Alpha is left out of the comparison because the bottom right pixel keeps its old one
            // and would differ from its neighbours.
            a.alpha = b.alpha = 0;
            EXPECT_EQ(a, b) << "column image, (" << across << ", " << along << ")";
            a = row.ReadPixel(along, across);
            b = row.ReadPixel(along, 0);
            a.alpha = b.alpha = 0;
            EXPECT_EQ(a, b) << "row image, (" << along << ", " << across << ")";
        }
    }
}

// What a refused call must leave: everything but the resolution, whose unset
// fields the copy has set.
void ExpectUnchanged(const BmpImage& image, BmpImage& before) {
    // This changes before and takes over whatever resolution image now has, so a wrong resolution
    // goes unnoticed here. Callers check it themselves.
    before.SetPelsPerMeter(image.XPelsPerMeter(), image.YPelsPerMeter());
    EXPECT_TRUE(SameImage(image, before));
}

TEST(RescaleImage, RefusedLetterKeepsTheImageButSetsItsResolution) {
    struct Case {
        char letter;
        std::int32_t xBefore, yBefore, xAfter, yAfter;
    };
    // Each axis is treated on its own and just a 0 is replaced by 3780; other values stay, the
    // negative -7 included.
    const Case cases[] = {
        {'X', 0, 0, 3780, 3780},       {'x', 5000, 0, 5000, 3780}, {'\0', 0, -7, 3780, -7},
        {'Q', 2835, 2835, 2835, 2835}, {'1', 0, 0, 3780, 3780},
    };
    for (const Case& c : cases) {
        // The letter is printed as its number so that '\0' shows in the message.
        SCOPED_TRACE(::testing::Message() << "letter " << int{c.letter});
        BmpImage image;
        image.ChangeBitDepth(32);
        testing::MakePositionImage(image, 5, 4, 3);
        image.SetPelsPerMeter(c.xBefore, c.yBefore);
        BmpImage before(image);
        EXPECT_FALSE(RescaleImage(image, c.letter, 200));
        EXPECT_EQ(image.XPelsPerMeter(), c.xAfter);
        EXPECT_EQ(image.YPelsPerMeter(), c.yAfter);
        EXPECT_EQ(image.BitDepth(), 32);
        ExpectUnchanged(image, before);
    }
}

TEST(RescaleImage, SizeBeyondThePixelLimitOrMemoryIsRefused) {
    struct Case {
        const char* what;
        std::int32_t width, height;
        char letter;
        std::int32_t amount;
        // In this table 0 is a marker for the call without a limit, not a limit to pass on.
        std::uint64_t maxPixels;
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // The rows fail for different reasons. W 65536 on 3x2 needs 65536 x 43690 pixels. 10x10 at 200
    // percent needs 400, one more than 399. W on 1x3 needs a height of 3 * (2^31 - 1). The last
    // row needs about 4.6 * 10^18 pixels, which passes both the limit and the side check, so the
    // allocation itself has to fail cleanly.
    const Case cases[] = {
        // 2^31 - 1 times 2 does not fit in 32 bits; the result would be 42949672 square.
        {"P product beyond 32 bits", 2, 2, 'P', kMax, DefaultMaxPixels},
        {"P product beyond 32 bits, three-argument form", 2, 2, 'P', kMax, 0},
        {"W beyond the limit", 3, 2, 'W', 1 << 16, DefaultMaxPixels},
        {"limit of the call", 10, 10, 'P', 200, 399},
        {"side beyond 32 bits", 1, 3, 'W', kMax, std::numeric_limits<std::uint64_t>::max()},
        {"grid no allocation can hold", 1, 1, 'W', kMax, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpImage image;
        image.ChangeBitDepth(8);
        testing::MakePositionImage(image, c.width, c.height, 1);
        // A changed palette entry and a depth of 8 make a half-done rescale visible, since a
        // successful one ends at 24 bits without a palette.
        image.SetPaletteEntry(3, Bgra(1, 2, 3, 4));
        BmpImage before(image);
        if (c.maxPixels == 0) {
            EXPECT_FALSE(RescaleImage(image, c.letter, c.amount));
        } else {
            EXPECT_FALSE(RescaleImage(image, c.letter, c.amount, c.maxPixels));
        }
        // As with a refused letter, the unset resolution is filled in even though the call fails.
        EXPECT_EQ(image.XPelsPerMeter(), 3780);
        ExpectUnchanged(image, before);
    }
    BmpImage image;
    testing::MakePositionImage(image, 10, 10);
    // The counterpart of the 399 case: exactly 400 pixels are allowed, so the limit is inclusive.
    EXPECT_TRUE(RescaleImage(image, 'P', 200, 400));
    EXPECT_EQ(image.Width(), 20);
}

TEST(RescaleImage, MatchesThePlainImplementationOnManyImages) {
    // A fixed seed repeats the same images and amounts on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> side(1, 9);
    // Both ranges start below 1 so that the raise to a side of 1 is exercised too.
    std::uniform_int_distribution<int> amount(-3, 40);
    std::uniform_int_distribution<int> percent(-10, 420);
    const char letters[] = {'P', 'W', 'H', 'F', 'p', 'w', 'h', 'f'};
    for (int round = 0; round < 600; ++round) {
        BmpImage image;
        // 3 and 8 share no factor, so over 24 rounds each of the eight letters meets both depths.
        image.ChangeBitDepth(round % 3 == 0 ? 8 : 32);
        image.Resize(side(random), side(random));
        testing::FillRandom(image, random);
        const char letter = letters[round % 8];
        const int n = (letter == 'P' || letter == 'p') ? percent(random) : amount(random);
        SCOPED_TRACE(::testing::Message()
                     << image.Width() << "x" << image.Height() << " " << letter << " " << n);
        // Both functions work in place, so each needs its own copy of the random image.
        BmpImage expected(image);
        BmpImage actual(image);
        ASSERT_TRUE(ReferenceRescale(expected, letter, n));
        ASSERT_TRUE(RescaleImage(actual, letter, n));
        ASSERT_TRUE(SameImage(actual, expected));
    }
}

// Sizes large enough to be split over threads, tall, wide, up and down.
TEST(RescaleImage, MatchesThePlainImplementationOnLargeImages) {
    struct Case {
        std::int32_t width, height;
        char letter;
        std::int32_t amount;
    };
    // The products of side and percentage stay far within 32 bits, as ReferenceRescale needs; the
    // largest is 700 * 400. {700, 2, 'F', 900} resolves to W and becomes 900 x 2, while {1, 1,
    // 'W', 700} spreads one pixel over 700 x 700.
    const Case cases[] = {
        {97, 61, 'W', 1000}, {640, 480, 'P', 37},  {3, 700, 'P', 400},
        {700, 2, 'F', 900},  {255, 257, 'H', 800}, {1, 1, 'W', 700},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.width << "x" << c.height << " " << c.letter << " " << c.amount);
        BmpImage image;
        image.Resize(c.width, c.height);
        testing::FillRandom(image, random);
        BmpImage expected(image);
        BmpImage actual(image);
        ASSERT_TRUE(ReferenceRescale(expected, c.letter, c.amount));
        ASSERT_TRUE(RescaleImage(actual, c.letter, c.amount));
        ASSERT_TRUE(SameImage(actual, expected));
    }
}

}  // namespace
}  // namespace vizir

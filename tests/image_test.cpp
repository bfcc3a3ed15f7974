// The image object: construction, clamped access, resizing, bit depths and
// the standard palettes.
#include <gtest/gtest.h>

#include "image/bmp_image.h"
#include "image/integer_power.h"

namespace vizir {
namespace {

// Checks BmpImage in memory, without files, and the wrapping multiplication of IntegerPower. Each
// test builds its own image, changes its size, depth, pixels or palette, and reads the result
// back, so no state passes between tests. FillWithPositions marks the pixels before an operation,
// and a pixel that still holds its mark shows that the operation left it alone. This helper takes
// red, green, blue and stores them blue first with a fourth byte of 0.
BgraPixel Rgb(int r, int g, int b) {
    return BgraPixel{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                     static_cast<std::uint8_t>(r), 0};
}

// Gives every pixel of the image a colour that names its position.
void FillWithPositions(BmpImage& image) {
    for (std::int32_t x = 0; x < image.Width(); ++x) {
        for (std::int32_t y = 0; y < image.Height(); ++y) {
            // Blue holds x and green holds y, so pixel (2, 1) reads {2, 1, 7, 9}. The casts keep
            // the low 8 bits, so positions are distinct only up to 256 pixels a side.
            image.WritePixel(
                x, y, BgraPixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 9});
        }
    }
}

TEST(BmpImage, NewImageIsOneWhitePixelAt24BitsWithoutPalette) {
    BmpImage image;
    EXPECT_EQ(image.Width(), 1);
    EXPECT_EQ(image.Height(), 1);
    EXPECT_EQ(image.BitDepth(), 24);
    EXPECT_EQ(image.PaletteSize(), 16777216);
    EXPECT_FALSE(image.HasPalette());
    EXPECT_EQ(image.PaletteEntry(0), White);
    EXPECT_FALSE(image.SetPaletteEntry(0, Rgb(1, 2, 3)));
    EXPECT_EQ(image.XPelsPerMeter(), 0);
    EXPECT_EQ(image.YPelsPerMeter(), 0);
}

TEST(BmpImage, PixelAccessClampsEachCoordinateIntoTheImage) {
    BmpImage image;
    ASSERT_TRUE(image.Resize(4, 3));
    FillWithPositions(image);
    struct Case {
        int x, y, expectedX, expectedY;
    };
    // Each coordinate is clamped by itself. In this 4 by 3 image (-5, 7) becomes (0, 2): x rises
    // to 0 and y falls to the last row.
    const Case cases[] = {
        {-5, 7, 0, 2}, {10, -1, 3, 0}, {2, 1, 2, 1},
        {4, 3, 3, 2},  {-1, -1, 0, 0}, {INT32_MAX, INT32_MIN, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
        // Comparing addresses shows that PixelRef gives the stored pixel itself, not an equal
        // copy. Storage is indexed by column first, then by row.
        EXPECT_EQ(&image.PixelRef(c.x, c.y), &image.Column(c.expectedX)[c.expectedY]);
        EXPECT_EQ(image.ReadPixel(c.x, c.y), image.Column(c.expectedX)[c.expectedY]);
    }
    EXPECT_TRUE(image.WritePixel(1, 2, Rgb(9, 8, 7)));
    EXPECT_EQ(image.ReadPixel(1, 2), Rgb(9, 8, 7));
}

TEST(BmpImage, ResizeRefusesSidesBelowOneAndKeepsEverything) {
    BmpImage image;
    ASSERT_TRUE(image.Resize(3, 2));
    FillWithPositions(image);
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, -1}}) {
        EXPECT_FALSE(image.Resize(w, h));
        EXPECT_EQ(image.Width(), 3);
        EXPECT_EQ(image.Height(), 2);
        EXPECT_EQ(image.ReadPixel(2, 1), (BgraPixel{2, 1, 7, 9}));
    }
}

TEST(BmpImage, ResizeToTheSameSizeStillWhitensEveryPixel) {
    BmpImage image;
    ASSERT_TRUE(image.Resize(2, 2));
    FillWithPositions(image);
    image.SetPelsPerMeter(5, 6);
    ASSERT_TRUE(image.ChangeBitDepth(8));
    // The size does not change here, so a Resize that returned early would leave the position
    // colours and fail below.
    ASSERT_TRUE(image.Resize(2, 2));
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) EXPECT_EQ(image.ReadPixel(x, y), White);
    }
    EXPECT_EQ(image.BitDepth(), 8);
    EXPECT_EQ(image.XPelsPerMeter(), 5);
}

TEST(BmpImage, ResizeThatCannotAllocateLeavesTheImage) {
    BmpImage image;
    ASSERT_TRUE(image.Resize(2, 3));
    FillWithPositions(image);
    // 2^31-1 squared pixels cannot be had anywhere.
    EXPECT_FALSE(image.Resize(INT32_MAX, INT32_MAX));
    // The old size and pixels must outlive the failed call, so Resize may not give them up before
    // it has the new storage.
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(image.Height(), 3);
    EXPECT_EQ(image.ReadPixel(1, 2), (BgraPixel{1, 2, 7, 9}));
}

TEST(BmpImage, ChangeBitDepthRefusesUnsupportedDepths) {
    BmpImage image;
    ASSERT_TRUE(image.ChangeBitDepth(8));
    // The changed entry is a marker: a refused depth that still rebuilt the palette would wipe it
    // out.
    image.SetPaletteEntry(3, Rgb(1, 2, 3));
    for (int depth : {2, 0, 12, -8, 64}) {
        EXPECT_FALSE(image.ChangeBitDepth(depth));
        EXPECT_EQ(image.BitDepth(), 8);
        EXPECT_EQ(image.PaletteEntry(3), Rgb(1, 2, 3));
    }
}

TEST(BmpImage, ChangeBitDepthRebuildsThePaletteAndLeavesPixels) {
    BmpImage image;
    ASSERT_TRUE(image.Resize(3, 3));
    FillWithPositions(image);
    struct Case {
        int depth;
        bool palette;
        int size;
    };
    // The size is 2 to the power of the depth up to 24 bits, and 32 bits reports the same number
    // as 24. Above 8 bits it is a count of colours only, with no palette behind it.
    const Case cases[] = {{1, true, 2},       {4, true, 16},         {8, true, 256},
                          {16, false, 65536}, {24, false, 16777216}, {32, false, 16777216}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        ASSERT_TRUE(image.ChangeBitDepth(c.depth));
        EXPECT_EQ(image.BitDepth(), c.depth);
        EXPECT_EQ(image.HasPalette(), c.palette);
        EXPECT_EQ(image.PaletteSize(), c.size);
        // Pixels hold full colours rather than palette indices, so even the step down to 1 bit
        // leaves them as they were.
        EXPECT_EQ(image.ReadPixel(2, 1), (BgraPixel{2, 1, 7, 9}));
    }
    ASSERT_TRUE(image.ChangeBitDepth(24));
    EXPECT_EQ(image.PaletteEntry(5), White);
}

TEST(BmpImage, ChangingToTheSameDepthRestoresTheStandardPalette) {
    BmpImage image;
    ASSERT_TRUE(image.ChangeBitDepth(4));
    ASSERT_TRUE(image.SetPaletteEntry(9, Rgb(1, 1, 1)));
    ASSERT_TRUE(image.ChangeBitDepth(4));
    EXPECT_EQ(image.PaletteEntry(9), Rgb(255, 0, 0));
}

TEST(BmpImage, PaletteAccessOutsideThePalette) {
    BmpImage image;
    ASSERT_TRUE(image.ChangeBitDepth(8));
    // 256 is the first index past the end of an 8-bit palette, whose last entry, 255, is written
    // below.
    for (int index : {-1, 256, 1000}) {
        EXPECT_FALSE(image.SetPaletteEntry(index, Rgb(1, 2, 3)));
        EXPECT_EQ(image.PaletteEntry(index), White);
    }
    EXPECT_TRUE(image.SetPaletteEntry(255, Rgb(1, 2, 3)));
    EXPECT_EQ(image.PaletteEntry(255), Rgb(1, 2, 3));
}

TEST(BmpImage, FillStandardPaletteOnlyAtIndexedDepths) {
    BmpImage image;
    for (int depth : {16, 24, 32}) {
        ASSERT_TRUE(image.ChangeBitDepth(depth));
        EXPECT_FALSE(image.FillStandardPalette());
    }
    ASSERT_TRUE(image.ChangeBitDepth(1));
    image.SetPaletteEntry(0, Rgb(5, 5, 5));
    EXPECT_TRUE(image.FillStandardPalette());
    EXPECT_EQ(image.PaletteEntry(0), Rgb(0, 0, 0));
}

TEST(StandardPalette, EntriesAtEachDepth) {
    struct Case {
        int depth, index, r, g, b;
    };
    // At 8 bits, entries 10 to 245 sampled here follow the index bits: the low three times 32 give
    // red, the next three times 32 green, the top two times 64 blue. Entry 245 is 11 110 101 in
    // binary, so red is 5 x 32 = 160, green 6 x 32 = 192 and blue 3 x 64 = 192. Entries 8, 9 and
    // 246 onwards do not follow this rule.
    const Case cases[] = {
        {1, 0, 0, 0, 0},         {1, 1, 255, 255, 255},   {4, 1, 128, 0, 0},
        {4, 7, 128, 128, 128},   {4, 8, 192, 192, 192},   {4, 12, 0, 0, 255},
        {4, 15, 255, 255, 255},  {8, 0, 0, 0, 0},         {8, 7, 192, 192, 192},
        {8, 8, 192, 220, 192},   {8, 9, 166, 202, 240},   {8, 10, 64, 32, 0},
        {8, 63, 224, 224, 0},    {8, 64, 0, 0, 64},       {8, 245, 160, 192, 192},
        {8, 246, 255, 251, 240}, {8, 247, 160, 160, 164}, {8, 248, 128, 128, 128},
        {8, 249, 255, 0, 0},     {8, 254, 0, 255, 255},   {8, 255, 255, 255, 255},
    };
    BmpImage image;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.depth << " bits, entry " << c.index);
        ASSERT_TRUE(image.ChangeBitDepth(c.depth));
        EXPECT_EQ(image.PaletteEntry(c.index), Rgb(c.r, c.g, c.b));
    }
}

TEST(IntegerPower, RepeatedMultiplicationThatWraps) {
    EXPECT_EQ(IntegerPower(2, 0), 1);
    EXPECT_EQ(IntegerPower(2, -3), 1);
    EXPECT_EQ(IntegerPower(3, 4), 81);
    EXPECT_EQ(IntegerPower(2, 24), 16777216);
    // 2 to the 31st is one more than the largest 32-bit signed value and wraps to the smallest;
    // one more doubling leaves 0.
    EXPECT_EQ(IntegerPower(2, 31), INT32_MIN);
    EXPECT_EQ(IntegerPower(2, 32), 0);
}

}  // namespace
}  // namespace vizir

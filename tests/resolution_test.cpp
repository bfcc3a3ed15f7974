// Copy construction and the resolution in dots per inch: truncation both
// ways, unset fields that become 3780 when read, and copies that are
// independent of their source.
#include <gtest/gtest.h>

#include <limits>

#include "image/bmp_image.h"
#include "tests/utility_images.h"

namespace vizir {
namespace {

using testing::Bgra;

// The copy constructor reads the source's resolution as whole dpi and stores those dpi converted
// back to pels per metre, dropping the fraction in both steps. 3780 * 0.0254 = 96.012 gives 96,
// and 96 / 0.0254 = 3779.5 gives 3779. 5000 is exactly 127 dpi and survives.
TEST(Resolution, CopyTakesTheResolutionThroughWholeDpi) {
    struct Case {
        std::int32_t source;
        // Copying can change the source: the read of a field that holds 0 stores 3780 there, so
        // this is compared after the copy has been made.
        std::int32_t sourceAfter;  // an unset field becomes 3780
        std::int32_t dpi;
        std::int32_t copy;
    };
    // For 11811 the product is 299.9994, so 299 dpi and then 11771. For 1 and 39 the result is 0
    // dpi and the copy holds a plain 0, which XPelsPerMeter returns as it is. The negative row
    // shows rounding toward zero: -96.012 becomes -96, not -97.
    const Case cases[] = {
        {0, 3780, 96, 3779},     {3780, 3780, 96, 3779},
        {3779, 3779, 95, 3740},  {2835, 2835, 72, 2834},
        {5000, 5000, 127, 5000}, {11811, 11811, 299, 11771},
        {40, 40, 1, 39},         {1, 1, 0, 0},
        {39, 39, 0, 0},          {-3780, -3780, -96, -3779},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "source " << c.source);
        // The two axes are independent: the other one holds a different value.
        BmpImage source;
        source.SetPelsPerMeter(c.source, 5000);
        BmpImage copy(source);
        EXPECT_EQ(source.XPelsPerMeter(), c.sourceAfter);
        EXPECT_EQ(source.YPelsPerMeter(), 5000);
        EXPECT_EQ(copy.XPelsPerMeter(), c.copy);
        EXPECT_EQ(copy.YPelsPerMeter(), 5000);

        BmpImage vertical;
        vertical.SetPelsPerMeter(5000, c.source);
        BmpImage verticalCopy(vertical);
        EXPECT_EQ(vertical.YPelsPerMeter(), c.sourceAfter);
        EXPECT_EQ(verticalCopy.YPelsPerMeter(), c.copy);
        EXPECT_EQ(verticalCopy.XPelsPerMeter(), 5000);

        // Reading the dpi directly has the same effect on an unset field as copying, so the
        // getters run before the stored values are compared.
        BmpImage reader;
        reader.SetPelsPerMeter(c.source, c.source);
        EXPECT_EQ(reader.HorizontalDpi(), c.dpi);
        EXPECT_EQ(reader.VerticalDpi(), c.dpi);
        EXPECT_EQ(reader.XPelsPerMeter(), c.sourceAfter);
        EXPECT_EQ(reader.YPelsPerMeter(), c.sourceAfter);
    }
}

// Once a value falls below a whole dpi, a further copy loses another one: 3779 reads as 95.99, so
// 95 and 3740, then 94 and 3700, then 93 and 3661. 5000 stays put because 127 dpi converts without
// a fraction.
TEST(Resolution, EachCopyOfACopyLowersTheValueAgain) {
    struct Case {
        std::int32_t start;
        std::int32_t generations[4];
    };
    const Case cases[] = {
        {0, {3779, 3740, 3700, 3661}},
        {5000, {5000, 5000, 5000, 5000}},
        {2835, {2834, 2795, 2755, 2716}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start);
        BmpImage first;
        first.SetPelsPerMeter(c.start, c.start);
        BmpImage second(first);
        BmpImage third(second);
        BmpImage fourth(third);
        BmpImage fifth(fourth);
        const BmpImage* copies[] = {&second, &third, &fourth, &fifth};
        for (int g = 0; g < 4; ++g) {
            EXPECT_EQ(copies[g]->XPelsPerMeter(), c.generations[g]) << "generation " << g + 1;
            EXPECT_EQ(copies[g]->YPelsPerMeter(), c.generations[g]) << "generation " << g + 1;
        }
    }
}

// SetDpi truncates dpi / 0.0254 and the getter truncates the product again, so 96 is stored as
// 3779 and reads back as 95.
TEST(Resolution, SetDpiTruncatesAndReadsBackTruncatedAgain) {
    struct Case {
        std::int32_t dpi;
        std::int32_t stored;
        std::int32_t readBack;
        std::int32_t storedAfterRead;
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // The 1 dpi row reads back as 0 yet keeps 39: the default replaces a stored 0, not a computed
    // one. At the limit, 54546084 / 0.0254 is about 2147483622 and fits, while one dpi more gives
    // about 2147483661, above the 32-bit maximum, and is clamped.
    const Case cases[] = {
        {96, 3779, 95, 3779},
        {72, 2834, 71, 2834},
        {300, 11811, 299, 11811},
        {127, 5000, 127, 5000},
        {0, 0, 96, 3780},  // unset, and reading it sets it
        {-96, -3779, -95, -3779},
        {1, 39, 0, 39},
        // The largest values whose product still fits, and beyond: saturated.
        {54546084, 2147483622, 54546083, 2147483622},
        {-54546084, -2147483622, -54546083, -2147483622},
        {54546085, kMax, 54546084, kMax},
        {kMax, kMax, 54546084, kMax},
        {-54546085, kMin, -54546084, kMin},
        {kMin, kMin, -54546084, kMin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dpi << " dpi");
        BmpImage image;
        image.SetDpi(c.dpi, 72);
        EXPECT_EQ(image.XPelsPerMeter(), c.stored);
        EXPECT_EQ(image.YPelsPerMeter(), 2834);
        EXPECT_EQ(image.HorizontalDpi(), c.readBack);
        EXPECT_EQ(image.XPelsPerMeter(), c.storedAfterRead);
        // Swapping the arguments checks the other axis, and also that a new call overwrites what
        // the earlier read may have stored.
        image.SetDpi(72, c.dpi);
        EXPECT_EQ(image.YPelsPerMeter(), c.stored);
        EXPECT_EQ(image.XPelsPerMeter(), 2834);
        EXPECT_EQ(image.VerticalDpi(), c.readBack);
        EXPECT_EQ(image.YPelsPerMeter(), c.storedAfterRead);
    }
}

TEST(CopyConstruction, DefaultImageCopiesAsOneWhitePixelWithoutPalette) {
    BmpImage source;
    BmpImage copy(source);
    EXPECT_EQ(copy.BitDepth(), 24);
    EXPECT_EQ(copy.Width(), 1);
    EXPECT_EQ(copy.Height(), 1);
    EXPECT_FALSE(copy.HasPalette());
    EXPECT_EQ(copy.ReadPixel(0, 0), source.ReadPixel(0, 0));
    // The source is looked at after the copy, when its resolution has been read as dpi; the copy
    // then holds 3779, which reads as 95.
    EXPECT_EQ(source.XPelsPerMeter(), 3780);
    EXPECT_EQ(source.YPelsPerMeter(), 3780);
    EXPECT_EQ(copy.XPelsPerMeter(), 3779);
    EXPECT_EQ(copy.YPelsPerMeter(), 3779);
    EXPECT_EQ(source.HorizontalDpi(), 96);
    EXPECT_EQ(copy.HorizontalDpi(), 95);
}

TEST(CopyConstruction, KeepsDepthSizePaletteAndEveryByteOfThePixels) {
    for (const std::int32_t depth : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(::testing::Message() << depth << " bits");
        BmpImage source;
        source.ChangeBitDepth(depth);
        testing::MakePositionImage(source, 5, 3, depth);  // alpha bytes are not 0
        if (source.HasPalette()) {
            // The first component differs from entry to entry, so a palette copied short, shifted
            // or out of order cannot compare equal.
            for (std::int32_t i = 0; i < source.PaletteSize(); ++i)
                source.SetPaletteEntry(i, Bgra(255 - i % 256, i % 7, 3, i % 256));
        }
        BmpImage copy(source);
        // Only the resolution differs: 3780 read as 96 dpi comes back as 3779.
        source.SetPelsPerMeter(3779, 3779);
        EXPECT_TRUE(testing::SameImage(copy, source));
        EXPECT_EQ(copy.HasPalette(), depth <= 8);
    }
}

TEST(CopyConstruction, CopyAndSourceShareNothing) {
    BmpImage source;
    source.ChangeBitDepth(8);
    testing::MakePositionImage(source, 4, 4);
    BmpImage copy(source);
    // Both values are taken before the copy is written to, so they are what the source must still
    // hold afterwards.
    const BgraPixel sourcePixel = source.ReadPixel(1, 2);
    const BgraPixel sourceEntry = source.PaletteEntry(9);

    copy.PixelRef(1, 2) = Bgra(1, 1, 1, 1);
    copy.SetPaletteEntry(9, Bgra(2, 2, 2, 2));
    EXPECT_EQ(source.ReadPixel(1, 2), sourcePixel);
    EXPECT_EQ(source.PaletteEntry(9), sourceEntry);

    // Now the other direction, at a pixel and an entry not touched above. The copy must still show
    // the position pattern at (3, 3), and its own earlier edit at (1, 2).
    source.PixelRef(3, 3) = Bgra(7, 7, 7, 7);
    source.SetPaletteEntry(10, Bgra(8, 8, 8, 8));
    EXPECT_EQ(copy.ReadPixel(3, 3), Bgra(3, 3, 0, 7));
    EXPECT_FALSE(copy.PaletteEntry(10) == Bgra(8, 8, 8, 8));
    EXPECT_EQ(copy.ReadPixel(1, 2), Bgra(1, 1, 1, 1));
}

}  // namespace
}  // namespace vizir

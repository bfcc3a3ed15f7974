// Gray palettes per depth, and what a save then makes of the pixels.
#include <gtest/gtest.h>

#include <string>

#include "image/bmp_image.h"
#include "tests/test_files.h"
#include "tests/utility_images.h"
#include "utilities/gray_palette.h"

namespace vizir {
namespace {

using testing::Bgra;

// A copy taken before the fill is what shows that only the palette changed. The palette size is
// asserted first, so the loop below reads entries that exist.
TEST(FillGrayscalePalette, EvenLevelsPerIndexedDepth) {
    struct Case {
        std::int32_t depth;
        std::int32_t entries;
        int step;
    };
    // The step is 255 divided by the number of entries less one, so the last gray is full white:
    // 255 / 1 = 255, 255 / 15 = 17 and 255 / 255 = 1.
    const Case cases[] = {{1, 2, 255}, {4, 16, 17}, {8, 256, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.depth << " bits");
        BmpImage image;
        image.ChangeBitDepth(c.depth);
        testing::MakePositionImage(image, 3, 2, 9);
        // Copied after the pixels are set and before the fill, so a difference found later can
        // come only from the fill.
        BmpImage before(image);
        ASSERT_TRUE(FillGrayscalePalette(image));
        ASSERT_EQ(image.PaletteSize(), c.entries);
        for (std::int32_t i = 0; i < c.entries; ++i)
            EXPECT_EQ(image.PaletteEntry(i), Bgra(i * c.step, i * c.step, i * c.step, 0)) << i;
        EXPECT_EQ(image.PaletteEntry(c.entries - 1), White);
        // Pixels are not touched.
        for (std::int32_t x = 0; x < 3; ++x) {
            for (std::int32_t y = 0; y < 2; ++y)
                EXPECT_EQ(image.ReadPixel(x, y), before.ReadPixel(x, y));
        }
    }
    BmpImage four;
    four.ChangeBitDepth(4);
    four.SetPaletteEntry(1, Bgra(1, 2, 3, 4));  // an entry with alpha is overwritten too
    ASSERT_TRUE(FillGrayscalePalette(four));
    EXPECT_EQ(four.PaletteEntry(1), Bgra(17, 17, 17, 0));
    EXPECT_EQ(four.PaletteEntry(15), Bgra(255, 255, 255, 0));
}

TEST(FillGrayscalePalette, RefusesDepthsWithoutPalette) {
    for (const std::int32_t depth : {16, 24, 32}) {
        SCOPED_TRACE(::testing::Message() << depth << " bits");
        BmpImage image;
        image.ChangeBitDepth(depth);
        testing::MakePositionImage(image, 2, 2);
        EXPECT_FALSE(FillGrayscalePalette(image));
        EXPECT_FALSE(image.HasPalette());
        EXPECT_EQ(image.BitDepth(), depth);
        // The same exact values are expected at 16 bits as at 32, so the image in memory is not
        // rounded to what its depth could hold in a file.
        EXPECT_EQ(image.ReadPixel(1, 1), Bgra(1, 1, 0, 3));
    }
}

TEST(FillGrayscalePalette, SavedImageMapsPixelsToTheNearestGray) {
    testing::ScratchDir dir;
    BmpImage image;
    image.ChangeBitDepth(8);
    image.Resize(2, 1);
    image.WritePixel(0, 0, Bgra(200, 150, 100, 0));
    image.WritePixel(1, 0, Bgra(3, 3, 250, 0));
    // The fill has to come before the save: the pixels keep their colours in memory, and the save
    // matches them to the palette it finds.
    ASSERT_TRUE(FillGrayscalePalette(image));
    const std::string path = dir.File("gray.bmp");
    ASSERT_TRUE(image.SaveFile(path.c_str()));
    BmpImage loaded;
    ASSERT_TRUE(loaded.LoadFile(path.c_str()));
    // The gray with the least squared distance to a colour is the mean of its channels: (200 + 150
    // + 100) / 3 = 150.
    EXPECT_EQ(loaded.ReadPixel(0, 0), Bgra(150, 150, 150, 0));
    // Here the mean is 256 / 3 = 85.33, so entry 85 is nearest. A match on the middle channel
    // value would give 3 instead.
    EXPECT_EQ(loaded.ReadPixel(1, 0), Bgra(85, 85, 85, 0));
    for (std::int32_t i = 0; i < 256; ++i) EXPECT_EQ(loaded.PaletteEntry(i), Bgra(i, i, i, 0));
}

}  // namespace
}  // namespace vizir

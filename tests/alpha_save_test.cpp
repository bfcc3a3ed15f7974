// Images with a meaningful alpha channel: a load by extended rules of a file with an alpha mask
// marks the image, a 32-bit save of a marked image writes a V5 header with the four masks that
// other programs read as alpha, and the file reads back here with the same alpha. Images
// without the mark save exactly as ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "image/bmp_image.h"
#include "tests/alpha_files.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::AlphaFile;
using testing::AlphaLayout;
using testing::AlphaPicture;
using testing::Bytes;
using testing::U16At;
using testing::U32At;

// These must match AlphaPicture(), which holds six pixels as two rows of three. At 16 bits a row
// of three takes 6 bytes and is padded to 8, so the 4-4-4-4 layout covers row padding as well.
constexpr std::int32_t kWidth = 3;
constexpr std::int32_t kHeight = 2;

LoadOptions Extended() {
    LoadOptions options;
    options.rules = ReadRules::Extended;
    return options;
}

// Views the bytes of `file` without copying them, so a temporary passed as `file` need only live
// until the end of the calling expression.
LoadResult LoadBytes(const Bytes& file, BmpImage& image, const LoadOptions& options) {
    return LoadBmp(std::as_bytes(std::span<const std::uint8_t>(file)), image, options);
}

// Uses EXPECT_TRUE because the fatal ASSERT macros need a function that returns void. After a
// failed save the caller still gets whatever `out` holds.
Bytes SaveBytes(const BmpImage& image) {
    std::vector<std::byte> out;
    EXPECT_TRUE(SaveBmp(image, out).ok());
    const auto* first = reinterpret_cast<const std::uint8_t*>(out.data());
    return Bytes(first, first + out.size());
}

// The size checks are fatal so that the loop never asks for a pixel outside the image. They leave
// only this function; the calling test goes on.
void ExpectPicture(const BmpImage& image, const std::string& what) {
    const std::vector<BgraPixel> picture = AlphaPicture();
    ASSERT_EQ(image.Width(), kWidth) << what;
    ASSERT_EQ(image.Height(), kHeight) << what;
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            // The picture is stored top row first: (2, 1) is entry 1 * 3 + 2 = 5, the last one,
            // with alpha 68.
            const BgraPixel want = picture[static_cast<std::size_t>(y * kWidth + x)];
            const BgraPixel got = image.ReadPixel(x, y);
            // The braces widen each channel to int, since a stream would print an 8-bit value as a
            // character.
            EXPECT_TRUE(got == want)
                << what << ": pixel (" << x << ", " << y << ") is " << int{got.blue} << ","
                << int{got.green} << "," << int{got.red} << "," << int{got.alpha};
        }
    }
}

// The headers and rows of a 32-bit file with alpha, field by field.
void ExpectAlphaFile(const Bytes& file, const std::string& what) {
    // 12 bytes for three pixels, already a multiple of 4, so the rows carry no padding.
    const std::uint32_t rowBytes = 4 * kWidth;
    // 14 + 124 + 24 = 162 bytes. This check is fatal because the fixed offsets read below are only
    // valid in a file of that size.
    ASSERT_EQ(file.size(), 14u + 124u + rowBytes * kHeight) << what;
    EXPECT_EQ(U32At(file, 2), file.size()) << what << ": bfSize";
    // The rows start right after the 14-byte file header and the 124-byte info header, with no
    // colour table or second set of masks between them.
    EXPECT_EQ(U32At(file, 10), 138u) << what << ": bfOffBits";
    EXPECT_EQ(U32At(file, 14), 124u) << what << ": header size";
    EXPECT_EQ(U16At(file, 26), 1u) << what << ": planes";
    EXPECT_EQ(U16At(file, 28), 32u) << what << ": bit count";
    EXPECT_EQ(U32At(file, 30), 3u) << what << ": bit fields";
    EXPECT_EQ(U32At(file, 34), rowBytes * kHeight) << what << ": image size";
    EXPECT_EQ(U32At(file, 46), 0u) << what << ": colours used";
    const std::uint32_t masks[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // The masks sit at 54, 58, 62 and 66, directly after the first 40 bytes of the info header (14
    // + 40 = 54).
    for (int c = 0; c < 4; ++c) EXPECT_EQ(U32At(file, 54 + 4 * c), masks[c]) << what;
    EXPECT_EQ(U32At(file, 70), 0x73524742u) << what << ": sRGB";
    // The colour endpoints and gamma values between the colour space and the intent must be zero,
    // as must the profile fields and the reserved one after the intent.
    for (std::size_t at = 74; at < 122; ++at) EXPECT_EQ(file[at], 0) << what << " at " << at;
    EXPECT_EQ(U32At(file, 122), 4u) << what << ": intent";
    for (std::size_t at = 126; at < 138; ++at) EXPECT_EQ(file[at], 0) << what << " at " << at;
    const std::vector<BgraPixel> picture = AlphaPicture();
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const BgraPixel p = picture[static_cast<std::size_t>(y * kWidth + x)];
            // Rows are stored bottom-up, so the top row comes last: pixel (2, 0) starts at 138 + 1
            // * 12 + 8 = 158, and its alpha at 161 is the last byte of the file.
            const std::size_t at = 138 + (kHeight - 1 - y) * rowBytes + 4 * x;
            EXPECT_EQ(file[at], p.blue) << what;
            EXPECT_EQ(file[at + 1], p.green) << what;
            EXPECT_EQ(file[at + 2], p.red) << what;
            EXPECT_EQ(file[at + 3], p.alpha) << what << ": alpha of (" << x << ", " << y << ")";
        }
    }
}

// Takes each layout through load, conversion to 32 bits, save and reload. Every layout must end in
// the same file, whatever its header, depth or channel order was, because ExpectAlphaFile compares
// with fixed masks and the one picture.
TEST(AlphaSave, FilesWithAnAlphaMaskSaveAtThirtyTwoBitsWithTheirAlphaAndReadBack) {
    for (const AlphaLayout& layout : testing::kAlphaLayouts) {
        SCOPED_TRACE(layout.name);
        const Bytes input = AlphaFile(layout, kWidth, kHeight, AlphaPicture());
        BmpImage image;
        ASSERT_TRUE(LoadBytes(input, image, Extended()).ok());
        EXPECT_TRUE(image.HasAlphaChannel());
        // Loading keeps the depth of the file, so the 4-4-4-4 layout is still a 16-bit image here.
        EXPECT_EQ(image.BitDepth(), layout.depth);
        // An exact match is possible even with 4-bit fields: 34 is stored as (34 * 15 + 127) / 255
        // = 2, and 2 * 17 gives 34 again.
        ExpectPicture(image, "loaded");
        // A 16-bit image keeps its alpha when it is converted to 32 bits.
        ASSERT_TRUE(image.ChangeBitDepth(32));
        EXPECT_TRUE(image.HasAlphaChannel());

        const Bytes saved = SaveBytes(image);
        ExpectAlphaFile(saved, "saved into memory");
        testing::ScratchDir dir;
        const std::string path = dir.File("alpha.bmp");
        ASSERT_TRUE(image.Save(path.c_str()).ok());
        EXPECT_EQ(testing::ReadBytes(path), saved) << "a file save writes what memory gets";
        SaveOptions options;
        options.depth = 32;
        ASSERT_TRUE(SaveBmpFile(image, path.c_str(), options).ok());
        EXPECT_EQ(testing::ReadBytes(path), saved) << "a save with options writes the same";

        BmpImage back;
        ASSERT_TRUE(LoadBytes(saved, back, Extended()).ok());
        EXPECT_TRUE(back.HasAlphaChannel());
        EXPECT_EQ(back.BitDepth(), 32);
        ExpectPicture(back, "read back");
        EXPECT_EQ(SaveBytes(back), saved) << "a second round trip changes nothing";
        // Strict rules read bit fields at 16 bits only.
        BmpImage strict;
        EXPECT_EQ(LoadBytes(saved, strict, LoadOptions{}).error, LoadError::UnsupportedCompression);
        EXPECT_FALSE(strict.HasAlphaChannel());
    }
}

// Files whose fourth byte is no declared alpha: the save writes the 40-byte header, as it
// always has, byte for byte what an image made in memory with the same pixels writes.
TEST(AlphaSave, FilesWithoutAnAlphaMaskSaveAsBefore) {
    // The usual red, green and blue masks, with 0 as the alpha mask: no alpha is declared.
    const std::uint32_t standard[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    const struct {
        const char* name;
        AlphaLayout layout;
        ReadRules rules;
    } cases[] = {
        {"no compression, extended rules", {"", 40, 32, 0, {}}, ReadRules::Extended},
        {"no compression, strict rules", {"", 40, 32, 0, {}}, ReadRules::Strict},
        {"no compression in a V5 header with masks",
         {"", 124, 32, 0, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
         ReadRules::Extended},
        {"three bit fields after a 40-byte header",
         {"", 40, 32, 3, {standard[0], standard[1], standard[2], 0}},
         ReadRules::Extended},
        {"bit fields in a V5 header, no alpha mask",
         {"", 124, 32, 3, {standard[0], standard[1], standard[2], 0}},
         ReadRules::Extended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the cases are const and the masks may have to be filled in below.
        AlphaLayout layout = c.layout;
        if (layout.compression == 0) {
            // Without compression the bytes are blue, green, red and a fourth one.
            std::copy(standard, standard + 3, layout.masks);
            // Puts the picture's alphas into the fourth byte, so the file holds varied values
            // there that look like alpha. They must not mark the image, because without bit fields
            // nothing declares them, not even the masks in the V5 header.
            layout.masks[3] = 0xFF000000;
        }
        BmpImage image;
        LoadOptions options;
        options.rules = c.rules;
        ASSERT_TRUE(
            LoadBytes(AlphaFile(layout, kWidth, kHeight, AlphaPicture()), image, options).ok());
        EXPECT_FALSE(image.HasAlphaChannel());
        const Bytes saved = SaveBytes(image);
        EXPECT_EQ(U32At(saved, 14), 40u);
        EXPECT_EQ(U32At(saved, 30), 0u);
        BmpImage made;
        ASSERT_TRUE(made.ChangeBitDepth(32));
        ASSERT_TRUE(made.Resize(kWidth, kHeight));
        // The resolution is part of the saved header, so it has to be copied before the two files
        // can be equal byte for byte.
        made.SetPelsPerMeter(image.XPelsPerMeter(), image.YPelsPerMeter());
        for (std::int32_t y = 0; y < kHeight; ++y) {
            // Copies the pixels as loaded, including whatever the load made of the fourth byte, so
            // the comparison holds for both sets of rules.
            for (std::int32_t x = 0; x < kWidth; ++x) made.WritePixel(x, y, image.ReadPixel(x, y));
        }
        EXPECT_EQ(saved, SaveBytes(made));
    }
}

// A declared alpha is kept whatever it holds, as other programs show the input: all opaque, and
// all 0 (which they show transparent).
TEST(AlphaSave, AnAlphaMaskIsKeptEvenWhenEveryAlphaIsTheSame) {
    for (const std::uint8_t alpha : {std::uint8_t{255}, std::uint8_t{0}}) {
        SCOPED_TRACE("alpha " + std::to_string(alpha));
        std::vector<BgraPixel> picture = AlphaPicture();
        for (BgraPixel& p : picture) p.alpha = alpha;
        for (const AlphaLayout& layout : {testing::kAlphaLayouts[0], testing::kAlphaLayouts[1]}) {
            SCOPED_TRACE(layout.name);
            BmpImage image;
            ASSERT_TRUE(
                LoadBytes(AlphaFile(layout, kWidth, kHeight, picture), image, Extended()).ok());
            EXPECT_TRUE(image.HasAlphaChannel());
            const Bytes saved = SaveBytes(image);
            EXPECT_EQ(U32At(saved, 14), 124u);
            // Offset 66 is the fourth mask, 54 + 3 * 4.
            EXPECT_EQ(U32At(saved, 66), 0xFF000000u);
            // Visits the alpha byte of each pixel, from 141 to 161 in steps of 4. This works
            // across rows because they have no padding.
            for (std::size_t at = 138 + 3; at < saved.size(); at += 4) {
                EXPECT_EQ(saved[at], alpha) << "at " << at;
            }
        }
    }
}

// What keeps the mark and what drops it, from an image loaded with alpha.
TEST(AlphaSave, TheMarkFollowsThePixels) {
    const Bytes alphaFile = AlphaFile(testing::kAlphaLayouts[0], kWidth, kHeight, AlphaPicture());
    // Holds the same pixels as `alphaFile`, fourth bytes included. The masks only tell AlphaFile
    // where to put the channels; with compression 0 they declare nothing to the loader.
    const Bytes plainFile =
        AlphaFile({"", 40, 32, 0, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}}, kWidth,
                  kHeight, AlphaPicture());
    const struct {
        const char* name;
        // Takes the pointer by reference so that a step can replace the whole image, as the copy
        // does, and not only change it.
        std::function<void(std::unique_ptr<BmpImage>&)> step;
        bool kept;
        // Kept apart from `kept` because the two can differ: a 16-bit image keeps its mark but is
        // saved with the 40-byte header.
        std::int32_t savedHeader;  // the header size of a save afterwards
    } cases[] = {
        {"nothing", [](std::unique_ptr<BmpImage>&) {}, true, 124},
        {"a copy", [](std::unique_ptr<BmpImage>& image) { image.reset(new BmpImage(*image)); },
         true, 124},
        {"a 16-bit depth", [](std::unique_ptr<BmpImage>& image) { image->ChangeBitDepth(16); },
         true, 40},
        {"24 bits and back to 32",
         [](std::unique_ptr<BmpImage>& image) {
             // The mark goes with the alpha values, which 24 bits cannot hold, and returning to 32
             // bits must not bring it back.
             image->ChangeBitDepth(24);
             image->ChangeBitDepth(32);
         },
         false, 40},
        {"8 bits and back to 32",
         [](std::unique_ptr<BmpImage>& image) {
             image->ChangeBitDepth(8);
             image->ChangeBitDepth(32);
         },
         false, 40},
        {"a resize (a white grid with alpha 0)",
         [](std::unique_ptr<BmpImage>& image) { image->Resize(3, 2); }, false, 40},
        {"a strict load of a plain file",
         [&](std::unique_ptr<BmpImage>& image) { LoadBytes(plainFile, *image, LoadOptions{}); },
         false, 40},
        {"an extended load of a plain file",
         [&](std::unique_ptr<BmpImage>& image) { LoadBytes(plainFile, *image, Extended()); }, false,
         40},
        {"a refused load",
         [&](std::unique_ptr<BmpImage>& image) {
             // 30 bytes end inside the info header, after a valid start. Such a load drops the
             // mark, unlike the 64 bytes of 'x' below, which are not taken for a BMP file and
             // leave the image alone.
             Bytes cut(alphaFile.begin(), alphaFile.begin() + 30);
             LoadBytes(cut, *image, Extended());
         },
         false, 40},
        {"a load of something that is no BMP file (the image stays)",
         [](std::unique_ptr<BmpImage>& image) { LoadBytes(Bytes(64, 'x'), *image, Extended()); },
         true, 124},
        {"cleared by the caller",
         [](std::unique_ptr<BmpImage>& image) { image->SetAlphaChannel(false); }, false, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = std::make_unique<BmpImage>();
        ASSERT_TRUE(LoadBytes(alphaFile, *image, Extended()).ok());
        // The results of the steps are not checked, as some of the loads are meant to fail. The
        // image must be fit to save after each of them.
        c.step(image);
        EXPECT_EQ(image->HasAlphaChannel(), c.kept);
        EXPECT_EQ(U32At(SaveBytes(*image), 14), static_cast<std::uint32_t>(c.savedHeader));
    }
}

// A caller asks for the alpha header for an image made in memory; at depths without alpha the
// mark changes nothing.
TEST(AlphaSave, ACallerMarksAnImageItMade) {
    for (const std::int32_t depth : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        BmpImage image;
        ASSERT_TRUE(image.ChangeBitDepth(depth));
        ASSERT_TRUE(image.Resize(kWidth, kHeight));
        for (std::int32_t y = 0; y < kHeight; ++y) {
            for (std::int32_t x = 0; x < kWidth; ++x) {
                // Low depths may not hold these colours exactly. That does not matter here, since
                // two saves of the same image are compared and not the picture.
                image.WritePixel(x, y, AlphaPicture()[static_cast<std::size_t>(y * kWidth + x)]);
            }
        }
        // Saved before the mark is set, so any difference between the two files comes from the
        // mark alone.
        const Bytes unmarked = SaveBytes(image);
        image.SetAlphaChannel(true);
        const Bytes marked = SaveBytes(image);
        // The rows start at 14 + 124 = 138 in the marked file and at 14 + 40 = 54 in the unmarked
        // one.
        if (depth == 32) {
            ExpectAlphaFile(marked, "marked");
            // Only the headers differ: the rows are the same bytes.
            EXPECT_EQ(Bytes(marked.begin() + 138, marked.end()),
                      Bytes(unmarked.begin() + 54, unmarked.end()));
        } else {
            EXPECT_EQ(marked, unmarked);
        }
    }
}

}  // namespace
}  // namespace vizir

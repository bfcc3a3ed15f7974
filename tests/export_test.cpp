// The exported function, called through the built module as a host would.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "highlight/highlight.h"
#include "highlight/vizir_export.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::ReadBytes;

using ExportFunction = decltype(&VUZIdodArevi);

// The module is opened once for the whole suite and shared through static members, while each test
// gets a fixture object, and so a scratch directory, of its own.
class Export : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        handle_ = dlopen(VIZIR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        highlight_ = reinterpret_cast<ExportFunction>(dlsym(handle_, "VUZIdodArevi"));
        ASSERT_NE(highlight_, nullptr);
    }

    static std::u16string Wide(const std::string& utf8) {
        // Test paths are ASCII but for the characters the tests add themselves.
        std::u16string wide;
        // The unsigned type keeps a byte such as 0xE9 at 0x00E9; a signed char would be
        // sign-extended to 0xFFE9.
        for (unsigned char c : utf8) wide += static_cast<char16_t>(c);
        return wide;
    }

    // A 32-bit image with distinct colours, saved as `name` at `depth`.
    std::string MakeInput(const std::string& name, int depth, int width = 6, int height = 5) {
        BmpImage image;
        image.ChangeBitDepth(32);
        image.Resize(width, height);
        for (int x = 0; x < width; ++x) {
            for (int y = 0; y < height; ++y) {
                // At the default 6 by 5 the largest values are 200, 200 and 160, so no channel
                // wraps.
                image.WritePixel(
                    x, y,
                    BgraPixel{static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(50 * y),
                              static_cast<std::uint8_t>(7 * x * y + 20),
                              static_cast<std::uint8_t>(x + y)});
            }
        }
        // Reduced only after painting, so the lower depths get their pixels through the conversion
        // from 32 bits.
        if (depth != 32) image.ChangeBitDepth(depth);
        const std::string path = dir_.File(name);
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(image.SaveFile(path.c_str()));
        return path;
    }

    // A null pointer here reaches the export as a null path, which is a different case from an
    // empty string.
    int Call(const std::u16string* in, const std::u16string* out, int x, int y, int xs, int ys,
             int p) {
        return highlight_(in ? in->c_str() : nullptr, out ? out->c_str() : nullptr, x, y, xs, ys,
                          p);
    }

    static inline void* handle_ = nullptr;
    static inline ExportFunction highlight_ = nullptr;
    testing::ScratchDir dir_;
};

TEST_F(Export, WritesWhatLoadScaleAndSaveWriteAtEveryDepth) {
    for (int depth : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        const std::string input = MakeInput("in.bmp", depth);
        const std::u16string in = Wide(input);
        const std::u16string out = Wide(dir_.File("out.bmp"));
        // Spans count from the first pixel to the last, so 3 and 2 cover columns 1..4 and rows
        // 1..3.
        ASSERT_EQ(Call(&in, &out, 1, 1, 3, 2, 160), 999);

        BmpImage expected;
        ASSERT_TRUE(expected.LoadFile(input.c_str()));
        ScaleRectangle(expected, Rectangle{1, 1, 3, 2}, 160);
        ASSERT_TRUE(expected.SaveFile(dir_.File("expected.bmp").c_str()));
        EXPECT_EQ(ReadBytes(dir_.File("out.bmp")), ReadBytes(dir_.File("expected.bmp")));
    }
}

TEST_F(Export, TwentyFourBitBytesChangeOnlyInsideTheRectangle) {
    const std::string input = MakeInput("in.bmp", 24);
    const Bytes before = ReadBytes(input);
    const std::u16string in = Wide(input);
    const std::u16string out = Wide(dir_.File("out.bmp"));
    // Columns 4..5 of rows 0..1 (the top two rows, stored last), at 50 %.
    ASSERT_EQ(Call(&in, &out, 4, 0, 5, 1, 50), 999);
    const Bytes after = ReadBytes(dir_.File("out.bmp"));
    ASSERT_EQ(after.size(), before.size());
    // Six pixels of 3 bytes make 18, padded to a multiple of 4.
    const int rowBytes = 20;
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Pixels start after the 14-byte file header and the 40-byte info header.
        const bool pixel = i >= 54;
        const int storedRow = pixel ? static_cast<int>((i - 54) / rowBytes) : -1;
        const int column = pixel ? static_cast<int>((i - 54) % rowBytes) / 3 : -1;
        // Rows are stored bottom first, so the top two of five are stored rows 3 and 4. The test
        // against 18 leaves out the padding, which would otherwise count as column 6. The first
        // byte to change is 126: 72 past the headers, row 3, offset 12, column 4.
        const bool inside = pixel && (i - 54) % rowBytes < 18 && column >= 4 && storedRow >= 3;
        // Integer division expects rounding down: the red value 55 at column 5, row 1 must become
        // 27.
        EXPECT_EQ(after[i], inside ? before[i] / 2 : before[i]) << "byte " << i;
    }
}

TEST_F(Export, UnreadableSourcesReturnOneAndWriteNothing) {
    const std::string out = dir_.File("out.bmp");
    const std::u16string wideOut = Wide(out);
    const std::u16string empty;
    const std::u16string missing = Wide(dir_.File("missing.bmp"));
    testing::WriteBytes(dir_.File("text.bmp"), Bytes{'h', 'e', 'l', 'l', 'o'});
    const std::u16string notBmp = Wide(dir_.File("text.bmp"));
    // Compression 1 is RLE8, which extended rules can read but the export refuses.
    testing::WriteBytes(dir_.File("rle.bmp"), testing::MakeBmp({.bitCount = 8, .compression = 1}));
    const std::u16string rle = Wide(dir_.File("rle.bmp"));
    EXPECT_EQ(Call(nullptr, &wideOut, 0, 0, 1, 1, 50), 1);
    EXPECT_EQ(Call(&empty, &wideOut, 0, 0, 1, 1, 50), 1);
    EXPECT_EQ(Call(&missing, &wideOut, 0, 0, 1, 1, 50), 1);
    EXPECT_EQ(Call(&notBmp, &wideOut, 0, 0, 1, 1, 50), 1);
    EXPECT_EQ(Call(&rle, &wideOut, 0, 0, 1, 1, 50), 1);
    // All five calls name this output, so one check covers them.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Export, ReadSourcesReturn999WhateverTheSaveDoes) {
    const std::u16string in = Wide(MakeInput("in.bmp", 24));
    // The directory does not exist, so the save cannot succeed.
    const std::u16string noDir = Wide(dir_.File("no/such/out.bmp"));
    EXPECT_EQ(Call(&in, nullptr, 0, 0, 1, 1, 50), 999);
    EXPECT_EQ(Call(&in, &noDir, 0, 0, 1, 1, 50), 999);
    const std::u16string out = Wide(dir_.File("out.bmp"));
    // A span of 0 still covers one pixel, so it takes -1 to cover none.
    EXPECT_EQ(Call(&in, &out, 0, 0, -1, -1, 50), 999) << "an empty rectangle still writes";
    EXPECT_EQ(ReadBytes(dir_.File("out.bmp")), ReadBytes(dir_.File("in.bmp")));
    // Only in.bmp and out.bmp may remain; the failed saves must leave no partial or temporary
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

TEST_F(Export, SameInputAndOutputReplacesTheSource) {
    const std::string path = MakeInput("same.bmp", 8);
    const std::u16string wide = Wide(path);
    BmpImage expected;
    // The expected image has to be loaded before the call, which overwrites its source.
    ASSERT_TRUE(expected.LoadFile(path.c_str()));
    ScaleRectangle(expected, Rectangle{0, 0, 2, 2}, 30);
    ASSERT_TRUE(expected.SaveFile(dir_.File("expected.bmp").c_str()));
    ASSERT_EQ(Call(&wide, &wide, 0, 0, 2, 2, 30), 999);
    EXPECT_EQ(ReadBytes(path), ReadBytes(dir_.File("expected.bmp")));
}

TEST_F(Export, PathsAreUtf16) {
    const std::string input = MakeInput("plain.bmp", 24);
    // "é" (one unit) and "😀" (a surrogate pair) in the output name.
    std::u16string out = Wide(dir_.path().string() + "/caf");
    out += u"\u00e9-\U0001F600.bmp";
    const std::u16string in = Wide(input);
    // At 100 % the pixels stay as they are, so the output must equal the input and only the file
    // name is under test.
    ASSERT_EQ(Call(&in, &out, 0, 0, 0, 0, 100), 999);
    EXPECT_EQ(ReadBytes(dir_.File("caf\xc3\xa9-\xf0\x9f\x98\x80.bmp")), ReadBytes(input));
    // An unpaired surrogate becomes U+FFFD.
    std::u16string lone = Wide(dir_.path().string() + "/x");
    // 0xD800 opens a surrogate pair, but the unit after it is a full stop, so no pair forms.
    lone += char16_t{0xD800};
    lone += u".bmp";
    ASSERT_EQ(Call(&in, &lone, 0, 0, 0, 0, 100), 999);
    // The three escaped bytes are U+FFFD in UTF-8.
    EXPECT_TRUE(std::filesystem::exists(dir_.File("x\xef\xbf\xbd.bmp")));
}

}  // namespace
}  // namespace vizir

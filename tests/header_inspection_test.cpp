// Reading the two headers of a file without loading it: missing, empty,
// short and foreign files, and fields cut by the end of the file.
#include <gtest/gtest.h>

#include <string>

#include "image/bmp_image.h"
#include "tests/test_files.h"
#include "utilities/header_inspection.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::U16At;
using testing::U32At;

// Planes of 1 and resolutions of 3780 are the defaults that are not zero, so they tell a header
// filled with defaults from one that was merely zeroed. The tests for unopened and for empty files
// share these checks.
void ExpectDefaultInfoHeader(const BmpInfoHeader& h) {
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, 3780);
    EXPECT_EQ(h.biYPelsPerMeter, 3780);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
    EXPECT_EQ(h.biBitCount, 0);
}

TEST(HeaderInspection, FileThatCannotBeOpened) {
    testing::ScratchDir dir;
    const std::string missing = dir.File("missing.bmp");
    const std::string folder = dir.path().string();
    // The cast gives all three list elements the type const char*; with a bare nullptr the loop
    // could not deduce one type for the list.
    for (const char* path : {missing.c_str(), "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(path == nullptr ? "null" : path);
        const BmpFileHeader file = ReadFileHeaderOf(path);
        // A type of 0 marks a file that was not opened; an empty file gives 19778 instead. The
        // info header has no such mark and shows the same defaults in both cases.
        EXPECT_EQ(file.bfType, 0);
        EXPECT_EQ(file.bfReserved1, 0);
        EXPECT_EQ(file.bfReserved2, 0);
        ExpectDefaultInfoHeader(ReadInfoHeaderOf(path));
        EXPECT_EQ(FileBitDepth(path), 0);
    }
}

TEST(HeaderInspection, EmptyFileLooksLikeTheDefaults) {
    testing::ScratchDir dir;
    const std::string path = dir.File("empty.bmp");
    testing::WriteBytes(path, {});
    const BmpFileHeader file = ReadFileHeaderOf(path.c_str());
    // 19778 is 0x4D42: the letter B (0x42) in the low byte and M (0x4D) in the high one, as the
    // two bytes read in little-endian order.
    EXPECT_EQ(file.bfType, 19778);  // reads as "BM" although nothing was read
    EXPECT_EQ(file.bfSize, 0u);
    EXPECT_EQ(file.bfOffBits, 0u);
    ExpectDefaultInfoHeader(ReadInfoHeaderOf(path.c_str()));
}

// Every field holds what the file has at its offset when the file holds it in
// full, and its default otherwise (also when the end cuts it in the middle).
TEST(HeaderInspection, ShortFilesFillTheFieldsTheyHold) {
    // Six bytes more than the 54 of the two headers, so the longest case also shows that what
    // follows them is ignored. The step of 7 makes all 60 bytes different and none zero, so a
    // field read from a wrong offset, or left at a zero default, cannot match by chance.
    Bytes pattern(60);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(0x11 + 7 * i);
    testing::ScratchDir dir;
    // Many lengths come in pairs around the end of a field: 5 bytes cut bfSize and 6 complete it,
    // 29 cut biBitCount and 30 complete it, 53 cut biClrImportant and 54 complete it.
    for (const std::size_t length :
         {1u, 2u, 5u, 6u, 13u, 14u, 15u, 18u, 22u, 26u, 27u, 28u, 29u, 30u, 33u, 53u, 54u, 60u}) {
        SCOPED_TRACE(::testing::Message() << length << " bytes");
        const std::string path = dir.File("short.bin");
        testing::WriteBytes(path, Bytes(pattern.begin(), pattern.begin() + length));
        // A field counts as held only when its last byte is inside the file. With 29 bytes the two
        // at offset 28 fail, since 28 + 2 = 30, and the default is expected.
        const auto has = [&](std::size_t offset, std::size_t width) {
            return offset + width <= length;
        };
        // The expected value comes from the full pattern, not from the shortened file, so it does
        // not depend on the reader under test.
        const auto u16 = [&](std::size_t offset, std::uint16_t fallback) {
            return has(offset, 2) ? U16At(pattern, offset) : fallback;
        };
        const auto u32 = [&](std::size_t offset, std::uint32_t fallback) {
            return has(offset, 4) ? U32At(pattern, offset) : fallback;
        };
        const BmpFileHeader f = ReadFileHeaderOf(path.c_str());
        EXPECT_EQ(f.bfType, u16(0, 19778));
        EXPECT_EQ(f.bfSize, u32(2, 0));
        EXPECT_EQ(f.bfReserved1, u16(6, 0));
        EXPECT_EQ(f.bfReserved2, u16(8, 0));
        EXPECT_EQ(f.bfOffBits, u32(10, 0));
        const BmpInfoHeader h = ReadInfoHeaderOf(path.c_str());
        EXPECT_EQ(h.biSize, u32(14, 0));
        // Signed fields are compared as unsigned bit patterns, because the pattern sets high bits:
        // the top byte of biWidth, at offset 21, is 0xA4, which makes the width negative.
        EXPECT_EQ(static_cast<std::uint32_t>(h.biWidth), u32(18, 0));
        EXPECT_EQ(static_cast<std::uint32_t>(h.biHeight), u32(22, 0));
        EXPECT_EQ(h.biPlanes, u16(26, 1));
        EXPECT_EQ(h.biBitCount, u16(28, 0));
        EXPECT_EQ(h.biCompression, u32(30, 0));
        EXPECT_EQ(h.biSizeImage, u32(34, 0));
        EXPECT_EQ(static_cast<std::uint32_t>(h.biXPelsPerMeter), u32(38, 3780));
        EXPECT_EQ(static_cast<std::uint32_t>(h.biYPelsPerMeter), u32(42, 3780));
        EXPECT_EQ(h.biClrUsed, u32(46, 0));
        EXPECT_EQ(h.biClrImportant, u32(50, 0));
        // The depth shortcut must follow the same rule as the full header: 0 until the file has 30
        // bytes.
        EXPECT_EQ(FileBitDepth(path.c_str()), u16(28, 0));
    }
}

TEST(HeaderInspection, ForeignFileIsReadWithoutComplaint) {
    testing::ScratchDir dir;
    const std::string path = dir.File("notes.txt");
    // The text has 40 bytes, enough for every field checked below. Its bytes 28 and 29 are an s
    // and a space, so the bit depth is 0x2073, or 8307.
    const std::string text = "Not a bitmap, just some words in a file.";
    testing::WriteBytes(path, Bytes(text.begin(), text.end()));
    const Bytes bytes(text.begin(), text.end());
    const BmpFileHeader f = ReadFileHeaderOf(path.c_str());
    EXPECT_EQ(f.bfType, U16At(bytes, 0));
    EXPECT_EQ(f.bfSize, U32At(bytes, 2));
    EXPECT_EQ(f.bfReserved1, U16At(bytes, 6));
    EXPECT_EQ(f.bfReserved2, U16At(bytes, 8));
    EXPECT_EQ(f.bfOffBits, U32At(bytes, 10));
    EXPECT_EQ(FileBitDepth(path.c_str()), U16At(bytes, 28));
}

TEST(HeaderInspection, BitDepthIsTakenAsRecorded) {
    testing::ScratchDir dir;
    struct Case {
        std::uint16_t bitCount;
        std::uint32_t compression;
    };
    // Depths and compressions are paired without regard to what a bitmap allows, up to the largest
    // 16-bit value, so a reader that validated or clamped them would fail here.
    const Case cases[] = {{24, 0}, {8, 1}, {4, 2}, {16, 3}, {12345, 0}, {65535, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bitCount << " bits");
        testing::BmpFixture fixture;
        fixture.bitCount = c.bitCount;
        fixture.compression = c.compression;
        fixture.width = 7;
        // The negative height and resolution check that these fields keep their sign.
        fixture.height = -3;
        fixture.xPelsPerMeter = -1;
        // The size of 12 expected below is the length of these bytes. Rows of 7 pixels at 24 bits
        // take 24 bytes with padding, so three of them would need 72.
        fixture.pixels = Bytes(12, 0xAB);
        const std::string path = dir.File("depth.bmp");
        testing::WriteBytes(path, testing::MakeBmp(fixture));
        EXPECT_EQ(FileBitDepth(path.c_str()), c.bitCount);
        const BmpInfoHeader h = ReadInfoHeaderOf(path.c_str());
        EXPECT_EQ(h.biCompression, c.compression);
        EXPECT_EQ(h.biWidth, 7);
        EXPECT_EQ(h.biHeight, -3);
        EXPECT_EQ(h.biXPelsPerMeter, -1);
        EXPECT_EQ(h.biSizeImage, 12u);
    }
    // A file the library wrote.
    BmpImage image;
    // No depth is set, so the 24 bits expected below are those of a new image.
    image.Resize(3, 2);
    const std::string path = dir.File("saved.bmp");
    ASSERT_TRUE(image.SaveFile(path.c_str()));
    EXPECT_EQ(FileBitDepth(path.c_str()), 24);
    const BmpFileHeader f = ReadFileHeaderOf(path.c_str());
    EXPECT_EQ(f.bfType, 19778);
    // A row of 3 pixels has 9 bytes, padded to 12; two rows make 24, and with the 54 header bytes
    // 78.
    EXPECT_EQ(f.bfSize, 78u);
    EXPECT_EQ(f.bfOffBits, 54u);
    EXPECT_EQ(ReadInfoHeaderOf(path.c_str()).biSize, 40u);
}

}  // namespace
}  // namespace vizir

// Files built to break a loader: sizes at the edges of 32 bits, sizes far past
// the pixel limit in a few bytes, rows whose length overflows, pixel offsets
// that point before the headers, inside the colour table or 4 GiB away, colour
// tables and 16-bit files cut short, and the broken and questionable files of
// the BMP suite. Each must give its defined result at once, with memory that
// does not grow with what the header claims.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "highlight/highlight.h"
#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir::testing {
namespace {

constexpr BgraPixel kWhite{255, 255, 255, 0};

Bytes Zeros(std::size_t count) {
    return Bytes(count, 0);
}

// A refused load leaves one white pixel at 1 bit with the standard palette and
// the resolution of the file.
void ExpectReset(const BmpImage& image) {
    EXPECT_EQ(image.Width(), 1);
    EXPECT_EQ(image.Height(), 1);
    EXPECT_EQ(image.BitDepth(), 1);
    ASSERT_TRUE(image.HasPalette());
    EXPECT_EQ(image.PaletteEntry(0), (BgraPixel{0, 0, 0, 0}));
    EXPECT_EQ(image.PaletteEntry(1), kWhite);
    EXPECT_EQ(image.ReadPixel(0, 0), kWhite);
}

TEST(HostileHeader, SizesAndRowLengthsAreRefusedBeforeAnyAllocation) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::uint16_t bitCount;
        std::uint64_t maxPixels;
        LoadError error;
    };
    const std::uint64_t kNoLimit = UINT64_MAX;
    const Case cases[] = {
        {"width 2^31-1", INT32_MAX, 1, 24, DefaultMaxPixels, LoadError::TooManyPixels},
        {"height 2^31-1", 1, INT32_MAX, 24, DefaultMaxPixels, LoadError::TooManyPixels},
        {"both 2^31-1", INT32_MAX, INT32_MAX, 8, DefaultMaxPixels, LoadError::TooManyPixels},
        {"width -1", -1, 1, 24, DefaultMaxPixels, LoadError::InvalidWidth},
        {"height -1 (top-down)", 1, -1, 24, DefaultMaxPixels, LoadError::TopDown},
        {"width 0", 0, 1, 24, DefaultMaxPixels, LoadError::InvalidWidth},
        {"height 0", 1, 0, 24, DefaultMaxPixels, LoadError::InvalidHeight},
        {"width -2^31", INT32_MIN, 1, 24, DefaultMaxPixels, LoadError::InvalidWidth},
        {"height -2^31", 1, INT32_MIN, 24, DefaultMaxPixels, LoadError::TopDown},
        // Products that wrap to 0 and to a negative number in 32-bit arithmetic.
        {"65536 x 65536", 65536, 65536, 32, DefaultMaxPixels, LoadError::TooManyPixels},
        {"65536 x 32768", 65536, 32768, 24, DefaultMaxPixels, LoadError::TooManyPixels},
        {"100000 x 100000", 100000, 100000, 1, DefaultMaxPixels, LoadError::TooManyPixels},
        {"one pixel over a lowered limit", 1001, 1000, 24, 1000000, LoadError::TooManyPixels},
        // Within the pixel limit, but width x depth does not fit in 32 bits.
        {"2^26 columns at 32 bits", 1 << 26, 1, 32, DefaultMaxPixels, LoadError::RowTooLong},
        {"89478486 columns at 24 bits", 89478486, 1, 24, DefaultMaxPixels, LoadError::RowTooLong},
        {"2^27+1 columns at 16 bits", (1 << 27) + 1, 1, 16, DefaultMaxPixels,
         LoadError::RowTooLong},
        {"2^31-1 columns at 24 bits, no limit", INT32_MAX, 1, 24, kNoLimit, LoadError::RowTooLong},
        {"2^31-1 columns at 8 bits, no limit", INT32_MAX, 1, 8, kNoLimit, LoadError::RowTooLong},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog;
        BmpFixture fixture;
        fixture.width = c.width;
        fixture.height = c.height;
        fixture.bitCount = c.bitCount;
        fixture.xPelsPerMeter = 1234;
        fixture.yPelsPerMeter = -5;
        fixture.pixels = Zeros(6);  // 60 bytes in all
        const std::string path = dir.File("hostile.bmp");
        WriteBytes(path, MakeBmp(fixture));
        ASSERT_EQ(ReadBytes(path).size(), 60u);

        BmpImage image;
        image.Resize(4, 4);
        LoadOptions options;
        options.maxPixels = c.maxPixels;
        const LoadResult result = image.Load(path.c_str(), options);
        EXPECT_EQ(result.error, c.error) << result.Message();
        EXPECT_FALSE(result.Message().empty());
        ExpectReset(image);
        EXPECT_EQ(image.XPelsPerMeter(), 1234);
        EXPECT_EQ(image.YPelsPerMeter(), -5);
        if (c.maxPixels == DefaultMaxPixels) {
            EXPECT_FALSE(image.LoadFile(path.c_str()));
        }
    }
}

// One-row images whose pixel offset lies before the headers, one byte short of
// the end of the colour table, or 4 GiB - 1 away. The colour table holds as many
// entries as the offset leaves room for (none when it is below 58), the rest of
// the palette is white, and a negative gap is no gap: the row is read right after
// the last table entry read.
TEST(HostileHeader, PixelOffsetsOutsideTheFileLayout) {
    // Table entry i is {i, 255 - i, i / 2, 0} in the file.
    auto table = [](int entries) {
        Bytes bytes;
        for (int i = 0; i < entries; ++i) {
            const Bytes entry = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2), 0};
            bytes.insert(bytes.end(), entry.begin(), entry.end());
        }
        return bytes;
    };
    auto entry = [](int i) {
        return BgraPixel{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2), 0};
    };
    struct Case {
        const char* name;
        std::uint16_t depth;
        std::int32_t width;
        std::uint32_t bfOffBits;
        Bytes afterHeaders;
        int entriesRead;  // palette entries taken from the file; the others are white
        std::vector<BgraPixel> row;
        std::int32_t missingRows;
    };
    const Bytes eight = [&] {
        Bytes b = table(256);
        const Bytes pixels = {1, 2, 3, 4};
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }();
    const Bytes four = [&] {
        Bytes b = table(16);
        const Bytes pixels = {0x12, 0x34, 0, 0};
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }();
    const Bytes direct = {1, 2, 3, 4, 5, 6, 0, 0};
    const std::vector<BgraPixel> allWhite4(4, kWhite);
    const Case cases[] = {
        {"8 bits, offset 0", 8, 4, 0, eight, 0, allWhite4, 0},
        {"8 bits, offset 53", 8, 4, 53, eight, 0, allWhite4, 0},
        // 255 entries read; the row starts at the 256th entry's bytes {255, 0, 127, 0}.
        {"8 bits, offset 54 + 4 * 256 - 1",
         8,
         4,
         54 + 4 * 256 - 1,
         eight,
         255,
         {kWhite, entry(0), entry(127), entry(0)},
         0},
        {"8 bits, offset 2^32 - 1", 8, 4, 0xFFFFFFFF, eight, 0, allWhite4, 0},
        {"4 bits, offset 0", 4, 4, 0, four, 0, allWhite4, 0},
        // 15 entries read; the row is entry 15's bytes {15, 240, 7, 0}: indices 0, 15, 15, 0.
        {"4 bits, offset 54 + 4 * 16 - 1",
         4,
         4,
         54 + 4 * 16 - 1,
         four,
         15,
         {entry(0), kWhite, kWhite, entry(0)},
         0},
        {"4 bits, offset 2^32 - 1", 4, 4, 0xFFFFFFFF, four, 0, allWhite4, 0},
        // One entry read; the row is entry 1's bytes {1, 254, 0, 0}: bit 7 of 0x01 is 0, ...
        {"1 bit, offset 54 + 4 * 2 - 1",
         1,
         8,
         54 + 4 * 2 - 1,
         [&] {
             Bytes b = table(2);
             b.insert(b.end(), {0xFF, 0, 0, 0});
             return b;
         }(),
         1,
         {entry(0), entry(0), entry(0), entry(0), entry(0), entry(0), entry(0), kWhite},
         0},
        {"24 bits, offset 0", 24, 2, 0, direct, 0, {{1, 2, 3, 0}, {4, 5, 6, 0}}, 0},
        {"24 bits, offset 53", 24, 2, 53, direct, 0, {{1, 2, 3, 0}, {4, 5, 6, 0}}, 0},
        {"24 bits, offset 2^32 - 1", 24, 2, 0xFFFFFFFF, direct, 0, {{1, 2, 3, 0}, {4, 5, 6, 0}}, 0},
        // A positive gap of almost 2 GiB is skipped, not allocated: no row remains.
        {"24 bits, offset 2^31 - 16", 24, 2, 0x7FFFFFF0, direct, 0, {kWhite, kWhite}, 1},
        {"16 bits, offset 2^32 - 1",
         16,
         2,
         0xFFFFFFFF,
         {0x00, 0x7C, 0x1F, 0x00},
         0,
         {{0, 0, 248, 0}, {248, 0, 0, 0}},
         0},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog;
        BmpFixture fixture;
        fixture.width = c.width;
        fixture.height = 1;
        fixture.bitCount = c.depth;
        fixture.colourTable = c.afterHeaders;
        // Written over the builder's value, for which all ones means "automatic".
        Bytes bytes = MakeBmp(fixture);
        for (int k = 0; k < 4; ++k)
            bytes[10 + k] = static_cast<std::uint8_t>(c.bfOffBits >> (8 * k));
        const std::string path = dir.File("offset.bmp");
        WriteBytes(path, bytes);
        BmpImage image;
        const LoadResult result = image.Load(path.c_str());
        ASSERT_TRUE(result.ok()) << result.Message();
        EXPECT_EQ(result.missingRows, c.missingRows);
        ASSERT_EQ(image.Width(), c.width);
        ASSERT_EQ(image.BitDepth(), c.depth);
        if (c.depth <= 8) {
            for (int i = 0; i < image.PaletteSize(); ++i)
                ASSERT_EQ(image.PaletteEntry(i), i < c.entriesRead ? entry(i) : kWhite) << i;
        }
        for (std::int32_t x = 0; x < c.width; ++x)
            EXPECT_EQ(image.ReadPixel(x, 0), c.row[static_cast<std::size_t>(x)]) << "x " << x;
    }
}

TEST(HostileHeader, FilesThatEndInsideTheirTablesMasksOrWords) {
    auto standard = [](std::int32_t depth) {
        BmpImage image;
        image.ChangeBitDepth(depth);
        return image;
    };
    ScratchDir dir;
    const std::string path = dir.File("cut.bmp");
    {
        SCOPED_TRACE("8-bit colour table cut after 10 entries and 2 bytes");
        BmpFixture fixture;
        fixture.width = 3;
        fixture.height = 2;
        fixture.bitCount = 8;
        fixture.bfOffBits = 1078;
        for (int i = 0; i < 10; ++i)
            fixture.colourTable.insert(fixture.colourTable.end(), {1, 2, std::uint8_t(i), 9});
        fixture.colourTable.insert(fixture.colourTable.end(), {7, 7});
        WriteBytes(path, MakeBmp(fixture));
        BmpImage image;
        const LoadResult result = image.Load(path.c_str());
        ASSERT_TRUE(result.ok()) << result.Message();
        EXPECT_EQ(result.missingRows, 2);
        const BmpImage reference = standard(8);
        for (int i = 0; i < 256; ++i) {
            // Read entries from the file; the half entry and all after it keep
            // their standard colours (the table's size comes from the offset).
            const BgraPixel want =
                i < 10 ? BgraPixel{1, 2, std::uint8_t(i), 9} : reference.PaletteEntry(i);
            ASSERT_EQ(image.PaletteEntry(i), want) << i;
        }
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 2; ++y) EXPECT_EQ(image.ReadPixel(x, y), kWhite);
    }
    struct SixteenCase {
        const char* name;
        std::uint32_t compression;
        std::int32_t width, height;
        Bytes afterHeaders;             // masks and pixel words, cut where the case says
        std::vector<BgraPixel> pixels;  // row-major from the top row
        std::int32_t missingRows;
    };
    const SixteenCase sixteen[] = {
        {"ends inside its masks",
         3,
         2,
         1,
         {0x1F, 0x00, 0x00, 0x00, 0xE0, 0x07, 0x00},
         {{0, 0, 0, 0}, {0, 0, 0, 0}},
         1},
        {"ends before its first word", 0, 2, 1, {}, {{0, 0, 0, 0}, {0, 0, 0, 0}}, 1},
        {"ends in the middle of a word",
         0,
         3,
         1,
         {0x00, 0x7C, 0xFF},
         {{0, 0, 248, 0}, {0, 0, 248, 0}, {0, 0, 248, 0}},
         1},
        {"ends inside the top row",
         3,
         2,
         2,
         {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0x00, 0, 0,  // masks
          0x00, 0xF8, 0xE0, 0x07,                                // bottom row: red, green
          0x1F, 0x00, 0x00},                                     // top row: blue, then a byte
         {{248, 0, 0, 0}, {248, 0, 0, 0}, {0, 0, 248, 0}, {0, 248, 0, 0}},
         1},
    };
    for (const SixteenCase& c : sixteen) {
        SCOPED_TRACE(c.name);
        BmpFixture fixture;
        fixture.width = c.width;
        fixture.height = c.height;
        fixture.bitCount = 16;
        fixture.compression = c.compression;
        fixture.bfOffBits = c.compression == 3 ? 66 : 54;
        fixture.colourTable = c.afterHeaders;
        WriteBytes(path, MakeBmp(fixture));
        BmpImage image;
        const LoadResult result = image.Load(path.c_str());
        ASSERT_TRUE(result.ok()) << result.Message();
        EXPECT_EQ(result.missingRows, c.missingRows);
        for (std::int32_t y = 0; y < c.height; ++y)
            for (std::int32_t x = 0; x < c.width; ++x)
                EXPECT_EQ(image.ReadPixel(x, y),
                          c.pixels[static_cast<std::size_t>(y * c.width + x)])
                    << x << "," << y;
    }
}

// Headers that claim gigabytes in 60 bytes, or a gap of 2 GiB, must not cost
// memory: the child process loads each many times and its peak resident memory
// may not grow by more than a few megabytes.
TEST(HostileHeader, HostileFilesKeepMemoryBounded) {
    ScratchDir dir;
    std::vector<std::string> paths;
    auto add = [&](BmpFixture fixture) {
        if (fixture.pixels.empty()) fixture.pixels = Zeros(6);
        std::string name = "m";  // built step by step: g++ 12 misreads "m" + std::string&&
        name += std::to_string(paths.size());
        name += ".bmp";
        paths.push_back(dir.File(name));
        WriteBytes(paths.back(), MakeBmp(fixture));
    };
    BmpFixture huge;
    huge.width = 65535;
    huge.height = 65535;
    add(huge);
    BmpFixture wide;
    wide.width = 1 << 26;
    wide.bitCount = 32;
    add(wide);
    BmpFixture gap;
    gap.width = 4;
    gap.height = 4;
    gap.bfOffBits = 0x7FFFFFF0;
    add(gap);
    BmpFixture gap16 = gap;
    gap16.bitCount = 16;
    gap16.compression = 3;
    add(gap16);
    BmpFixture table = gap;
    table.bitCount = 8;
    table.bfOffBits = 0xFFFFFFF0;
    add(table);
    BmpFixture atLimit;  // within the default limit but over the lowered one below
    atLimit.width = 16384;
    atLimit.height = 16384;
    add(atLimit);

    const int status = RunInChild([&] {
        const long before = PeakRssKiB();
        LoadOptions options;
        options.maxPixels = 1 << 20;
        for (int round = 0; round < 50; ++round) {
            for (const std::string& path : paths) {
                BmpImage image;
                image.Load(path.c_str(), options);
            }
        }
        const long growth = PeakRssKiB() - before;
        if (growth > 16 * 1024) {
            std::fprintf(stderr, "peak resident memory grew by %ld KiB\n", growth);
            return 1;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every broken (b/) and questionable (q/) file of the BMP suite loads or is
// refused at once, with an image that keeps its invariants, and goes through
// the highlight without harm.
TEST(HostileSuite, BrokenAndQuestionableFilesReturnPromptly) {
    const std::filesystem::path suite = BmpSuiteDir();
    if (suite.empty())
        GTEST_SKIP() << "the BMP suite (../shared/bmpsuite beside the sources) is absent";
    ScratchDir dir;
    int files = 0;
    for (const char* folder : {"b", "q"}) {
        for (const auto& entry : std::filesystem::directory_iterator(suite / folder)) {
            if (entry.path().extension() != ".bmp") continue;
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            Watchdog watchdog;
            BmpImage image;
            const LoadResult result = image.Load(path.c_str());
            ++files;
            if (result.ok()) {
                EXPECT_GE(image.Width(), 1);
                EXPECT_GE(image.Height(), 1);
                const bool indexed = image.BitDepth() <= 8;
                EXPECT_EQ(image.HasPalette(), indexed);
                if (indexed) {
                    EXPECT_EQ(image.PaletteSize(), 1 << image.BitDepth());
                }
            } else if (result.error != LoadError::NotBmp) {
                ExpectReset(image);
            }
            const std::string out = dir.File("out.bmp");
            std::filesystem::remove(out);
            const HighlightResult highlight =
                HighlightFile(path.c_str(), out.c_str(), Rectangle{1, 1, 5, 5}, 150);
            EXPECT_EQ(highlight.load.error, result.error);
            EXPECT_EQ(highlight.saveAttempted, result.ok());
            EXPECT_EQ(std::filesystem::exists(out), result.ok());
            if (result.ok()) {
                EXPECT_TRUE(highlight.save.ok()) << highlight.save.Message();
            }
        }
    }
    EXPECT_GT(files, 40);
}

}  // namespace
}  // namespace vizir::testing

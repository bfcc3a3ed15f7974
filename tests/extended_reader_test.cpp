// Loads by extended rules: the forms only they read (top-down rows, RLE8 and RLE4, OS/2
// headers, bit fields at 16 and 32 bits, 2 bits per pixel, info headers without a file
// header), where they take the colour table, what they refuse, and that a file strict rules
// accept reads the same by both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "image/bmp_image.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::Put16;
using testing::Put32;

// Only the rule set is chosen here; the other load options, the pixel limit among them, keep their
// defaults.
LoadOptions Rules(ReadRules rules) {
    LoadOptions options;
    options.rules = rules;
    return options;
}

// The bytes are viewed in place and handed to LoadBmp. Extended rules are only the default: tests
// pass Rules(ReadRules::Strict) to read the same bytes by the other reader and compare the
// outcomes.
LoadResult LoadExtendedBytes(const Bytes& bytes, BmpImage& image,
                             const LoadOptions& options = Rules(ReadRules::Extended)) {
    return LoadBmp(std::as_bytes(std::span<const std::uint8_t>(bytes)), image, options);
}

// A file of any form, field by field.
struct Form {
    // When false, the 14 leading bytes are left out and offBits has no effect, because no field is
    // left to carry it.
    bool fileHeader = true;
    // 12 selects the short OS/2 layout with 16-bit sizes. For other values Build writes the
    // 40-byte fields first, then cuts or zero-fills them to this length.
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    std::vector<std::uint32_t> masks;  // after a 40-byte header, or inside a longer one
    Bytes table;                       // colour-table bytes
    Bytes pixels;
    // A value below the natural start changes only the header field and moves no bytes; a larger
    // one also inserts filler before the pixels.
    std::int64_t offBits = -1;  // -1: right after the table
};

// Fields are written as given, without checking that they agree, so a test can describe a
// malformed file as easily as a valid one. The info header is built first because its final
// length, trailing masks included, decides where the pixels start.
Bytes Build(const Form& f) {
    Bytes info;
    if (f.headerSize == 12) {
        Put32(info, 12);
        // This layout holds width and height in 16 bits each and has no compression, image size or
        // colour count, so those members of the form are dropped.
        Put16(info, static_cast<std::uint32_t>(f.width));
        Put16(info, static_cast<std::uint32_t>(f.height));
        Put16(info, f.planes);
        Put16(info, f.bitCount);
    } else {
        Put32(info, f.headerSize);
        Put32(info, static_cast<std::uint32_t>(f.width));
        Put32(info, static_cast<std::uint32_t>(f.height));
        Put16(info, f.planes);
        Put16(info, f.bitCount);
        Put32(info, f.compression);
        // The image size field follows the bytes actually supplied, so a form with a shortened
        // run-length stream declares the shortened length.
        Put32(info, static_cast<std::uint32_t>(f.pixels.size()));
        Put32(info, 2835);
        Put32(info, 2835);
        Put32(info, f.clrUsed);
        Put32(info, 0);
        // In a longer header the masks belong at offset 40, directly after the common fields, so
        // they must be appended before the header is filled up to its full length.
        if (f.headerSize > 40) {
            for (std::uint32_t mask : f.masks) Put32(info, mask);
        }
        // Sizes below 40 lose their tail here: 16 keeps size, width, height, planes and bit count,
        // and 8 keeps only size and width. At exactly 40 nothing changes.
        info.resize(f.headerSize, 0);
        // These masks lie outside the header, so they follow the resize, which would otherwise cut
        // them off. The size field still says 40 while info holds 52 bytes with three masks or 56
        // with four.
        if (f.headerSize == 40) {
            for (std::uint32_t mask : f.masks) Put32(info, mask);
        }
    }
    Bytes out;
    // Offset of the first byte after the table. Using info.size() instead of headerSize counts
    // masks stored behind a 40-byte header.
    const std::size_t start = (f.fileHeader ? 14 : 0) + info.size() + f.table.size();
    if (f.fileHeader) {
        out = {'B', 'M'};
        Put32(out, static_cast<std::uint32_t>(start + f.pixels.size()));
        Put32(out, 0);
        Put32(out, static_cast<std::uint32_t>(f.offBits >= 0 ? f.offBits : start));
    }
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), f.table.begin(), f.table.end());
    // Filler is needed only when the offset lies beyond the table. An offset equal to the start,
    // as 14 + 40 + 12 = 66 with three table entries, adds nothing.
    if (f.fileHeader && f.offBits > static_cast<std::int64_t>(start)) {
        out.resize(static_cast<std::size_t>(f.offBits), 0xEE);
    }
    out.insert(out.end(), f.pixels.begin(), f.pixels.end());
    return out;
}

// `count` colour-table entries: entry i is (red i*8+1, green 200-i, blue i*3), 4 or 3 bytes.
Bytes Table(int count, int entryBytes = 4) {
    Bytes table;
    for (int i = 0; i < count; ++i) {
        // Stored order is blue, green, red. Values wrap at 256, but since 3 is odd, i*3 takes a
        // different value for each of 256 entries, so no two entries share a colour and a wrong
        // index shows.
        table.push_back(static_cast<std::uint8_t>(i * 3));
        table.push_back(static_cast<std::uint8_t>(200 - i));
        table.push_back(static_cast<std::uint8_t>(i * 8 + 1));
        // The fourth, reserved byte exists only in 4-byte entries; tables behind a 12-byte header
        // go without it.
        if (entryBytes == 4) table.push_back(0);
    }
    return table;
}

// Repeats the formulas of Table in BgraPixel's blue, green, red order. The two must change
// together, since tests compare pixels loaded through a stored table with this value.
BgraPixel Entry(int i) {
    return BgraPixel{static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(200 - i),
                     static_cast<std::uint8_t>(i * 8 + 1), 0};
}

// Every pixel and palette entry of two images, and their shape.
void ExpectSameImage(const BmpImage& a, const BmpImage& b) {
    // The loops below use the bounds of the first image for both, so the shapes must match first.
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    ASSERT_EQ(a.BitDepth(), b.BitDepth());
    // Palettes are compared only up to 8 bits; at higher depths the bound is 0 and the loop does
    // not run.
    for (int i = 0; i < (a.BitDepth() <= 8 ? a.PaletteSize() : 0); ++i) {
        EXPECT_TRUE(a.PaletteEntry(i) == b.PaletteEntry(i)) << "palette entry " << i;
    }
    // Stops after three differing pixels, so that a wholly wrong image does not flood the log.
    int mismatches = 0;
    for (int x = 0; x < a.Width() && mismatches < 3; ++x) {
        for (int y = 0; y < a.Height() && mismatches < 3; ++y) {
            if (!(a.ReadPixel(x, y) == b.ReadPixel(x, y))) {
                ++mismatches;
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
            }
        }
    }
}

// An image with varied pixels at `depth`, saved by this library (bottom-up, 40-byte header).
Bytes Saved(int depth, int width, int height) {
    BmpImage image;
    image.ChangeBitDepth(depth);
    image.Resize(width, height);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            // The products wrap at 256, for example blue at (12, 5) is 499 - 256 = 243. Each
            // channel depends on the position in its own way, so swapped rows, columns or channels
            // tend to show.
            image.WritePixel(x, y,
                             BgraPixel{static_cast<std::uint8_t>(37 * x + 11 * y),
                                       static_cast<std::uint8_t>(90 * y + x),
                                       static_cast<std::uint8_t>(5 * x * y), 255});
        }
    }
    std::vector<std::byte> bytes;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(SaveBmp(image, bytes).ok());
    Bytes out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// Strict reading serves as the reference: no pixel values are written down here, only agreement in
// pixels, palette and missing rows is required.
TEST(ExtendedReader, FilesThatStrictRulesAcceptReadTheSameByBoth) {
    struct Case {
        const char* name;
        int depth;
        // Both cuts stay within the last stored row, which is the image's top row. At 13 pixels a
        // 16-bit row takes 28 bytes, so 7 fewer leave 21; an 8-bit row takes 16, so 13 fewer leave
        // 3.
        std::size_t cut;  // bytes dropped from the end
    };
    const Case cases[] = {
        {"1-bit", 1, 0},
        {"4-bit", 4, 0},
        {"8-bit", 8, 0},
        {"16-bit", 16, 0},
        {"16-bit, cut inside a row", 16, 7},
        {"24-bit", 24, 0},
        {"32-bit", 32, 0},
        {"8-bit, cut", 8, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = Saved(c.depth, 13, 6);
        bytes.resize(bytes.size() - c.cut);
        BmpImage strict;
        BmpImage extended;
        const LoadResult s = LoadExtendedBytes(bytes, strict, Rules(ReadRules::Strict));
        const LoadResult e = LoadExtendedBytes(bytes, extended);
        // A file cut short in its pixel data still counts as loaded; the loss is reported through
        // missingRows, so that count is compared as well.
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE(e.ok()) << e.Message();
        EXPECT_EQ(s.missingRows, e.missingRows);
        ExpectSameImage(strict, extended);
    }
}

// The rows of a saved file in the opposite order, with a negative height.
Bytes TopDown(const Bytes& bottomUp, std::int32_t rowBytes) {
    // Starting from a full copy keeps the headers and colour table, and leaves bottomUp untouched
    // as the source while rows are written into the copy.
    Bytes out = bottomUp;
    // Byte 10 holds the pixel offset and byte 22 the height: 14 bytes of file header, then 8 into
    // the info header.
    const std::uint32_t offBits = testing::U32At(out, 10);
    const auto height = static_cast<std::int32_t>(testing::U32At(out, 22));
    for (std::int32_t t = 0; t < height; ++t) {
        // Stored row t moves to height - 1 - t. With five rows, row 0 goes to place 4 and row 2
        // stays where it is.
        std::copy_n(bottomUp.begin() + offBits + static_cast<std::size_t>(t) * rowBytes, rowBytes,
                    out.begin() + offBits + static_cast<std::size_t>(height - 1 - t) * rowBytes);
    }
    // The height is stored in two's complement, lowest byte first: -5 is 0xFFFFFFFB, written as FB
    // FF FF FF.
    const auto negative = static_cast<std::uint32_t>(-height);
    for (int i = 0; i < 4; ++i) out[22 + i] = static_cast<std::uint8_t>(negative >> (8 * i));
    return out;
}

// The expected picture is the bottom-up original read by strict rules. 16 bits is left to
// SixteenBitFilesReadTheSameBottomUpAndTopDown, which also varies the masks.
TEST(ExtendedReader, TopDownRowsReadAsTheBottomUpFileWithTheRowsReversed) {
    for (int depth : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(depth);
        const int width = 11;
        const int height = 5;
        const Bytes bottomUp = Saved(depth, width, height);
        // Integer division rounds the row up to whole 4-byte units before the multiplication: 11
        // pixels at 24 bits give 295 / 32 = 9, so 36 bytes; at 1 bit they give 4.
        const std::int32_t rowBytes = (width * depth + 31) / 32 * 4;
        const Bytes topDown = TopDown(bottomUp, rowBytes);
        BmpImage expected;
        BmpImage image;
        ASSERT_TRUE(LoadExtendedBytes(bottomUp, expected, Rules(ReadRules::Strict)).ok());
        ASSERT_TRUE(LoadExtendedBytes(topDown, image).ok());
        ExpectSameImage(expected, image);
        // The image is reused here only after its comparison is done, since this refused load may
        // replace its contents.
        EXPECT_EQ(LoadExtendedBytes(topDown, image, Rules(ReadRules::Strict)).error,
                  LoadError::TopDown);

        // Cut inside the fourth stored row: the top three rows are held, the rest white.
        Bytes cut = topDown;
        // One and a half rows go, leaving three and a half of five. At 1 bit the half row still
        // holds the two bytes with its 11 pixels and lacks only fill, yet it too is expected to
        // count as missing.
        cut.resize(cut.size() - static_cast<std::size_t>(rowBytes) - rowBytes / 2);
        const LoadResult result = LoadExtendedBytes(cut, image);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.missingRows, 2);
        for (int x = 0; x < width; ++x) {
            // Row 2 is the last complete one; checking it together with rows 3 and 4 pins the
            // exact border between held and missing rows.
            EXPECT_TRUE(image.ReadPixel(x, 2) == expected.ReadPixel(x, 2));
            EXPECT_TRUE(SameColour(image.ReadPixel(x, 3), White));
            EXPECT_TRUE(SameColour(image.ReadPixel(x, 4), White));
        }
    }
}

// Run-length streams, each with the image it must give: one character a pixel, top row first,
// a digit for a palette index (0 also where the stream sets nothing) and 'W' for a pixel of a
// missing (white) row.
struct RunLengthCase {
    const char* name;
    int depth;  // 8: RLE8, 4: RLE4
    int width;
    int height;
    Bytes stream;
    // Listed in viewing order, whereas the stream starts with the bottom row, so the first run of
    // a stream appears in the last string.
    std::vector<std::string> rows;
    int missingRows;
};

// Each stream is wrapped in a file with a full colour table and every pixel is compared with the
// drawn rows, so unset pixels, clipped runs and missing rows are told apart.
TEST(ExtendedReader, RunLengthStreamsDecodeRunsMovesAndEnds) {
    // In the second stream, {1, 5} sets one pixel of the bottom row, {0, 0} moves up a row, and
    // {0, 2, 2, 1} moves two right and one up, so {1, 7} lands at x = 2 of the top row. In the
    // third, nine 4s fill a row of three, and the absolute run of five is followed by one padding
    // byte to keep the stream even. In the fourth, the end of line steps to the second row, but
    // with nothing drawn there it still counts as missing.
    const RunLengthCase cases[] = {
        {"RLE8 encoded and absolute runs, end of line, end of bitmap",
         8,
         4,
         2,
         {2, 1, 2, 2, 0, 0, 0, 3, 3, 4, 5, 0, 1, 3, 0, 0, 1},
         {"3453", "1122"},
         0},
        {"RLE8 early end of line and a delta leave entry 0",
         8,
         4,
         3,
         {1, 5, 0, 0, 0, 2, 2, 1, 1, 7, 0, 1},
         {"0070", "0000", "5000"},
         0},
        {"RLE8 runs past the row end are clipped, not wrapped",
         8,
         3,
         2,
         {9, 4, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 1},
         {"123", "444"},
         0},
        {"RLE8 stream without its end marker: rows not reached are missing",
         8,
         2,
         3,
         {2, 6, 0, 0},
         {"WW", "WW", "66"},
         2},
        {"RLE8 stream cut inside a row: that row is reached", 8, 3, 2, {2, 6}, {"WWW", "660"}, 1},
        {"RLE8 delta past the last row ends the image",
         8,
         2,
         2,
         {1, 3, 0, 2, 0, 9, 1, 5, 0, 1},
         {"00", "30"},
         0},
        {"RLE4 encoded runs alternate the two indices; odd absolute runs are padded",
         4,
         5,
         2,
         {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 0, 1},
         {"34500", "12121"},
         0},
    };
    for (const RunLengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        Form f;
        f.width = c.width;
        f.height = c.height;
        f.bitCount = static_cast<std::uint16_t>(c.depth);
        // Compression 1 is RLE8 and 2 is RLE4. Each goes with its own depth;
        // RefusesWhatItCannotReadWithItsReason covers a mismatched pair.
        f.compression = c.depth == 8 ? 1 : 2;
        f.table = Table(1 << c.depth);
        f.pixels = c.stream;
        BmpImage image;
        const LoadResult result = LoadExtendedBytes(Build(f), image);
        ASSERT_TRUE(result.ok()) << result.Message();
        EXPECT_EQ(result.missingRows, c.missingRows);
        EXPECT_EQ(image.BitDepth(), c.depth);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const char want = c.rows[y][x];
                // Subtracting '0' turns the digit into its index, so these drawings can name
                // entries 0 to 9 only.
                const BgraPixel expected = want == 'W' ? White : Entry(want - '0');
                EXPECT_TRUE(SameColour(image.ReadPixel(x, y), expected))
                    << "(" << x << ", " << y << ") should be " << want;
            }
        }
    }
}

// The four pixels are their own indices, so each one shows directly which bytes the reader took as
// that table entry.
TEST(ExtendedReader, TheColourTableFollowsTheWholeHeaderAndBiClrUsedSizesIt) {
    // Pixels use indices 0..3 in one row.
    struct Case {
        const char* name;
        std::uint32_t headerSize;
        std::uint32_t clrUsed;
        int tableEntries;      // entries stored in the file
        std::int64_t offBits;  // -1: right after the table
        int validEntries;      // entries that keep their colour; the rest are white
    };
    // With a colour count of 0 the depth decides, 256 entries at 8 bits. In the last case the
    // pixels start at byte 66, leaving room for three; a fourth entry read regardless would take
    // the pixel bytes 0, 1, 2, 3 as a colour, where white is expected. A count of 1000 must not
    // carry the table past 256 entries into the pixels.
    const Case cases[] = {
        {"V4 header: after the 108 bytes", 108, 0, 256, -1, 4},
        {"V5 header: after the 124 bytes", 124, 0, 256, -1, 4},
        {"biClrUsed 2 sizes the table", 40, 2, 2, -1, 2},
        {"biClrUsed above the depth's size is capped", 40, 1000, 256, -1, 4},
        {"the pixel offset cuts the table after 3 entries", 40, 0, 3, 14 + 40 + 12, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form f;
        f.headerSize = c.headerSize;
        f.width = 4;
        f.bitCount = 8;
        f.clrUsed = c.clrUsed;
        f.table = Table(c.tableEntries);
        f.pixels = {0, 1, 2, 3};
        f.offBits = c.offBits;
        BmpImage image;
        ASSERT_TRUE(LoadExtendedBytes(Build(f), image).ok());
        for (int x = 0; x < 4; ++x) {
            EXPECT_TRUE(SameColour(image.ReadPixel(x, 0), x < c.validEntries ? Entry(x) : White))
                << "index " << x;
        }
    }
    // Strict rules read the table from byte 54 whatever the header size.
    Form v4;
    v4.headerSize = 108;
    v4.width = 1;
    v4.bitCount = 8;
    v4.table = Table(256);
    v4.pixels = {0, 0, 0, 0};
    BmpImage strict;
    ASSERT_TRUE(LoadExtendedBytes(Build(v4), strict, Rules(ReadRules::Strict)).ok());
    EXPECT_FALSE(SameColour(strict.ReadPixel(0, 0), Entry(0)));
}

// One 4-bit picture is wrapped in every header form, so only the start of the table, the size of
// its entries and the start of the pixels vary.
TEST(ExtendedReader, Os2AndHeaderlessFilesReadTheirPixels) {
    struct Case {
        const char* name;
        bool fileHeader;
        std::uint32_t headerSize;
        // Must fit headerSize: 3 with the 12-byte header, 4 with the others.
        int entryBytes;
    };
    const Case cases[] = {
        {"OS/2 1.x: 12-byte header, 3-byte entries", true, 12, 3},
        {"OS/2 2.x: 16-byte header", true, 16, 4},
        {"OS/2 2.x: 64-byte header", true, 64, 4},
        {"no file header, 40-byte header", false, 40, 4},
        {"no file header, OS/2 1.x", false, 12, 3},
        {"no file header, V5 header", false, 124, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form f;
        // Without a file header there is no stored pixel offset, so the reader has to find the
        // pixels from the lengths of the header and the table.
        f.fileHeader = c.fileHeader;
        f.headerSize = c.headerSize;
        f.width = 3;
        f.height = 2;
        f.bitCount = 4;
        f.table = Table(16, c.entryBytes);
        f.pixels = {0x12, 0x30, 0, 0, 0xF5, 0x60, 0, 0};  // bottom row 1 2 3, top row 15 5 6
        BmpImage image;
        const LoadResult result = LoadExtendedBytes(Build(f), image);
        ASSERT_TRUE(result.ok()) << result.Message();
        // Index 15 is the last entry and the most sensitive to a wrong entry size: it starts 45
        // bytes into a table of 3-byte entries, but 60 bytes into one of 4-byte entries.
        const int top[3] = {15, 5, 6};
        const int bottom[3] = {1, 2, 3};
        for (int x = 0; x < 3; ++x) {
            EXPECT_TRUE(SameColour(image.ReadPixel(x, 0), Entry(top[x])));
            EXPECT_TRUE(SameColour(image.ReadPixel(x, 1), Entry(bottom[x])));
        }
        if (!c.fileHeader) {
            EXPECT_EQ(LoadExtendedBytes(Build(f), image, Rules(ReadRules::Strict)).error,
                      LoadError::NotBmp);
        }
    }
}

// Each case stores a single pixel word and checks all four channels, so a mistake in a mask's
// position, width or scaling points at one field.
TEST(ExtendedReader, BitFieldsScaleEachFieldByRoundingAndKeepAlpha) {
    struct Case {
        const char* name;
        int depth;
        std::uint32_t compression;
        std::uint32_t headerSize;
        std::vector<std::uint32_t> masks;
        std::uint32_t word;
        BgraPixel expected;
    };
    // A rounded field of n bits gives value * 255 / (2^n - 1). In the first case green 512 gives
    // 127.6, so 128, blue 1 gives 0.2, so 0, and alpha 1 of 3 gives 85. The 5-6-5 case is the
    // exception: blue 31 becomes 31 * 8 = 248 instead of 255, and green 32 becomes 128 where
    // rounding would give 130. In 4-4-4, one step is 17, so 8 becomes 136.
    const Case cases[] = {
        {"32-bit 10-10-10-2, masks after a 40-byte header (alpha bit fields)",
         32,
         6,
         40,
         {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
         (1023u << 20) | (512u << 10) | 1u | (1u << 30),
         BgraPixel{0, 128, 255, 85}},
        {"32-bit bit fields inside a V5 header, 8-8-8 with alpha",
         32,
         3,
         124,
         {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
         0x80112233u,
         BgraPixel{0x33, 0x22, 0x11, 0x80}},
        {"16-bit 4-4-4-4 alpha bit fields",
         16,
         6,
         40,
         {0x0F00, 0x00F0, 0x000F, 0xF000},
         0x1F81,
         BgraPixel{17, 136, 255, 17}},
        {"16-bit 5-6-5 top-down widens as strict rules widen it bottom-up",
         16,
         3,
         40,
         {0xF800, 0x07E0, 0x001F},
         (1u << 11) | (32u << 5) | 31u,
         BgraPixel{248, 128, 8, 0}},
        {"16-bit 4-4-4 top-down rounds each field",
         16,
         3,
         40,
         {0x0F00, 0x00F0, 0x000F},
         (1u << 8) | (8u << 4) | 15u,
         BgraPixel{255, 136, 17, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form f;
        f.headerSize = c.headerSize;
        f.bitCount = static_cast<std::uint16_t>(c.depth);
        f.compression = c.compression;
        f.masks = c.masks;
        // Only the 16-bit cases with compression 3 are stored top-down, as their names say. With
        // one row the direction cannot change which pixel is read, only how the file is handled.
        f.height = c.depth == 16 && c.compression == 3 ? -1 : 1;
        // A 16-bit pixel fills half of the 4-byte row unit, so a zero word completes it; a 32-bit
        // pixel fills it alone.
        if (c.depth == 16) {
            Put16(f.pixels, c.word);
            Put16(f.pixels, 0);
        } else {
            Put32(f.pixels, c.word);
        }
        BmpImage image;
        const LoadResult result = LoadExtendedBytes(Build(f), image);
        ASSERT_TRUE(result.ok()) << result.Message();
        EXPECT_EQ(image.BitDepth(), c.depth);
        const BgraPixel p = image.ReadPixel(0, 0);
        EXPECT_EQ(p.red, c.expected.red);
        EXPECT_EQ(p.green, c.expected.green);
        EXPECT_EQ(p.blue, c.expected.blue);
        // Layouts without an alpha mask are expected to give alpha 0.
        EXPECT_EQ(p.alpha, c.expected.alpha);
    }
}

// One 16-bit picture stored bottom-up and top-down with the masks of `layout`.
struct SixteenBitLayout {
    const char* name;
    std::vector<std::uint32_t> masks;
    BgraPixel fullBlue;  // what the word with only the blue field full reads as
};

// The same words are stored in both row orders and must load alike; one chosen pixel then fixes
// how a full blue field widens under each rule set.
TEST(ExtendedReader, SixteenBitFilesReadTheSameBottomUpAndTopDown) {
    // 5-5-5 and 5-6-5 give 31 * 8 = 248 for a full blue field, while the other layouts reach 255,
    // even where blue has a single bit.
    const SixteenBitLayout layouts[] = {
        {"5-5-5 widens as strict rules widen it", {0x7C00, 0x03E0, 0x001F}, {248, 0, 0, 0}},
        {"5-6-5 widens as strict rules widen it", {0xF800, 0x07E0, 0x001F}, {248, 0, 0, 0}},
        {"4-4-4 rounds every field, blue too", {0x0F00, 0x00F0, 0x000F}, {255, 0, 0, 0}},
        {"2-3-1 rounds every field", {0x0030, 0x000E, 0x0001}, {255, 0, 0, 0}},
        {"3-10-3 rounds every field", {0xE000, 0x1FF8, 0x0007}, {255, 0, 0, 0}},
    };
    const int width = 3;
    const int height = 4;
    for (const SixteenBitLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Form bottomUp;
        bottomUp.width = width;
        bottomUp.height = height;
        bottomUp.bitCount = 16;
        bottomUp.compression = 3;
        bottomUp.masks = layout.masks;
        // Copied while pixels is still empty, because the top-down rows are appended below; a copy
        // taken after the fill would hold the picture twice.
        Form topDown = bottomUp;
        topDown.height = -height;
        const std::uint32_t blue = layout.masks[2];
        for (int t = 0; t < height; ++t) {
            for (int x = 0; x < width; ++x) {
                // Stored row t of the bottom-up file is image row height - 1 - t.
                const int y = height - 1 - t;
                // Image pixel (0, 0) has only its blue bits set. The others vary with position: at
                // (1, 0) the product 0x9A5B * 2 * 3 is 0x39E22, of which the low 16 bits, 0x9E22,
                // are stored.
                const auto word = static_cast<std::uint32_t>(
                    x == 0 && y == 0 ? blue : 0x9A5Bu * (x + 1) * (y + 3));
                Put16(bottomUp.pixels, word & 0xFFFF);
            }
            Put16(bottomUp.pixels, 0);  // fill to 4 bytes
        }
        // Three pixels take 6 bytes and the fill 2, so this gives 32 / 4 = 8.
        const std::size_t rowBytes = bottomUp.pixels.size() / height;
        // The last stored row is copied first, which puts the image's top row at the front as a
        // negative height requires. The counter is signed so that the loop can end below 0.
        for (int t = height - 1; t >= 0; --t) {
            topDown.pixels.insert(topDown.pixels.end(), bottomUp.pixels.begin() + t * rowBytes,
                                  bottomUp.pixels.begin() + (t + 1) * rowBytes);
        }
        BmpImage up;
        BmpImage down;
        ASSERT_TRUE(LoadExtendedBytes(Build(bottomUp), up).ok());
        ASSERT_TRUE(LoadExtendedBytes(Build(topDown), down).ok());
        ExpectSameImage(up, down);
        const BgraPixel p = up.ReadPixel(0, 0);
        EXPECT_EQ(p.blue, layout.fullBlue.blue);
        EXPECT_EQ(p.green, 0);
        EXPECT_EQ(p.red, 0);
        // Strict rules keep their arithmetic: a field is shifted to 5 bits and multiplied by 8.
        BmpImage strict;
        ASSERT_TRUE(LoadExtendedBytes(Build(bottomUp), strict, Rules(ReadRules::Strict)).ok());
        const int shift = blue > 31 ? 1 : 0;  // none of these blue fields is wider than 5 bits
        // For 4-4-4 this expects 8 * 15 = 120 where extended rules give 255, so the two rule sets
        // differ on purpose for narrow fields.
        EXPECT_EQ(strict.ReadPixel(0, 0).blue, 8 * (blue >> shift));
    }
}

// The bottom-up reading is the reference here; its own correctness rests on
// RunLengthStreamsDecodeRunsMovesAndEnds.
TEST(ExtendedReader, TopDownRunLengthFilesReadAsTheBottomUpStreamWithTheRowsReversed) {
    // Each stream is read twice: as a bottom-up file, and as a top-down file whose picture is
    // the same one upside down.
    struct Case {
        const char* name;
        int depth;
        int width;
        int height;
        Bytes stream;
        int missingRows;
    };
    // In the 2 x 2 case, {1, 5} sets the first pixel of the first row, the delta {0, 2, 0, 1}
    // moves to the next row at the same x = 1, and {1, 7} sets the pixel there. Bottom-up this
    // reads 07 over 50, top-down 50 over 07.
    const Case cases[] = {
        {"RLE8 runs, an end of line and an end of bitmap",
         8,
         4,
         2,
         {2, 1, 2, 2, 0, 0, 0, 3, 3, 4, 5, 0, 1, 3, 0, 0, 1},
         0},
        {"RLE8 on a 2 x 2 file with a delta", 8, 2, 2, {1, 5, 0, 2, 0, 1, 1, 7, 0, 1}, 0},
        {"RLE4 runs and a delta down two rows",
         4,
         5,
         3,
         {5, 0x12, 0, 2, 1, 2, 0, 3, 0x34, 0x50, 0, 1},
         0},
        {"RLE8 stream without its end: the rows not reached are missing", 8, 2, 3, {2, 6, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form f;
        f.width = c.width;
        f.height = c.height;
        f.bitCount = static_cast<std::uint16_t>(c.depth);
        f.compression = c.depth == 8 ? 1 : 2;
        f.table = Table(1 << c.depth);
        f.pixels = c.stream;
        // The copy is taken once the form is complete, so the two files differ in their height
        // field alone.
        Form down = f;
        down.height = -c.height;
        BmpImage up;
        BmpImage image;
        const LoadResult upResult = LoadExtendedBytes(Build(f), up);
        const LoadResult result = LoadExtendedBytes(Build(down), image);
        ASSERT_TRUE(upResult.ok()) << upResult.Message();
        ASSERT_TRUE(result.ok()) << result.Message();
        EXPECT_EQ(result.missingRows, c.missingRows);
        EXPECT_EQ(upResult.missingRows, c.missingRows);
        ASSERT_EQ(image.Height(), c.height);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // Row y is compared with the mirrored row, which also covers missing rows:
                // unreached ones lie at the top of the bottom-up image and at the bottom of the
                // top-down one.
                EXPECT_TRUE(SameColour(image.ReadPixel(x, y), up.ReadPixel(x, c.height - 1 - y)))
                    << "(" << x << ", " << y << ")";
            }
        }
        // Strict rules refuse every run-length file.
        EXPECT_EQ(LoadExtendedBytes(Build(down), image, Rules(ReadRules::Strict)).error,
                  LoadError::UnsupportedCompression);
    }
}

TEST(ExtendedReader, ThePlanesFieldIsIgnoredAsStrictRulesIgnoreIt) {
    Form one;
    one.width = 2;
    one.height = 2;
    // Two rows of two 24-bit pixels: 6 bytes of colour and 2 of fill each.
    one.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    BmpImage expected;
    ASSERT_TRUE(LoadExtendedBytes(Build(one), expected).ok());
    // 0 and 65535 are the ends of the 16-bit field. Both rule sets must give the picture loaded
    // with a planes value of 1.
    for (std::uint16_t planes : {0, 3, 5000, 65535}) {
        SCOPED_TRACE(planes);
        Form f = one;
        f.planes = planes;
        for (ReadRules rules : {ReadRules::Extended, ReadRules::Strict}) {
            BmpImage image;
            const LoadResult result = LoadExtendedBytes(Build(f), image, Rules(rules));
            ASSERT_TRUE(result.ok()) << result.Message();
            ExpectSameImage(expected, image);
        }
    }
}

// The indices are worked out again from the stored bytes by plain shifts, independently of the
// reader.
TEST(ExtendedReader, TwoBitFilesMatchAPlainDecodeAndLoadAsFourBits) {
    const int width = 7;
    const int height = 3;
    Form f;
    f.width = width;
    f.height = height;
    f.bitCount = 2;
    f.table = Table(4);
    // Stored rows of 2 bytes of pixels and 2 of fill; the indices cycle.
    for (int t = 0; t < height; ++t) {
        // Adding 64 per row changes only the top two bits, so the first pixel is 0, 1, 2 in stored
        // rows 0, 1, 2 while the next three stay 1, 2, 3.
        f.pixels.push_back(static_cast<std::uint8_t>(0x1B + 64 * t));  // 00 01 10 11 + row
        f.pixels.push_back(static_cast<std::uint8_t>(0xE4 - t));
        f.pixels.push_back(0);
        f.pixels.push_back(0);
    }
    BmpImage image;
    ASSERT_TRUE(LoadExtendedBytes(Build(f), image).ok());
    EXPECT_EQ(image.BitDepth(), 4);
    for (int y = 0; y < height; ++y) {
        const int t = height - 1 - y;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t byte = f.pixels[4 * static_cast<std::size_t>(t) + x / 4];
            // Four pixels share a byte, the leftmost in the highest bits: for x = 1 in 0x1B the
            // shift is 4, giving 1. The seventh pixel uses the third pair of the second byte, and
            // the last pair is unused.
            const int index = (byte >> (6 - 2 * (x % 4))) & 3;
            EXPECT_TRUE(SameColour(image.ReadPixel(x, y), Entry(index))) << x << ", " << y;
        }
    }
    // The file supplies four colours, but the loaded 4-bit image has 16 palette entries, so the
    // remaining twelve must be filled with white.
    for (int i = 4; i < 16; ++i) EXPECT_TRUE(SameColour(image.PaletteEntry(i), White));
    // Saved, it is a 4-bit file with the same four colours.
    std::vector<std::byte> saved;
    ASSERT_TRUE(SaveBmp(image, saved).ok());
    BmpImage back;
    ASSERT_TRUE(LoadBmp(saved, back).ok());
    EXPECT_EQ(back.BitDepth(), 4);
    ExpectSameImage(image, back);
}

// Each form breaks one rule, and the test checks the code, a telling part of the message and the
// state the image is left in.
TEST(ExtendedReader, RefusesWhatItCannotReadWithItsReason) {
    struct Case {
        const char* name;
        Form form;
        LoadError error;
        const char* message;
    };
    Form jpeg;
    jpeg.bitCount = 0;
    jpeg.compression = 4;
    Form png = jpeg;
    png.compression = 5;
    // Compression 3 means bit fields in other headers but Huffman 1D in a 64-byte one. Likewise 4
    // is embedded JPEG after a 40-byte header and RLE24 after a 64-byte one, so the header size
    // must be considered first.
    Form huffman;
    huffman.headerSize = 64;
    huffman.bitCount = 1;
    huffman.compression = 3;
    huffman.table = Table(2);
    Form rle24;
    rle24.headerSize = 64;
    rle24.compression = 4;
    Form deep;
    deep.bitCount = 64;
    Form mismatch;
    mismatch.bitCount = 4;
    mismatch.compression = 1;
    mismatch.table = Table(16);
    // Red covers bits 12 to 15 and 20 to 23 with a gap between them. Green and blue are contiguous
    // and overlap nothing, so the gap is the only reason to refuse.
    Form holes;
    holes.bitCount = 32;
    holes.compression = 3;
    holes.masks = {0x00F0F000, 0x0000000F, 0x00000F00};
    // 70000 * 70000 is 4,900,000,000, which would wrap to 605,032,704 in 32 bits. The negative
    // height also means that the limit must be applied to its magnitude.
    Form huge;
    huge.width = 70000;
    huge.height = -70000;
    // Build cuts this header to its size and width fields, and the refusal has to quote the
    // declared size.
    Form unknown;
    unknown.headerSize = 8;
    const Case cases[] = {
        {"embedded JPEG", jpeg, LoadError::EmbeddedImage, "embedded JPEG"},
        {"embedded PNG", png, LoadError::EmbeddedImage, "embedded PNG"},
        {"OS/2 Huffman 1D", huffman, LoadError::Os2Compression, "Huffman 1D"},
        {"OS/2 RLE24", rle24, LoadError::Os2Compression, "RLE24"},
        {"64 bits", deep, LoadError::UnsupportedBitDepth, "bit depth 64"},
        {"RLE8 at 4 bits", mismatch, LoadError::CompressionMismatch, "cannot have 4 bits"},
        {"masks with holes", holes, LoadError::InvalidMasks, "contiguous"},
        {"over the pixel limit", huge, LoadError::TooManyPixels, "exceeds the limit"},
        {"an 8-byte info header", unknown, LoadError::UnsupportedHeader, "8 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpImage image;
        // A size other than 1 x 1 makes the reset visible: after these refusals the image must be
        // 1 x 1 at 1 bit, not the earlier 5 x 5.
        image.Resize(5, 5);
        const LoadResult result = LoadExtendedBytes(Build(c.form), image);
        EXPECT_EQ(result.error, c.error);
        EXPECT_NE(result.Message().find(c.message), std::string::npos) << result.Message();
        EXPECT_EQ(image.Width(), 1);
        EXPECT_EQ(image.BitDepth(), 1);
    }
    // Something that is neither a BMP file nor an info header leaves the image as it was.
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    BmpImage image;
    image.Resize(5, 5);
    EXPECT_EQ(LoadExtendedBytes(text, image).error, LoadError::NotBmp);
    EXPECT_EQ(image.Width(), 5);
}

#if defined(__GLIBC__)
// A stream of `bytes` whose read fails with EIO once `failAt` bytes have been read.
struct FailingStream {
    // Borrowed, so the bytes must outlive the stream. failAt must not exceed their count, since
    // the read function checks only against failAt.
    const Bytes* bytes;
    std::size_t failAt;
    std::size_t at = 0;
};

// Serves as the read function of a glibc custom stream. A request that crosses failAt is answered
// with the bytes before it, and the next one fails. It reports -1 with errno set, not 0, because 0
// would mean end of file and look like a short file instead of a read error.
ssize_t ReadFailing(void* cookie, char* buffer, size_t size) {
    auto* stream = static_cast<FailingStream*>(cookie);
    if (stream->at >= stream->failAt) {
        errno = EIO;
        return -1;
    }
    const std::size_t n = std::min(size, stream->failAt - stream->at);
    std::memcpy(buffer, stream->bytes->data() + stream->at, n);
    stream->at += n;
    return static_cast<ssize_t>(n);
}

// Run-length, OS/2 and top-down files are each read from a stream that breaks early, midway and
// near the end. Unlike a file cut short, which may load with missing rows, a read error must fail
// the load.
TEST(ExtendedReader, AFailedReadFailsTheLoadWhereverItHappens) {
    Form rle;
    rle.width = 4;
    rle.height = 3;
    rle.bitCount = 8;
    rle.compression = 1;
    rle.table = Table(256);
    rle.pixels = {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1};
    Form os2;
    os2.headerSize = 12;
    os2.width = 2;
    os2.height = 2;
    os2.pixels = Bytes(16, 0x40);
    Form topDown;
    topDown.width = 3;
    topDown.height = -3;
    topDown.pixels = Bytes(36, 0x80);
    for (const Form* form : {&rle, &os2, &topDown}) {
        const Bytes bytes = Build(*form);
        // 20 falls inside the headers of all three files. The middle value lands in the colour
        // table of the run-length file (553 of 1090) and in the pixels of the OS/2 file (29 of
        // 42). Two bytes before the end leaves the run-length file without its end marker though
        // every row is drawn, and it must fail even so.
        for (std::size_t failAt : {std::size_t{20}, bytes.size() / 2 + 8, bytes.size() - 2}) {
            SCOPED_TRACE("read fails after " + std::to_string(failAt) + " of " +
                         std::to_string(bytes.size()) + " bytes");
            FailingStream failing{&bytes, failAt};
            // Zero-initialised, so only reading is provided: the stream cannot seek, and closing
            // it leaves the cookie alone. The cookie is a local that outlives the fclose below.
            cookie_io_functions_t functions{};
            functions.read = ReadFailing;
            std::FILE* stream = fopencookie(&failing, "rb", functions);
            ASSERT_NE(stream, nullptr);
            BmpImage image;
            const LoadResult result = image.Load(stream, Rules(ReadRules::Extended));
            // Load leaves a stream passed to it open, so the test closes it, before the checks.
            std::fclose(stream);
            EXPECT_EQ(result.error, LoadError::ReadFailed) << result.Message();
            EXPECT_EQ(result.systemError, EIO);
            EXPECT_EQ(image.Width(), 1);
        }
    }
}
#endif

// No outcome is fixed per file: a load must either give an image within the limits or a refusal
// with a message, and memory and stream input must agree.
TEST(ExtendedReader, MalformedSuiteFilesAreRefusedOrReadWithoutFault) {
    const std::filesystem::path suite = testing::BmpSuiteDir();
    if (suite.empty()) GTEST_SKIP() << "the BMP test suite (../shared/bmpsuite) is not here";
    for (const auto& entry : std::filesystem::directory_iterator(suite / "b")) {
        SCOPED_TRACE(entry.path().filename().string());
        const Bytes bytes = testing::ReadBytes(entry.path().string());
        BmpImage image;
        const LoadResult result = LoadExtendedBytes(bytes, image);
        if (result.ok()) {
            EXPECT_GE(image.Width(), 1);
            // Widened to 64 bits before multiplying, so that a large width and height cannot
            // overflow and slip under the limit.
            EXPECT_LE(static_cast<std::uint64_t>(image.Width()) * image.Height(), DefaultMaxPixels);
        } else {
            EXPECT_FALSE(result.Message().empty());
        }
        // The same file from a stream gives the same result.
        BmpImage fromFile;
        // This overload takes a path and reads the file itself, unlike the load above from bytes
        // already in memory.
        const LoadResult streamed =
            fromFile.Load(entry.path().string().c_str(), Rules(ReadRules::Extended));
        EXPECT_EQ(streamed.error, result.error);
        EXPECT_EQ(streamed.missingRows, result.missingRows);
    }
}

}  // namespace
}  // namespace vizir

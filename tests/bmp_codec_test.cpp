// The BMP reader and writer: the bytes written at every depth, what a load
// accepts and refuses and the state each refusal leaves, short and odd files,
// colour tables, index packing, nearest-colour matching and 16-bit fields.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "bmpfile/pixel_blocks.h"
#include "bmpfile/row_buffer_size.h"
#include "image/bmp_image.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::BmpFixture;
using testing::Bytes;
using testing::MakeBmp;
using testing::ReadBytes;
using testing::U16At;
using testing::U32At;
using testing::WriteBytes;

// Takes ints so that callers can pass sums and loop counters without casting each one. The casts
// keep only the low eight bits, so an argument above 255 would wrap. Alpha defaults to 0, which is
// also what the loads below give for depths that store no alpha.
BgraPixel Bgra(int b, int g, int r, int a = 0) {
    return BgraPixel{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                     static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(a)};
}

// A colour that differs at every position of a small image.
BgraPixel PositionColour(int x, int y) {
    // At (2, 1) this gives blue 12, green 21, red 33 and alpha 42. The non-zero alpha matters: it
    // shows whether a depth keeps or drops that channel.
    return Bgra(10 + x, 20 + y, 30 + x + y, 40 + x * y);
}

// Goes through WritePixel and relies on the image already having its final size, since the loops
// take their bounds from it.
void FillPositions(BmpImage& image) {
    for (int x = 0; x < image.Width(); ++x) {
        for (int y = 0; y < image.Height(); ++y) image.WritePixel(x, y, PositionColour(x, y));
    }
}

// One colour table entry as it lies in the file: blue, green, red, then the fourth byte, which the
// reader hands on as alpha.
Bytes Entry(int b, int g, int r, int a = 0) {
    return Bytes{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                 static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(a)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// GoogleTest builds a new fixture object for each test, so files written by one test go through
// that test's own dir_. The tests that count folder entries depend on this.
class Codec : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_.File(name);
        WriteBytes(path, bytes);
        return path;
    }
    // The name is fixed, so a second call in the same test replaces the first file. Tests that
    // load "saved.bmp" back must do so before they save again. The check is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    Bytes SaveBytes(BmpImage& image) {
        const std::string path = dir_.File("saved.bmp");
        EXPECT_TRUE(image.SaveFile(path.c_str()));
        return ReadBytes(path);
    }
    testing::ScratchDir dir_;
};

// Two roundings follow each other: 33 pixels at 1 bit are 33 bits, then 5 bytes, then 8. Three
// pixels at 24 bits are 72 bits, 9 bytes, then 12. A width of 0 gives 0 and not an error.
TEST(RowBufferSize, RoundsBitsUpToBytesThenToMultiplesOfFour) {
    struct Case {
        int width, depth, bytes;
    };
    const Case cases[] = {{1, 1, 4},   {32, 1, 4}, {33, 1, 8}, {3, 24, 12}, {5, 32, 20},
                          {1, 4, 4},   {9, 4, 8},  {4, 8, 4},  {5, 8, 8},   {1, 24, 4},
                          {4, 24, 12}, {0, 24, 0}, {1, 16, 4}, {2, 16, 4},  {3, 16, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(RowBufferSize(c.width, c.depth), c.bytes) << c.width << " x " << c.depth;
    }
    // 2^27 x 32 is 2^32. Kept in 32 bits the product would wrap to 0 and look like the valid
    // length of an empty row, hence the separate result -1.
    EXPECT_EQ(RowBufferSize(1 << 27, 32), -1) << "width x depth beyond 32 bits";
    // 16-bit rows have their own function: two bytes a pixel, rounded up to a multiple of four, so
    // 3 pixels take 6 bytes and are stored in 8.
    EXPECT_EQ(BitfieldRowSize(1), 4);
    EXPECT_EQ(BitfieldRowSize(2), 4);
    EXPECT_EQ(BitfieldRowSize(3), 8);
}

TEST_F(Codec, SavedHeadersAtEveryDepth) {
    struct Case {
        int width, height, depth;
        std::uint32_t bfSize, bfOffBits, biSizeImage;
    };
    // bfOffBits is 54 plus what precedes the pixels: 8 bytes of table at 1 bit, 64 at 4 bits, 1024
    // at 8 bits, and three 4-byte masks at 16 bits. biSizeImage is the padded row length times the
    // height, and bfSize is the sum of both. For 2 x 3 at 4 bits a row needs 1 byte, is stored in
    // 4, and the file has 118 + 12 = 130 bytes.
    const Case cases[] = {
        {3, 2, 24, 78, 54, 24},  {1, 1, 32, 58, 54, 4},    {5, 1, 1, 66, 62, 4},
        {2, 3, 4, 130, 118, 12}, {2, 2, 8, 1086, 1078, 8}, {3, 1, 16, 74, 66, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " at " << c.depth);
        BmpImage image;
        ASSERT_TRUE(image.ChangeBitDepth(c.depth));
        ASSERT_TRUE(image.Resize(c.width, c.height));
        const Bytes file = SaveBytes(image);
        // An ASSERT, since the reads at fixed offsets below need the whole header to be there.
        ASSERT_EQ(file.size(), c.bfSize);
        // The bytes 'B' and 'M' read as one little-endian word.
        EXPECT_EQ(U16At(file, 0), 0x4D42);
        EXPECT_EQ(U32At(file, 2), c.bfSize);
        EXPECT_EQ(U32At(file, 6), 0u) << "reserved words";
        EXPECT_EQ(U32At(file, 10), c.bfOffBits);
        EXPECT_EQ(U32At(file, 14), 40u);
        EXPECT_EQ(U32At(file, 18), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(U32At(file, 22), static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(U16At(file, 26), 1);
        EXPECT_EQ(U16At(file, 28), c.depth);
        // 16-bit files are saved with compression 3 (bit fields), because they are written as
        // 5-6-5 and a reader needs the masks to know that. The other depths are written
        // uncompressed.
        EXPECT_EQ(U32At(file, 30), c.depth == 16 ? 3u : 0u);
        EXPECT_EQ(U32At(file, 34), c.biSizeImage);
        EXPECT_EQ(U32At(file, 38), 3780u) << "an unset resolution is written as 3780";
        EXPECT_EQ(U32At(file, 42), 3780u);
        EXPECT_EQ(U32At(file, 46), 0u);
        EXPECT_EQ(U32At(file, 50), 0u);
    }
}

TEST_F(Codec, ResolutionIsWrittenAsItStandsUnlessUnset) {
    BmpImage image;
    // The horizontal value is negative to show that only an unset resolution is replaced by 3780;
    // a value that makes no physical sense is written unchanged.
    image.SetPelsPerMeter(-5, 11811);
    const Bytes file = SaveBytes(image);
    EXPECT_EQ(static_cast<std::int32_t>(U32At(file, 38)), -5);
    EXPECT_EQ(U32At(file, 42), 11811u);
}

TEST_F(Codec, TwentyFourBitRowsAreBottomUpAndPaddedWithZeros) {
    BmpImage image;
    // The depth is not set here, so the expected 78 bytes, 54 of headers and two rows of 12, also
    // rest on a new image being 24 bits deep.
    ASSERT_TRUE(image.Resize(3, 2));
    FillPositions(image);
    const Bytes file = SaveBytes(image);
    ASSERT_EQ(file.size(), 78u);
    // The first stored row is the bottom row (y = 1).
    for (int x = 0; x < 3; ++x) {
        const BgraPixel p = PositionColour(x, 1);
        EXPECT_EQ(file[54 + 3 * x], p.blue);
        EXPECT_EQ(file[54 + 3 * x + 1], p.green);
        EXPECT_EQ(file[54 + 3 * x + 2], p.red);
    }
    // Three pixels fill 9 bytes of the 12-byte row; the remaining three are checked so that no
    // stray memory ends up in the file.
    for (int i = 9; i < 12; ++i) EXPECT_EQ(file[54 + i], 0) << "fill byte " << i;
    // 66 is 54 + 12, the start of the second stored row, which holds the top row of the image.
    EXPECT_EQ(file[66], PositionColour(0, 0).blue);
}

TEST_F(Codec, RoundTripsKeepPixelsAsEachDepthStoresThem) {
    for (int depth : {24, 32}) {
        SCOPED_TRACE(depth);
        BmpImage image;
        ASSERT_TRUE(image.ChangeBitDepth(depth));
        ASSERT_TRUE(image.Resize(5, 4));
        FillPositions(image);
        const std::string path = dir_.File("round.bmp");
        ASSERT_TRUE(image.SaveFile(path.c_str()));
        // A second image does the loading, so that size, depth and pixels can come only from the
        // file.
        BmpImage loaded;
        ASSERT_TRUE(loaded.LoadFile(path.c_str()));
        ASSERT_EQ(loaded.BitDepth(), depth);
        ASSERT_EQ(loaded.Width(), 5);
        ASSERT_EQ(loaded.Height(), 4);
        for (int x = 0; x < 5; ++x) {
            for (int y = 0; y < 4; ++y) {
                BgraPixel expected = PositionColour(x, y);
                // A 24-bit pixel has no fourth byte, so alpha comes back as 0. At 32 bits it
                // survives, for example 52 at (4, 3).
                if (depth == 24) expected.alpha = 0;
                EXPECT_EQ(loaded.ReadPixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST_F(Codec, RefusedFilesAndTheStateTheyLeave) {
    // A complete 2 x 2 file of 54 header bytes and two 8-byte rows. The truncated cases below are
    // prefixes of it, so the cut is the one thing wrong with them.
    const Bytes good = MakeBmp(BmpFixture{.width = 2, .height = 2, .pixels = Bytes(16, 0)});
    auto with = [](BmpFixture fixture) { return MakeBmp(fixture); };
    struct Case {
        const char* name;
        Bytes bytes;
        LoadError error;
        const char* message;
        bool keepsImage;  // a foreign signature leaves the image alone
    };
    // The JPEG case also shows the order of the checks: its bit count of 0 would be refused by
    // itself, yet the compression is what gets reported. An empty file counts as a truncated
    // header and not as a foreign signature, and therefore resets the image.
    const Case cases[] = {
        {"foreign signature", with({.bfType = 0x4D50}), LoadError::NotBmp, "not a BMP file", true},
        {"empty file", Bytes{}, LoadError::TruncatedHeader, "truncated header", false},
        {"ends in the info header", Bytes(good.begin(), good.begin() + 30),
         LoadError::TruncatedHeader, "truncated header", false},
        {"one byte short of the headers", Bytes(good.begin(), good.begin() + 53),
         LoadError::TruncatedHeader, "truncated header", false},
        {"RLE8", with({.bitCount = 8, .compression = 1}), LoadError::UnsupportedCompression,
         "unsupported compression 1 (RLE8)", false},
        {"RLE4", with({.bitCount = 4, .compression = 2}), LoadError::UnsupportedCompression,
         "unsupported compression 2 (RLE4)", false},
        {"JPEG", with({.bitCount = 0, .compression = 4}), LoadError::UnsupportedCompression,
         "unsupported compression 4 (JPEG)", false},
        {"bit fields at 32 bits", with({.bitCount = 32, .compression = 3}),
         LoadError::UnsupportedCompression, "unsupported compression 3 (bit fields) at 32 bits",
         false},
        {"2 bits", with({.bitCount = 2}), LoadError::UnsupportedBitDepth, "unsupported bit depth 2",
         false},
        {"0 bits", with({.bitCount = 0}), LoadError::UnsupportedBitDepth, "unsupported bit depth 0",
         false},
        {"zero width", with({.width = 0}), LoadError::InvalidWidth, "invalid width 0", false},
        {"negative width", with({.width = -3}), LoadError::InvalidWidth, "invalid width -3", false},
        {"zero height", with({.height = 0}), LoadError::InvalidHeight, "invalid height 0", false},
        {"top-down", with({.height = -2}), LoadError::TopDown,
         "top-down bitmaps (negative height) are not supported", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image starts out different from the reset state in size, depth and one pixel, so
        // that "kept" and "reset" cannot be confused.
        BmpImage image;
        ASSERT_TRUE(image.ChangeBitDepth(8));
        ASSERT_TRUE(image.Resize(3, 2));
        image.SetPelsPerMeter(1, 2);
        image.WritePixel(2, 1, Bgra(1, 2, 3, 4));
        const std::string path = Write("refused.bmp", c.bytes);
        const LoadResult result = image.Load(path.c_str());
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error, c.error);
        // rfind with position 0 is a prefix test: the message must begin with the expected text
        // but may go on after it.
        EXPECT_EQ(result.Message().rfind(c.message, 0), 0u) << result.Message();
        if (c.keepsImage) {
            EXPECT_EQ(image.Width(), 3);
            EXPECT_EQ(image.BitDepth(), 8);
            EXPECT_EQ(image.ReadPixel(2, 1), Bgra(1, 2, 3, 4));
            EXPECT_EQ(image.XPelsPerMeter(), 1);
        } else {
            // Every refusal apart from the foreign signature leaves a 1 x 1 image at 1 bit, white,
            // with the two-entry black and white table. Callers must not count on the previous
            // picture after a failed load.
            EXPECT_EQ(image.Width(), 1);
            EXPECT_EQ(image.Height(), 1);
            EXPECT_EQ(image.BitDepth(), 1);
            EXPECT_EQ(image.ReadPixel(0, 0), White);
            EXPECT_EQ(image.PaletteEntry(0), Bgra(0, 0, 0));
            EXPECT_EQ(image.PaletteEntry(1), Bgra(255, 255, 255));
        }
    }
}

TEST_F(Codec, ChecksAfterTheHeadersKeepTheFilesResolution) {
    BmpImage image;
    // The negative height is refused only after the headers were read, so the resolution from the
    // file is already in the image while the picture itself is reset.
    const std::string path =
        Write("topdown.bmp", MakeBmp({.height = -4, .xPelsPerMeter = 1234, .yPelsPerMeter = -9}));
    EXPECT_FALSE(image.LoadFile(path.c_str()));
    EXPECT_EQ(image.XPelsPerMeter(), 1234);
    EXPECT_EQ(image.YPelsPerMeter(), -9);
}

TEST_F(Codec, AFileThatCannotBeOpenedNamesTheSystemsReason) {
    BmpImage image;
    ASSERT_TRUE(image.Resize(4, 4));
    const LoadResult result = image.Load(dir_.File("missing.bmp").c_str());
    EXPECT_EQ(result.error, LoadError::CannotOpen);
    // The system's error number is kept beside the error kind, and the message is the system's
    // text for that number.
    EXPECT_EQ(result.systemError, ENOENT);
    EXPECT_EQ(result.Message(), "No such file or directory");
    // The 4 x 4 image is gone: failing to open the file resets the image just as a bad header
    // does, unlike a foreign signature.
    EXPECT_EQ(image.Width(), 1);
    EXPECT_EQ(image.BitDepth(), 1);
    // A null or an empty path is an ordinary failure that returns false.
    EXPECT_FALSE(image.LoadFile(nullptr));
    EXPECT_FALSE(image.LoadFile(""));
}

TEST_F(Codec, PixelLimitRefusesLikeABadHeader) {
    const std::string path = Write("big.bmp", MakeBmp({.width = 100, .height = 100}));
    BmpImage image;
    LoadOptions options;
    // One below the 100 x 100 = 10000 pixels of the file. The later load with exactly 10000
    // succeeds, so the limit is inclusive.
    options.maxPixels = 9999;
    LoadResult result = image.Load(path.c_str(), options);
    EXPECT_EQ(result.error, LoadError::TooManyPixels);
    EXPECT_EQ(result.Message(), "image of 100 x 100 pixels exceeds the limit of 9999 pixels");
    EXPECT_EQ(image.Width(), 1);
    EXPECT_EQ(image.BitDepth(), 1);
    options.maxPixels = 10000;
    result = image.Load(path.c_str(), options);
    EXPECT_TRUE(result.ok());
    // A file that ends right after its headers still loads; all of its rows are reported as
    // missing.
    EXPECT_EQ(result.missingRows, 100) << "the file holds no pixel data";
    // The default limit refuses a 60-byte file that claims 2^31-1 x 2^31-1 pixels.
    const std::string huge = Write(
        "huge.bmp", MakeBmp({.width = INT32_MAX, .height = INT32_MAX, .pixels = Bytes(6, 0)}));
    // The claimed product is about 4.6 x 10^18, which overflows 32 bits but fits in 64. The
    // refusal has to come from the headers, before memory for such an image is requested.
    EXPECT_EQ(image.Load(huge.c_str()).error, LoadError::TooManyPixels);
}

TEST_F(Codec, TwentyFourBitFileCutInItsPixelData) {
    // 2 x 3 pixels, rows of 8 bytes; the file ends in the middle of the second
    // stored row, i.e. image row 1.
    Bytes pixels;
    for (int stored = 0; stored < 2; ++stored) {
        const Bytes row = {1, 2, 3, 4, 5, 6, 0, 0};
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    // One whole row of 8 bytes and 5 bytes of the next.
    pixels.resize(8 + 5);
    const std::string path = Write("cut.bmp", MakeBmp({.width = 2, .height = 3, .pixels = pixels}));
    BmpImage image;
    const LoadResult result = image.Load(path.c_str());
    ASSERT_TRUE(result.ok());
    // A row that is only partly there counts as missing, so image rows 1 and 0 are both included.
    EXPECT_EQ(result.missingRows, 2);
    EXPECT_EQ(result.Message(), "pixel data ends early: 2 of 3 rows missing");
    EXPECT_EQ(image.ReadPixel(0, 2), Bgra(1, 2, 3))
        << "the bottom row was stored first and complete";
    EXPECT_EQ(image.ReadPixel(1, 2), Bgra(4, 5, 6));
    // Pixel (0, 1) is white although its three bytes are in the file: nothing of an incomplete row
    // is taken over.
    for (int y : {0, 1}) {
        EXPECT_EQ(image.ReadPixel(0, y), White);
        EXPECT_EQ(image.ReadPixel(1, y), White);
    }
}

TEST_F(Codec, ShortFilesAtEveryDepthStillLoad) {
    // Each file holds exactly one complete stored row of a 4 x 3 image.
    struct Case {
        int depth;
        Bytes table;
        Bytes oneRow;
        BgraPixel bottomLeft;
    };
    // The first pixel sits in the highest bits of the first byte: 0x80 is index 1 at 1 bit, and
    // 0x20 is index 2 at 4 bits. The rows are 4, 4, 4, 12 and 16 bytes long, including fill, so
    // each counts as complete. 16 bits is left out because short files behave differently there
    // and have a test of their own.
    const Case cases[] = {
        {1, Concat({Entry(0, 0, 0), Entry(9, 9, 9)}), {0x80, 0, 0, 0}, Bgra(9, 9, 9)},
        {4,
         Concat({Entry(0, 0, 0), Entry(1, 1, 1), Entry(2, 2, 2)}),
         {0x20, 0, 0, 0},
         Bgra(2, 2, 2)},
        {8, Concat({Entry(0, 0, 0), Entry(7, 7, 7)}), {1, 0, 0, 0}, Bgra(7, 7, 7)},
        {24, {}, Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Bgra(1, 2, 3)},
        {32, {}, Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Bgra(1, 2, 3, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        BmpFixture fixture{
            .width = 4, .height = 3, .bitCount = static_cast<std::uint16_t>(c.depth)};
        fixture.colourTable = c.table;
        fixture.pixels = c.oneRow;
        const std::string path = Write("short.bmp", MakeBmp(fixture));
        BmpImage image;
        const LoadResult result = image.Load(path.c_str());
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.missingRows, 2);
        // The one stored row is the bottom one, y = 2, so the rows above it are those that stay
        // white.
        EXPECT_EQ(image.ReadPixel(0, 2), c.bottomLeft);
        EXPECT_EQ(image.ReadPixel(0, 0), White);
        EXPECT_EQ(image.ReadPixel(3, 1), White);
    }
}

TEST_F(Codec, ColourTableSizeComesFromThePixelOffset) {
    // 2 x 1 at 8 bits, indices 15 and 16.
    struct Case {
        const char* name;
        std::uint32_t bfOffBits;
        int entriesInFile;
        BgraPixel pixel0, pixel1;
    };
    // The number of entries is the space between byte 54 and the offset, divided by 4: (1078 - 54)
    // / 4 = 256 and (118 - 54) / 4 = 16. An offset at or below 54 leaves no table. Entries that
    // the file does not supply are white, so index 16 with a 16-entry table reads as white and not
    // as an error.
    const Case cases[] = {
        {"full table", 1078, 256, Bgra(15, 15, 15), Bgra(16, 16, 16)},
        {"16 entries", 118, 16, Bgra(15, 15, 15), White},
        {"no table", 54, 0, White, White},
        {"offset below the headers", 20, 0, White, White},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes table;
        for (int i = 0; i < c.entriesInFile; ++i) {
            // Entry i is the grey i, so the colour read back tells which index was looked up.
            const Bytes e = Entry(i, i, i, 0);
            table.insert(table.end(), e.begin(), e.end());
        }
        BmpFixture fixture{.bfOffBits = c.bfOffBits, .width = 2, .height = 1, .bitCount = 8};
        fixture.colourTable = table;
        fixture.pixels = {15, 16, 0, 0};
        const std::string path = Write("table.bmp", MakeBmp(fixture));
        BmpImage image;
        ASSERT_TRUE(image.LoadFile(path.c_str()));
        EXPECT_EQ(image.ReadPixel(0, 0), c.pixel0);
        EXPECT_EQ(image.ReadPixel(1, 0), c.pixel1);
        EXPECT_EQ(image.PaletteEntry(255), c.entriesInFile == 256 ? Bgra(255, 255, 255) : White);
    }
}

TEST_F(Codec, GapBeforeThePixelDataIsSkipped) {
    // A 24-bit file with a 124-byte info header: the reader takes 40 bytes and
    // finds the pixels through the offset.
    BmpFixture fixture{.biSize = 124, .width = 1, .height = 1};
    // 40 + 84 makes up the 124 bytes of the header. The filler 0xEE differs from the pixel bytes,
    // so reading pixels straight from byte 54 would show up as a wrong colour.
    fixture.gap = Bytes(84, 0xEE);
    fixture.pixels = {7, 8, 9, 0};
    BmpImage image;
    ASSERT_TRUE(image.LoadFile(Write("v5.bmp", MakeBmp(fixture)).c_str()));
    EXPECT_EQ(image.ReadPixel(0, 0), Bgra(7, 8, 9));

    // An indexed file still reads its table from byte 54, then skips the gap.
    BmpFixture indexed{.width = 1, .height = 1, .bitCount = 1};
    indexed.colourTable = Concat({Entry(1, 1, 1), Entry(2, 2, 2)});
    // Ten bytes is not a whole number of entries, and together with the table it leaves more room
    // than the two entries of a 1-bit image need. The extra bytes must not be taken for colours or
    // pixels.
    indexed.gap = Bytes(10, 0xFF);
    indexed.pixels = {0x80, 0, 0, 0};
    ASSERT_TRUE(image.LoadFile(Write("gap.bmp", MakeBmp(indexed)).c_str()));
    EXPECT_EQ(image.ReadPixel(0, 0), Bgra(2, 2, 2));
    EXPECT_EQ(image.PaletteEntry(0), Bgra(1, 1, 1));
}

TEST_F(Codec, PaletteAlphaTravelsIntoPixelsAndBackOut) {
    BmpFixture fixture{.width = 1, .height = 1, .bitCount = 1};
    fixture.colourTable = Concat({Entry(10, 20, 30, 7), Entry(40, 50, 60, 0)});
    // The top bit is 0, so the pixel uses entry 0, the one with the non-zero alpha.
    fixture.pixels = {0x00, 0, 0, 0};
    BmpImage image;
    ASSERT_TRUE(image.LoadFile(Write("alpha.bmp", MakeBmp(fixture)).c_str()));
    EXPECT_EQ(image.ReadPixel(0, 0), Bgra(10, 20, 30, 7));
    const Bytes file = SaveBytes(image);
    // Bytes 54 to 61 are the two table entries of a 1-bit file; they must come out exactly as they
    // went in, fourth byte included.
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 62),
              Concat({Entry(10, 20, 30, 7), Entry(40, 50, 60, 0)}));
}

TEST_F(Codec, IndexPackingAtFourAndOneBits) {
    BmpImage four;
    ASSERT_TRUE(four.ChangeBitDepth(4));
    ASSERT_TRUE(four.Resize(3, 1));
    // Writes the colours of entries 1, 2 and 3 and expects those indices in the file. This needs
    // the three colours to have no equal at a lower index in the default table, since the lower
    // index wins.
    for (int x = 0; x < 3; ++x) four.WritePixel(x, 0, four.PaletteEntry(x + 1));
    Bytes file = SaveBytes(four);
    // The left pixel takes the high half of each byte: 1 and 2 give 0x12, 3 gives 0x30, and two
    // fill bytes complete the row.
    EXPECT_EQ(Bytes(file.begin() + 118, file.end()), (Bytes{0x12, 0x30, 0, 0}));
    BmpImage back;
    // Has to happen before the 1-bit image below is saved, because that save reuses the same file
    // name.
    ASSERT_TRUE(back.LoadFile(dir_.File("saved.bmp").c_str()));
    for (int x = 0; x < 3; ++x) EXPECT_EQ(back.ReadPixel(x, 0), four.PaletteEntry(x + 1));

    BmpImage one;
    ASSERT_TRUE(one.ChangeBitDepth(1));
    ASSERT_TRUE(one.Resize(10, 1));  // all white: index 1
    file = SaveBytes(one);
    // Ten one-bits from the top down: eight fill 0xFF, the last two give 0xC0, and the row is
    // padded to 4 bytes.
    EXPECT_EQ(Bytes(file.begin() + 62, file.end()), (Bytes{0xFF, 0xC0, 0, 0}));
}

TEST_F(Codec, EightBitSaveAlwaysWritesTheFullTable) {
    BmpImage image;
    ASSERT_TRUE(image.ChangeBitDepth(8));
    ASSERT_TRUE(image.Resize(2, 1));
    image.WritePixel(0, 0, image.PaletteEntry(200));
    // The squared distance to (255, 0, 0) is 25 + 25 + 25 = 75.
    image.WritePixel(1, 0, Bgra(250, 5, 5));  // nearest: pure blue, entry 252
    const Bytes file = SaveBytes(image);
    // 54 + 256 x 4, although the image uses just two colours.
    EXPECT_EQ(U32At(file, 10), 1078u);
    EXPECT_EQ(file[1078], 200);
    EXPECT_EQ(file[1079], 252);
}

TEST(NearestPaletteIndex, SquaredDistanceWithTheLowestIndexWinningTies) {
    BmpImage image;
    ASSERT_TRUE(image.ChangeBitDepth(1));
    // From 128 it is 127 to white and 128 to black in each channel, so 3 x 127² = 48387 beats 3 x
    // 128² = 49152. At 127 the two distances change places and black wins.
    EXPECT_EQ(image.NearestPaletteIndex(Bgra(128, 128, 128)), 1) << "48387 against 49152";
    EXPECT_EQ(image.NearestPaletteIndex(Bgra(127, 127, 127)), 0);

    ASSERT_TRUE(image.ChangeBitDepth(4));
    // Overwrites the default table with a distant grey, so that only the entries set next can be
    // nearest.
    for (int i = 0; i < 16; ++i) image.SetPaletteEntry(i, Bgra(200, 200, 200));
    image.SetPaletteEntry(3, Bgra(10, 0, 0));
    image.SetPaletteEntry(5, Bgra(0, 0, 10));
    // (5, 0, 5) is 50 away from both entries 3 and 5.
    EXPECT_EQ(image.NearestPaletteIndex(Bgra(5, 0, 5)), 3);
    image.SetPaletteEntry(9, Bgra(10, 0, 0));
    // The colour asked for has alpha 99 while the entries have 0; this does not change the choice.
    // With entries 3 and 9 equal, 3 is returned.
    EXPECT_EQ(image.NearestPaletteIndex(Bgra(10, 0, 0, 99)), 3)
        << "exact duplicates: the lower index";
}

TEST_F(Codec, SixteenBitFieldsWithoutMasksAre555) {
    struct Case {
        std::uint16_t word;
        BgraPixel pixel;
    };
    // Five bits per channel, red at the top, each multiplied by 8, so the brightest value is 31 x
    // 8 = 248 and not 255. 0x0421 has a 1 in every channel and gives 8. Bit 15 belongs to no
    // channel, so 0x8000 is black.
    const Case cases[] = {
        {0x7FFF, Bgra(248, 248, 248)}, {0x7C00, Bgra(0, 0, 248)}, {0x03E0, Bgra(0, 248, 0)},
        {0x001F, Bgra(248, 0, 0)},     {0x8000, Bgra(0, 0, 0)},   {0x0421, Bgra(8, 8, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        BmpFixture fixture{.width = 1, .height = 1, .bitCount = 16};
        testing::Put16(fixture.pixels, c.word);
        testing::Put16(fixture.pixels, 0);  // the row's fill
        BmpImage image;
        ASSERT_TRUE(image.LoadFile(Write("555.bmp", MakeBmp(fixture)).c_str()));
        EXPECT_EQ(image.ReadPixel(0, 0), c.pixel);
    }
}

TEST_F(Codec, SixteenBitMasksGiveTheShifts) {
    // 5-6-5 masks: green loses its lowest bit, everything is multiplied by 8.
    BmpFixture fixture{.width = 2, .height = 1, .bitCount = 16, .compression = 3};
    // Three little-endian masks of 4 bytes in the order red, green, blue: 0xF800, 0x07E0 and
    // 0x001F. The upper half of the red mask is filled with 0xAAAA to show that only its lower 16
    // bits count.
    fixture.colourTable = {0x00, 0xF8, 0xAA, 0xAA, 0xE0, 0x07, 0, 0, 0x1F, 0x00, 0, 0};
    fixture.gap = {0xEE, 0xEE};
    fixture.pixels = {0xFF, 0xFF, 0x26, 0xCB};
    BmpImage image;
    const std::string path = Write("565.bmp", MakeBmp(fixture));
    // 54 + 12 bytes of masks + 2 bytes of gap. Makes sure that the fixture really moved the pixels
    // away from the end of the masks.
    ASSERT_EQ(U32At(ReadBytes(path), 10), 68u);
    ASSERT_TRUE(image.LoadFile(path.c_str()));
    EXPECT_EQ(image.ReadPixel(0, 0), Bgra(248, 248, 248));
    // Red is 25, giving 200. Green is 25 in six bits, 12 after losing the lowest, giving 96. Blue
    // is 6, giving 48.
    EXPECT_EQ(image.ReadPixel(1, 0), Bgra(48, 96, 200));  // 0xCB26
}

TEST_F(Codec, SixteenBitSaveWrites565) {
    struct Case {
        BgraPixel pixel;
        std::uint16_t word;
    };
    // Red and blue keep their top five bits and green its top six. For (50, 100, 200) that is blue
    // 6, green 25 and red 25: 0xC800 + 0x0320 + 0x0006 = 0xCB26.
    const Case cases[] = {
        {Bgra(255, 255, 255), 0xFFFF}, {Bgra(0, 0, 255), 0xF800},     {Bgra(0, 255, 0), 0x07E0},
        {Bgra(255, 0, 0), 0x001F},     {Bgra(128, 128, 128), 0x8410}, {Bgra(50, 100, 200), 0xCB26},
    };
    for (const Case& c : cases) {
        BmpImage image;
        ASSERT_TRUE(image.ChangeBitDepth(16));
        image.WritePixel(0, 0, c.pixel);
        const Bytes file = SaveBytes(image);
        // The image was never resized, so it is 1 x 1: 54 header bytes, 12 of masks and one 4-byte
        // row.
        ASSERT_EQ(file.size(), 70u) << "one word and two fill bytes";
        EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 66),
                  (Bytes{0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0x00, 0, 0}));
        EXPECT_EQ(U16At(file, 66), c.word);
        EXPECT_EQ(U16At(file, 68), 0);
    }
    // Through a save and a load each channel is rounded down to a multiple of 8.
    BmpImage image;
    ASSERT_TRUE(image.ChangeBitDepth(16));
    image.WritePixel(0, 0, Bgra(50, 100, 200, 9));
    SaveBytes(image);
    BmpImage back;
    ASSERT_TRUE(back.LoadFile(dir_.File("saved.bmp").c_str()));
    // Green 100 is saved as 25 in six bits, but the reader drops the lowest bit: 12 x 8 = 96. The
    // alpha of 9 is lost because the word has no room for it.
    EXPECT_EQ(back.ReadPixel(0, 0), Bgra(48, 96, 200, 0));
}

TEST_F(Codec, ShortSixteenBitFileRepeatsTheLastCompleteWord) {
    // 3 x 2; the file holds the bottom row's first word and one byte of the next.
    BmpFixture fixture{.width = 3, .height = 2, .bitCount = 16};
    // The first word is 0x001F, pure blue. The lone 0xE0 is half a word and is not used.
    fixture.pixels = {0x1F, 0x00, 0xE0};
    BmpImage image;
    const LoadResult result = image.Load(Write("short16.bmp", MakeBmp(fixture)).c_str());
    ASSERT_TRUE(result.ok());
    // The bottom row is incomplete too, so both rows count as missing. Their pixels still take the
    // last whole word and do not stay white as at the other depths.
    EXPECT_EQ(result.missingRows, 2);
    for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(image.ReadPixel(x, y), Bgra(248, 0, 0)) << x << "," << y;
    }
    // No complete word at all: every pixel decodes the word 0.
    fixture.pixels = {0x1F};
    // Loads into the image that was just filled with blue; the black result shows that the
    // repeated word is not carried over from one load to the next.
    ASSERT_TRUE(image.LoadFile(Write("short16b.bmp", MakeBmp(fixture)).c_str()));
    EXPECT_EQ(image.ReadPixel(2, 0), Bgra(0, 0, 0));
    // A file that ends inside its masks keeps the default masks for the rest.
    BmpFixture masks{.width = 1, .height = 1, .bitCount = 16, .compression = 3};
    // The red mask 0x7C00 is whole, while the green one has a single byte of its four. No pixel
    // data follows, so the pixel decodes the word 0.
    masks.colourTable = {0x00, 0x7C, 0, 0, 0xE0};
    ASSERT_TRUE(image.LoadFile(Write("cutmasks.bmp", MakeBmp(masks)).c_str()));
    EXPECT_EQ(image.ReadPixel(0, 0), Bgra(0, 0, 0));
}

TEST_F(Codec, FailedSaveReportsAndWritesNothing) {
    BmpImage image;
    // The parent folder does not exist, and saving does not create it.
    SaveResult result = image.Save(dir_.File("no/such/dir.bmp").c_str());
    EXPECT_EQ(result.error, SaveError::CannotOpen);
    EXPECT_EQ(result.Message(), "No such file or directory");
    // The path names the scratch folder itself, which exists but cannot be opened as a file.
    result = image.Save(dir_.path().string().c_str());
    EXPECT_EQ(result.error, SaveError::CannotOpen);
    EXPECT_EQ(result.systemError, EISDIR);
    EXPECT_FALSE(image.SaveFile(nullptr));
    EXPECT_FALSE(image.SaveFile(""));
    // Counts the folder's entries; 0 means that the failed saves left no partial or temporary file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 0);
}

TEST_F(Codec, SaveReplacesTheFileALinkNamesAndKeepsItsPermissions) {
#if defined(_WIN32)
    // GTEST_SKIP returns from the test body, so nothing below it runs on Windows.
    GTEST_SKIP() << "symbolic links and permission bits are POSIX matters";
#endif
    const std::string target = Write("target.bmp", Bytes{1, 2, 3});
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string link = dir_.File("link.bmp");
    // The link's target is relative and is resolved from the folder that holds the link, not from
    // the working directory.
    std::filesystem::create_symlink("target.bmp", link);
    BmpImage image;
    ASSERT_TRUE(image.SaveFile(link.c_str()));
    // The save has to follow the link: the link stays a link, and the new contents, 54 + 4 bytes
    // for a 1 x 1 image at 24 bits, are found under the target's name.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadBytes(target).size(), 58u);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask strips the file type bits from st_mode and leaves the permissions that chmod set
    // above.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Nothing but the two names is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

// The longest rows a file can store at each depth, and the first width past
// them at which a row no longer fits in 32 bits.
TEST(RowBufferSize, LongestRowAtEveryDepth) {
    struct Case {
        std::int32_t width, depth, bytes;
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // The bound is the signed one: width x depth may be at most 2^31 - 1. At 4 bits, 536870911
    // gives 2147483644 bits and passes, while one pixel more gives 2^31 and returns -1. The case
    // of 100000000 at 24 bits has a product between 2^31 and 2^32, which would still fit an
    // unsigned number. The first row shows that rounding up close to the bound must not overflow
    // either.
    const Case cases[] = {
        {kMax, 1, 268435456},
        {536870911, 4, 268435456},
        {536870912, 4, -1},
        {268435455, 8, 268435456},
        {268435456, 8, -1},
        {134217727, 16, 268435456},
        {134217728, 16, -1},
        {89478485, 24, 268435456},
        {89478486, 24, -1},
        {100000000, 24, -1},
        {67108863, 32, 268435452},
        {67108864, 32, -1},
        {kMax, 32, -1},
        {1, 32, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RowBufferSize(c.width, c.depth), c.bytes) << c.width << " x " << c.depth;
    }
}

// The 64-bit row length is the 32-bit one wherever that fits, at every depth and at the
// widths where the 32-bit one stops fitting, and goes on exactly past them.
TEST(RowBufferSize, TheSixtyFourBitLengthAgreesWhereTheThirtyTwoBitOneFits) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // A few small widths, then values on both sides of the limits of the 32-bit function. Each is
    // tried at every depth, so many pairs lie well past what 32 bits can hold.
    const std::int32_t widths[] = {1,         2,         3,         5,        31,        33,
                                   89478485,  89478486,  67108863,  67108864, 134217727, 134217728,
                                   268435455, 268435456, 536870912, kMax};
    for (const std::int32_t depth : {1, 2, 4, 8, 16, 24, 32}) {
        for (const std::int32_t width : widths) {
            const std::uint64_t length = StoredRowLength(static_cast<std::uint64_t>(width),
                                                         static_cast<std::uint64_t>(depth));
            const std::int32_t narrow =
                depth == 16 ? BitfieldRowSize(width) : RowBufferSize(width, depth);
            // A negative result means the length did not fit, so there is nothing to compare; the
            // checks below still cover that width.
            if (narrow >= 0) {
                EXPECT_EQ(length, static_cast<std::uint64_t>(narrow)) << width << " x " << depth;
            }
            const std::uint64_t bits = static_cast<std::uint64_t>(width) * depth;
            // These three checks together fix the length without repeating its formula: a multiple
            // of 4 bytes, enough for all bits, and less than 32 bits too long. For 33 pixels at 1
            // bit only 8 bytes qualify, as 64 is at least 33 and below 65.
            EXPECT_EQ(length % 4, 0u) << width << " x " << depth;
            EXPECT_GE(8 * length, bits) << width << " x " << depth;
            EXPECT_LT(8 * length, bits + 32) << width << " x " << depth;
        }
    }
    EXPECT_EQ(StoredRowLength(std::uint64_t{kMax}, 32), std::uint64_t{kMax} * 4);
}

// The blocks of rows row..row-rowCount+1 and columns first..end-1 cover each
// pixel once, in bands of rows that end on multiples of kBlockRows and runs of
// kBlockColumns columns from `first`, also when the columns end at or just
// below the largest width. The callback throws at the first wrong block, so
// that a counter that wraps stops the walk instead of running on.
TEST(ForEachBlock, CoversEveryColumnUpToTheLargestWidthOnce) {
    struct Case {
        const char* what;
        std::int32_t row, rowCount, first, end;
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const Case cases[] = {
        {"small tile in two bands", 20, 21, 3, 130},
        {"tile above row 0", 40, 7, 0, 64},
        {"short last block ending at the largest width", 0, 1, kMax - 100, kMax},
        {"one column at the largest width", 17, 2, kMax - 1, kMax},
        {"full last block ending at the largest width", 0, 1, kMax - 128, kMax},
        {"last block one short of the largest width", 0, 1, kMax - 70, kMax - 1},
        {"whole row of the largest width", 0, 1, 0, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The walk is checked against the block expected next. nextT is where the current band of
        // rows starts, counted down from c.row, and nextX is the next column due. The counters are
        // 64-bit so that they cannot wrap near the largest width themselves.
        std::int64_t nextT = 0;
        std::int32_t bandRows = 0;
        std::int64_t nextX = c.first;
        std::int64_t blocks = 0;
        std::int64_t pixels = 0;
        try {
            ForEachBlock(
                c.row, c.rowCount, c.first, c.end,
                [&](std::int32_t t, std::int32_t rows, std::int32_t x, std::int32_t columns) {
                    if (nextX == c.end) {  // a new band of rows
                        nextT += bandRows;
                        nextX = c.first;
                    }
                    const std::int64_t expectedColumns =
                        std::min<std::int64_t>(kBlockColumns, c.end - nextX);
                    // Rows are walked downwards in index, so a block's lowest row is its start
                    // minus its height plus one: row 20, t 0 and 5 rows end at row 16.
                    const std::int64_t lowRow = std::int64_t{c.row} - t - rows + 1;
                    // Position and width must match exactly. The height may vary as long as the
                    // band ends on a multiple of kBlockRows or on the last row asked for: 7 rows
                    // from row 40 end at 34, which the second condition admits.
                    if (t != nextT || x != nextX || columns != expectedColumns || rows < 1 ||
                        rows > kBlockRows ||
                        (lowRow % kBlockRows != 0 && lowRow != c.row - c.rowCount + 1)) {
                        throw std::logic_error("block t " + std::to_string(t) + " rows " +
                                               std::to_string(rows) + " x " + std::to_string(x) +
                                               " columns " + std::to_string(columns));
                    }
                    bandRows = rows;
                    nextX += columns;
                    ++blocks;
                    pixels += std::int64_t{rows} * columns;
                });
        } catch (const std::logic_error& wrong) {
            ADD_FAILURE() << wrong.what() << " after " << blocks << " good blocks";
            // The walk was cut short, so the totals below would only repeat the failure.
            continue;
        }
        // nextT moves on only when a further band begins, so the height of the last band still has
        // to be added.
        EXPECT_EQ(nextT + bandRows, c.rowCount);
        EXPECT_EQ(nextX, c.end);
        // The first case must come to 21 x 127 = 2667 pixels. Both factors are widened before the
        // arithmetic.
        EXPECT_EQ(pixels, std::int64_t{c.rowCount} * (std::int64_t{c.end} - c.first));
    }
}

}  // namespace
}  // namespace vizir

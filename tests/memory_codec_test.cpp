// Loading from memory and saving into memory: the same images, results and
// bytes as the file paths, on every depth, on short and refused files; and
// highlight requests whose spans are not given.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "highlight/highlight.h"
#include "image/bmp_image.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::BmpFixture;
using testing::Bytes;
using testing::MakeBmp;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

// Gives a view of the caller's bytes without copying them, so the vector must outlive the span and
// must not be resized while the span is in use.
std::span<const std::byte> AsSpan(const Bytes& bytes) {
    return std::as_bytes(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

// Copies the bytes element by element, since std::byte does not convert implicitly to the
// std::uint8_t that ReadBytes results are compared in. An empty vector gives an empty result.
Bytes AsBytes(const std::vector<std::byte>& bytes) {
    Bytes out(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<std::uint8_t>(bytes[i]);
    return out;
}

// The standard fixes the sequence of std::mt19937, so a given seed yields the same bytes on every
// platform and a failing case can be repeated. The low eight bits of each 32-bit draw are kept.
Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Every observable part of two images is the same.
::testing::AssertionResult Same(BmpImage& a, BmpImage& b) {
    // The sizes have to be compared first: the loops below take their bounds from a alone and read
    // b at the same coordinates.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitDepth() != b.BitDepth())
        return ::testing::AssertionFailure() << "size or depth differ";
    if (a.XPelsPerMeter() != b.XPelsPerMeter() || a.YPelsPerMeter() != b.YPelsPerMeter())
        return ::testing::AssertionFailure() << "resolution differs";
    // All 256 entries are compared whatever the depth, so the two images must also agree on
    // entries past the end of a smaller palette.
    for (std::int32_t i = 0; i < 256; ++i) {
        if (!(a.PaletteEntry(i) == b.PaletteEntry(i)))
            return ::testing::AssertionFailure() << "palette entry " << i;
    }
    for (std::int32_t x = 0; x < a.Width(); ++x) {
        for (std::int32_t y = 0; y < a.Height(); ++y) {
            if (!(a.ReadPixel(x, y) == b.ReadPixel(x, y)))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y;
        }
    }
    return ::testing::AssertionSuccess();
}

// A whole file at `depth` with random pixel bytes.
BmpFixture Whole(std::uint16_t depth, std::int32_t width, std::int32_t height,
                 std::uint32_t compression = 0) {
    BmpFixture spec;
    spec.bitCount = depth;
    spec.width = width;
    spec.height = height;
    spec.compression = compression;
    spec.xPelsPerMeter = 1234;
    spec.yPelsPerMeter = 0;
    // Four bytes for each of 2^depth entries: 8 bytes at 1 bit, 64 at 4 bits, 1024 at 8 bits.
    // Using the depth as the seed gives each depth its own table.
    if (depth <= 8) spec.colourTable = RandomBytes(4u << depth, depth);
    // Three 32-bit little-endian masks, 0xF800, 0x07E0 and 0x001F, which is the 5-6-5 layout. They
    // take 12 bytes after the 54 bytes of headers, so the rows of such a file start at byte 66.
    if (compression == 3) spec.colourTable = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    // Rows are padded to a multiple of four bytes. Five pixels at 16 bits are 10 bytes, (10 + 3) /
    // 4 * 4 = 12; five at 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16; 37 at 1 bit give 68 / 32
    // * 4 = 8.
    const std::size_t row = depth == 16 ? (2u * width + 3) / 4 * 4 : (depth * width + 31u) / 32 * 4;
    // The height multiplies the row size here, so it must be positive. A test that wants a
    // negative height sets it on the returned fixture afterwards.
    spec.pixels = RandomBytes(row * height, 99);
    return spec;
}

// Each case's bytes are written to disk and loaded from there, then loaded straight from memory.
// The file load is the reference, so the table states no expected results of its own.
TEST(MemoryCodec, LoadFromMemoryMatchesLoadFromFile) {
    struct Case {
        const char* what;
        BmpFixture spec;
        std::size_t cut;  // bytes kept; 0 keeps the whole file
        std::uint64_t maxPixels;
    };
    BmpFixture notBmp = Whole(24, 3, 3);
    notBmp.bfType = 0x4D43;
    BmpFixture rle = Whole(8, 5, 5);
    rle.compression = 1;
    BmpFixture topDown = Whole(24, 4, 4);
    // Changed after Whole has sized the pixels, so the four rows of data are still there and the
    // sign of the height is the only difference.
    topDown.height = -4;
    BmpFixture longHeader = Whole(8, 7, 3);
    longHeader.biSize = 124;  // the table is still taken from byte 54
    BmpFixture gapped = Whole(4, 9, 5);
    gapped.gap = RandomBytes(13, 5);
    const std::uint64_t kLimit = DefaultMaxPixels;
    // The cuts are byte offsets built from the layout. 54 + 3 * 16 + 7 keeps three 16-byte rows,
    // then two pixels and one byte of a third. 66 + 12 * 2 + 5 keeps two 12-byte rows, two words
    // and half a word. 54 + 12 * 3 + 10 keeps all five words of the fourth row but not its two
    // fill bytes. The limit of 99 is one below the 100 pixels of a 10 x 10 image. The last case
    // keeps one byte, because a cut of 0 means the whole file.
    const Case cases[] = {
        {"1 bit", Whole(1, 37, 9), 0, kLimit},
        {"4 bits", Whole(4, 13, 6), 0, kLimit},
        {"8 bits", Whole(8, 11, 7), 0, kLimit},
        {"16 bits 5-5-5", Whole(16, 9, 5), 0, kLimit},
        {"16 bits with masks", Whole(16, 10, 6, 3), 0, kLimit},
        {"24 bits", Whole(24, 17, 8), 0, kLimit},
        {"32 bits", Whole(32, 6, 40), 0, kLimit},
        {"a long info header", longHeader, 0, kLimit},
        {"a gap before the rows", gapped, 0, kLimit},
        {"cut inside the headers", Whole(24, 4, 4), 30, kLimit},
        {"cut inside the colour table", Whole(8, 4, 4), 54 + 100, kLimit},
        {"cut inside the masks", Whole(16, 4, 4, 3), 60, kLimit},
        {"cut inside the rows", Whole(24, 5, 9), 54 + 3 * 16 + 7, kLimit},
        {"cut inside a 16-bit word", Whole(16, 5, 9, 3), 66 + 12 * 2 + 5, kLimit},
        {"cut after a 16-bit row's words", Whole(16, 5, 9), 54 + 12 * 3 + 10, kLimit},
        {"not a BMP file", notBmp, 0, kLimit},
        {"run-length encoded", rle, 0, kLimit},
        {"rows top-down", topDown, 0, kLimit},
        {"above the pixel limit", Whole(24, 10, 10), 0, 99},
        {"empty", Whole(24, 1, 1), 1, kLimit},
    };
    ScratchDir dir;
    const std::string path = dir.File("in.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = MakeBmp(c.spec);
        // The size check makes sure resize can only shorten the file; a larger count would append
        // zero bytes instead.
        if (c.cut > 0 && c.cut < bytes.size()) bytes.resize(c.cut);
        WriteBytes(path, bytes);
        LoadOptions options;
        options.maxPixels = c.maxPixels;
        // Both start from the same non-default image, which a NotBmp keeps.
        BmpImage fromFile;
        BmpImage fromMemory;
        fromFile.ChangeBitDepth(8);
        fromMemory.ChangeBitDepth(8);
        const LoadResult file = fromFile.Load(path.c_str(), options);
        const LoadResult memory = LoadBmp(AsSpan(bytes), fromMemory, options);
        EXPECT_EQ(memory.error, file.error);
        EXPECT_EQ(memory.missingRows, file.missingRows);
        EXPECT_EQ(memory.Message(), file.Message());
        // Checked after refused loads as well, so both paths must leave the image in the same
        // state when they fail.
        EXPECT_TRUE(Same(fromMemory, fromFile));
    }
}

// The pixels are random colours, so at 1, 4 and 8 bits the save has to choose palette entries for
// them, and equal bytes mean that both paths chose alike.
TEST(MemoryCodec, SaveIntoMemoryGivesTheBytesOfTheFile) {
    ScratchDir dir;
    const std::string path = dir.File("out.bmp");
    // Wide enough at 8 bits for the palette's colour cells, tall enough for
    // several tiles of rows on several threads.
    const struct {
        // Several widths leave rows that need filling: 33 pixels at 1 bit take 5 bytes of 8, 7 at
        // 4 bits leave half a byte unused, and 5 at 24 bits take 15 bytes of 16.
        std::int32_t depth, width, height;
    } cases[] = {{1, 33, 5},     {4, 7, 3},  {8, 1500, 1200}, {16, 9, 4},
                 {16, 700, 800}, {24, 5, 5}, {32, 3, 7},      {24, 1025, 1100}};
    std::mt19937 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + ", " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        BmpImage image;
        ASSERT_TRUE(image.ChangeBitDepth(c.depth));
        ASSERT_TRUE(image.Resize(c.width, c.height));
        for (std::int32_t x = 0; x < c.width; ++x) {
            BgraPixel* column = image.Column(x);
            for (std::int32_t y = 0; y < c.height; ++y) {
                // One 32-bit draw supplies all four bytes of a pixel. The generator is shared by
                // all the cases, so the images continue one sequence instead of repeating the same
                // start.
                const auto v = static_cast<std::uint32_t>(random());
                column[y] = BgraPixel{
                    static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                    static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
            }
        }
        ASSERT_TRUE(image.Save(path.c_str()).ok());
        std::vector<std::byte> saved = {std::byte{1}, std::byte{2}};  // replaced, not appended to
        ASSERT_TRUE(SaveBmp(image, saved).ok());
        EXPECT_EQ(AsBytes(saved), ReadBytes(path));
        // And loading those bytes back gives what loading the file gives.
        BmpImage fromFile;
        BmpImage fromMemory;
        ASSERT_TRUE(fromFile.Load(path.c_str()).ok());
        const Bytes bytes = AsBytes(saved);
        ASSERT_TRUE(LoadBmp(AsSpan(bytes), fromMemory).ok());
        EXPECT_TRUE(Same(fromMemory, fromFile));
    }
}

// Runs the same job three ways: file to file, memory to memory, and file to memory. The first is
// the reference for the second, and the second's output is the reference for the third.
TEST(MemoryCodec, HighlightOnMemoryWritesWhatTheFileJobWrites) {
    BmpFixture repeats = Whole(8, 9, 6);
    // A palette that repeats a colour, which the streamed pass cannot copy.
    repeats.colourTable = Bytes(1024, 7);
    BmpFixture rle = Whole(8, 5, 5);
    rle.compression = 1;
    const struct {
        const char* what;
        BmpFixture spec;
        std::size_t cut;
    } cases[] = {
        {"1 bit", Whole(1, 37, 9), 0},
        {"4 bits", Whole(4, 13, 6), 0},
        {"8 bits", Whole(8, 11, 7), 0},
        {"8 bits, repeated colours", repeats, 0},
        {"16 bits with masks", Whole(16, 10, 6, 3), 0},
        {"16 bits cut inside a word", Whole(16, 5, 9), 54 + 12 * 2 + 5},
        {"24 bits cut inside the rows", Whole(24, 5, 9), 54 + 3 * 16 + 7},
        {"32 bits", Whole(32, 6, 40), 0},
        {"refused", rle, 0},
    };
    ScratchDir dir;
    const std::string input = dir.File("in.bmp");
    const std::string output = dir.File("out.bmp");
    // The row span is left unset, so it is worked out for each image: from row 1, an image of 9
    // rows gets a span of 7 and one of 6 rows a span of 4.
    const HighlightRequest request{2, 1, 3, std::nullopt};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = MakeBmp(c.spec);
        // Nothing guards the size here, so a cut added to the table must be smaller than its file,
        // or resize would pad the file with zeros.
        if (c.cut > 0) bytes.resize(c.cut);
        WriteBytes(input, bytes);
        // Without this, a job that reported success but wrote nothing would be compared with the
        // output of the case before. Removing a file that does not exist is no error, so the first
        // pass is fine.
        std::filesystem::remove(output);
        const HighlightResult file = HighlightFile(input.c_str(), output.c_str(), request, 160);
        std::vector<std::byte> written;
        const HighlightResult memory = HighlightBmp(AsSpan(bytes), written, request, 160);
        EXPECT_EQ(memory.load.error, file.load.error);
        EXPECT_EQ(memory.load.missingRows, file.load.missingRows);
        EXPECT_EQ(memory.saveAttempted, file.saveAttempted);
        // Expected of the refused case too: a load that fails must not show up as a save error.
        EXPECT_TRUE(memory.save.ok());
        if (file.load.ok()) {
            EXPECT_EQ(AsBytes(written), ReadBytes(output));
        } else {
            EXPECT_TRUE(written.empty());
        }
        // From the file into memory: the same, also with bytes after a whole image, which
        // are not part of it.
        if (c.cut == 0) {
            // Cut files are left as they are, because appended bytes would take the place of their
            // missing rows and change the result.
            bytes.resize(bytes.size() + 4096, 0x5A);
            WriteBytes(input, bytes);
        }
        // Starts with three bytes, so that equality with the memory job's output also proves the
        // old content was dropped, even in the refused case, where the vector must end up empty.
        std::vector<std::byte> intoMemory(3, std::byte{1});
        const HighlightResult read = HighlightFile(input.c_str(), intoMemory, request, 160);
        EXPECT_EQ(read.load.error, file.load.error);
        EXPECT_EQ(read.load.missingRows, file.load.missingRows);
        EXPECT_EQ(read.saveAttempted, file.saveAttempted);
        EXPECT_TRUE(read.save.ok());
        EXPECT_TRUE(intoMemory == written);
    }
    std::vector<std::byte> nothing;
    const HighlightResult missing =
        HighlightFile(dir.File("missing.bmp").c_str(), nothing, request, 160);
    // A failed open is reported as a load error together with the system's own error number, and
    // no save is tried.
    EXPECT_EQ(missing.load.error, LoadError::CannotOpen);
    EXPECT_EQ(missing.load.systemError, ENOENT);
    EXPECT_FALSE(missing.saveAttempted);
}

// For each cut, the output of HighlightBmp must equal, byte for byte, what loading, scaling the
// rectangle and saving produce as separate steps.
TEST(MemoryCodec, LargeShortFilesLoadAsTheStreamedPassReadsThem) {
    // Large enough for the load to decode on threads, which the streamed pass
    // never does; cut inside a word, inside the fill after a row's words, at a
    // row's end and inside the rows of a later tile.
    const struct {
        BmpFixture spec;
        // Must agree with the padding in Whole, since the cuts are computed from it. 1501 words
        // are 3002 bytes, filled to 3004; 1500 words need no fill; 2001 bytes are filled to 2004.
        std::size_t rowBytes;
    } files[] = {
        {Whole(16, 1501, 800, 3), 3004},
        {Whole(16, 1500, 800), 3000},
        {Whole(24, 1200, 900), 3600},
        {Whole(8, 2001, 700), 2004},
    };
    // Columns 100 to 800 and rows 50 to 350, inside all of these images, the smallest width being
    // 1200 and the smallest height 700.
    const HighlightRequest request{100, 50, 700, 300};
    for (const auto& f : files) {
        const Bytes whole = MakeBmp(f.spec);
        // The offset of the first row, not a number of rows. Subtracting the pixel bytes from the
        // file size covers headers, masks and colour table alike: 66 for the file with masks, 1078
        // for the 8-bit one.
        const std::size_t rows = whole.size() - f.rowBytes * f.spec.height;
        // The cuts land differently in each file. The third keeps 3001 bytes past row 400: half of
        // the last word when rows are 3004 bytes, but one byte into the next row when they are
        // 3000. The fourth drops a fill byte from the first file and half a word from the second.
        // The cut at row 650 needs every image to be taller than that.
        const std::size_t cuts[] = {whole.size(),
                                    rows + f.rowBytes * 5 + 3,
                                    rows + f.rowBytes * 400 + 2 * 1501 - 1,
                                    rows + f.rowBytes * 400 + f.rowBytes - 1,
                                    rows + f.rowBytes * 650,
                                    rows + 1};
        for (const std::size_t cut : cuts) {
            SCOPED_TRACE("depth " + std::to_string(f.spec.bitCount) + ", cut at " +
                         std::to_string(cut));
            const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            BmpImage image;
            const LoadResult loaded = LoadBmp(AsSpan(bytes), image);
            // A file cut inside its rows still loads with the default options; the shortage is
            // reported through missingRows, compared below, and not as an error.
            ASSERT_TRUE(loaded.ok());
            ScaleRectangle(image, RectangleOf(request, image.Width(), image.Height()), 150);
            std::vector<std::byte> plain;
            ASSERT_TRUE(SaveBmp(image, plain).ok());
            std::vector<std::byte> streamed;
            const HighlightResult result = HighlightBmp(AsSpan(bytes), streamed, request, 150);
            EXPECT_EQ(result.load.missingRows, loaded.missingRows);
            EXPECT_TRUE(streamed == plain);
        }
    }
}

TEST(MemoryCodec, UnsetSpansReachTheLastColumnAndRow) {
    // A span is the distance from the first column or row to the last, both included. In 10 x 8,
    // starting at 2, 3 gives 10 - 1 - 2 = 7 and 8 - 1 - 3 = 4. A start a little before the image
    // is kept and the span grows to match: -5 + 14 = 9, the last column. Given spans below zero
    // come back as -1.
    const struct {
        HighlightRequest request;
        std::int32_t width, height;
        Rectangle expected;
    } cases[] = {
        {{2, 3, std::nullopt, std::nullopt}, 10, 8, {2, 3, 7, 4}},
        {{0, 0, 4, std::nullopt}, 10, 8, {0, 0, 4, 7}},
        {{-5, -1, std::nullopt, 2}, 10, 8, {-5, -1, 14, 2}},
        // Starting past the edge selects nothing, with a span of -1.
        {{12, 9, std::nullopt, std::nullopt}, 10, 8, {12, 9, -1, -1}},
        {{1, 1, -7, -3}, 10, 8, {1, 1, -1, -1}},
        // A start so far before the image that the span to the last column would
        // not fit in 32 bits: the same columns, from 0.
        {{INT32_MIN, 1, std::nullopt, 1}, 93, 2, {0, 1, 92, 1}},
        {{0, INT32_MIN + 1, 4, std::nullopt}, 10, 8, {0, 0, 4, 7}},
    };
    for (const auto& c : cases) {
        const Rectangle r = RectangleOf(c.request, c.width, c.height);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.xSpan, c.expected.xSpan) << "x " << c.request.x;
        EXPECT_EQ(r.ySpan, c.expected.ySpan) << "y " << c.request.y;
    }

    // The file job with unset spans writes what the full rectangle writes.
    ScratchDir dir;
    const std::string input = dir.File("in.bmp");
    WriteBytes(input, MakeBmp(Whole(24, 9, 7)));
    const std::string byRequest = dir.File("request.bmp");
    const std::string byRectangle = dir.File("rectangle.bmp");
    ASSERT_TRUE(HighlightFile(input.c_str(), byRequest.c_str(),
                              HighlightRequest{3, 2, std::nullopt, std::nullopt}, 150)
                    .save.ok());
    // The same area spelled out for the 9 x 7 image: 9 - 1 - 3 = 5 columns and 7 - 1 - 2 = 4 rows
    // past the start.
    ASSERT_TRUE(
        HighlightFile(input.c_str(), byRectangle.c_str(), Rectangle{3, 2, 5, 4}, 150).save.ok());
    EXPECT_EQ(ReadBytes(byRequest), ReadBytes(byRectangle));
    // Guards against both jobs merely copying the input, which would satisfy the equality above.
    EXPECT_NE(ReadBytes(byRequest), ReadBytes(input));
}

}  // namespace
}  // namespace vizir

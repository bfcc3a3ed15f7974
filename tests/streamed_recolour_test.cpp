// The streamed highlight pass against the plain path (Load, ScaleRectangle,
// Save) on many generated files: every depth, odd sizes, short colour tables
// and tables that repeat colours, gaps, foreign masks, garbage in fill bytes
// and unused bits, files of several tiles, files whose kept rows are copied,
// and files cut at every kind of place. The two must write the same bytes and
// report the same missing rows, and the pass must decline exactly the files
// Load refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bmpfile/streamed_recolour.h"
#include "highlight/highlight.h"
#include "image/bmp_image.h"
#include "tests/support/generated_bmp.h"
#include "tests/test_files.h"

#if defined(__linux__)
#include "tests/reliability_support.h"
#endif

namespace vizir {
namespace {

namespace fs = std::filesystem;

using testing::Put16;
using testing::Put32;

// The region ScaleRectangle scales.
PixelRegion RegionOf(const Rectangle& r, std::int32_t width, std::int32_t height) {
    PixelRegion region;
    if (r.xSpan < 0 || r.ySpan < 0) return region;
    region.left = static_cast<std::int32_t>(std::max<std::int64_t>(r.x, 0));
    region.right =
        static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{r.x} + r.xSpan, width - 1));
    region.top = static_cast<std::int32_t>(std::max<std::int64_t>(r.y, 0));
    region.bottom =
        static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{r.y} + r.ySpan, height - 1));
    return region;
}

// What a generated file looks like.
struct FileShape {
    int depth;
    std::uint32_t compression;
    std::int32_t width;
    std::int32_t height;
    int tableEntries;  // colour-table entries stored (indexed depths)
    int gap;           // extra bytes before the pixel data
    bool customMasks;  // 16 bits with compression 3: masks other than 5-6-5
    bool garbage;      // nonzero fill bytes and unused low bits
    int repeats;       // colour-table entries that repeat an earlier colour
};

// Masks of 16-bit files besides 5-6-5: 5-5-5, narrow and wide fields, fields
// in another order, one field overlapping another, an empty one, and fields
// that lie where 5-6-5 puts them without being 5-6-5.
constexpr std::uint16_t kMaskSets[][3] = {
    {0x7C00, 0x03E0, 0x001F}, {0x7C00, 0x03E0, 0x000F}, {0x0F00, 0x00F0, 0x000F},
    {0x001F, 0x07E0, 0xF800}, {0xFFFF, 0x0000, 0x00FF}, {0xFF00, 0x07C0, 0x001F},
    {0xF800, 0x0FE0, 0x003F}, {0x8000, 0x7FFF, 0x0001},
};

class FileMaker : public testing::GeneratedBytes {
  public:
    using GeneratedBytes::GeneratedBytes;

    FileShape RandomShape() {
        static const int kDepths[] = {1, 4, 8, 16, 16, 24, 32};
        FileShape shape{};
        shape.depth = kDepths[Pick(0, 6)];
        shape.compression = shape.depth == 16 && Pick(0, 1) ? 3 : 0;
        shape.width = Pick(0, 9) == 0 ? Pick(40, 300) : Pick(1, 37);
        shape.height = Pick(1, 13);
        const int full = shape.depth <= 8 ? 1 << shape.depth : 0;
        shape.tableEntries = full == 0 ? 0 : (Pick(0, 3) == 0 ? Pick(0, full) : full);
        shape.gap = Pick(0, 3) == 0 ? Pick(1, 70) : 0;
        shape.customMasks = shape.compression == 3 && Pick(0, 1);
        shape.garbage = Pick(0, 1);
        shape.repeats = full > 0 && Pick(0, 2) == 0 ? Pick(1, full) : 0;
        return shape;
    }

    std::vector<std::uint8_t> Make(const FileShape& s) {
        std::vector<std::uint8_t> table;
        for (int i = 0; i < s.tableEntries; ++i) {
            for (int k = 0; k < 4; ++k) table.push_back(Byte());
        }
        // Repeated colours: an earlier entry's blue, green and red with
        // another fourth byte.
        for (int n = 0; n < s.repeats && s.tableEntries > 1; ++n) {
            const auto to = static_cast<std::size_t>(Pick(1, s.tableEntries - 1));
            const auto from = static_cast<std::size_t>(Pick(0, static_cast<int>(to) - 1));
            std::copy_n(table.begin() + 4 * from, 3, table.begin() + 4 * to);
            table[4 * to + 3] = static_cast<std::uint8_t>(Pick(0, 255));
        }
        if (s.depth == 16 && s.compression == 3) {
            std::uint16_t masks[3] = {0xF800, 0x07E0, 0x001F};
            if (s.customMasks) {
                const int set = Pick(0, static_cast<int>(std::size(kMaskSets)));
                for (int c = 0; c < 3; ++c) {
                    masks[c] = set < static_cast<int>(std::size(kMaskSets))
                                   ? kMaskSets[set][c]
                                   : static_cast<std::uint16_t>(Pick(0, 65535));
                }
            }
            for (std::uint16_t m : masks) {
                Put16(table, m);
                Put16(table, static_cast<std::uint16_t>(Pick(0, 65535)));
            }
        }
        return testing::GeneratedBmp({s.depth, s.compression, s.width, s.height, s.gap, s.garbage},
                                     table, *this);
    }
};

class StreamedRecolourTest : public ::testing::Test {
  protected:
    // Runs both paths on `bytes` and compares what they wrote.
    void Compare(const std::vector<std::uint8_t>& bytes, const Rectangle& rect, int percent,
                 const std::string& what) {
        const fs::path input = folder_ / "in.bmp";
        const fs::path expected = folder_ / "expected.bmp";
        const fs::path actual = folder_ / "actual.bmp";
        testing::WriteBytes(input.string(), bytes);
        fs::remove(expected);
        fs::remove(actual);

        BmpImage image;
        const LoadResult reference = image.Load(input.string().c_str());
        if (reference.ok()) {
            ScaleRectangle(image, rect, percent);
            ASSERT_TRUE(image.Save(expected.string().c_str()).ok()) << what;
        }

        StreamedRecolour stream;
        const bool opened = stream.Open(input.string().c_str());
        ASSERT_EQ(opened, reference.ok()) << what << ": " << reference.Message();
        if (!opened) return;
        EXPECT_EQ(stream.Width(), image.Width()) << what;
        EXPECT_EQ(stream.Height(), image.Height()) << what;
        std::uint8_t table[256];
        const float factor = BrightnessFactor(percent);
        for (int c = 0; c < 256; ++c) table[c] = ScaleChannel(static_cast<std::uint8_t>(c), factor);
        LoadResult streamed;
        // With the factor: the 24- and 32-bit rows take the vector map.
        ASSERT_TRUE(stream.Write(actual.string().c_str(),
                                 RegionOf(rect, stream.Width(), stream.Height()), table, streamed,
                                 factor))
            << what;
        EXPECT_EQ(streamed.missingRows, reference.missingRows) << what;
        const std::vector<std::uint8_t> want = testing::ReadBytes(expected.string());
        const std::vector<std::uint8_t> got = testing::ReadBytes(actual.string());
        ASSERT_EQ(got.size(), want.size()) << what;
        const auto mismatch = std::mismatch(got.begin(), got.end(), want.begin());
        EXPECT_TRUE(mismatch.first == got.end())
            << what << ": first difference at byte " << (mismatch.first - got.begin());
        ++compared_;
    }

    static std::string Describe(const FileShape& s, std::size_t cut, const Rectangle& r,
                                int percent) {
        return "depth " + std::to_string(s.depth) + " compression " +
               std::to_string(s.compression) + " " + std::to_string(s.width) + "x" +
               std::to_string(s.height) + " table " + std::to_string(s.tableEntries) + " gap " +
               std::to_string(s.gap) + " cut at " + std::to_string(cut) + " rect " +
               std::to_string(r.x) + "," + std::to_string(r.y) + " span " +
               std::to_string(r.xSpan) + "," + std::to_string(r.ySpan) + " percent " +
               std::to_string(percent);
    }

    testing::ScratchDir scratch_;
    const fs::path folder_ = scratch_.path();
    int compared_ = 0;
};

TEST_F(StreamedRecolourTest, WritesTheBytesOfLoadScaleSaveOnGeneratedFiles) {
    FileMaker maker(20240605);
    static const int kPercents[] = {0, 50, 99, 100, 107, 150, 255, -20, 1000};
    for (int n = 0; n < 1500; ++n) {
        const FileShape shape = maker.RandomShape();
        std::vector<std::uint8_t> bytes = maker.Make(shape);
        const std::size_t cut = maker.Cut(bytes.size());
        bytes.resize(cut);
        Rectangle rect;
        rect.x = maker.Pick(-5, shape.width + 2);
        rect.y = maker.Pick(-5, shape.height + 2);
        rect.xSpan = maker.Pick(-2, shape.width + 4);
        rect.ySpan = maker.Pick(-2, shape.height + 4);
        const int percent = kPercents[maker.Pick(0, 8)];
        Compare(bytes, rect, percent, Describe(shape, cut, rect, percent));
        if (HasFatalFailure()) return;
    }
    // Most generated files load; a run that compared few would prove little.
    EXPECT_GT(compared_, 1000);
}

TEST_F(StreamedRecolourTest, WritesTheBytesOfLoadScaleSaveOnPhotoSizedRows) {
    // Rows longer than one tile, and heights that are not a multiple of it.
    FileMaker maker(7);
    const FileShape shapes[] = {
        {24, 0, 4099, 70, 0, 0, false, true, 0},  {32, 0, 3001, 90, 0, 3, false, false, 0},
        {8, 0, 9001, 40, 256, 0, false, true, 3}, {4, 0, 10001, 33, 16, 0, false, true, 2},
        {1, 0, 40001, 9, 2, 0, false, true, 0},   {16, 3, 6001, 50, 0, 2, true, true, 0},
        {16, 0, 5000, 61, 0, 0, false, false, 0},
    };
    for (const FileShape& shape : shapes) {
        std::vector<std::uint8_t> bytes = maker.Make(shape);
        const Rectangle rect{shape.width / 3, shape.height / 4, shape.width / 2, shape.height / 2};
        Compare(bytes, rect, 150, Describe(shape, bytes.size(), rect, 150));
        bytes.resize(bytes.size() * 2 / 3 + 1);
        Compare(bytes, rect, 150, Describe(shape, bytes.size(), rect, 150));
    }
}

TEST_F(StreamedRecolourTest, WritesTheBytesOfLoadScaleSaveOnLargeFiles) {
    // Files of several tiles and about a million pixels or more: written on a
    // second thread, with the tables of two indices or one word at a time,
    // and regions large and small, at the edges and cut short.
    FileMaker maker(11);
    const FileShape shapes[] = {
        {8, 0, 1100, 1000, 256, 0, false, true, 2}, {8, 0, 1101, 1000, 256, 1, false, true, 60},
        {8, 0, 1103, 999, 77, 0, false, false, 0},  {16, 3, 1000, 1100, 0, 0, false, true, 0},
        {16, 3, 1001, 1100, 0, 0, true, true, 0},   {16, 0, 1003, 1100, 0, 2, false, false, 0},
        {24, 0, 1001, 700, 0, 0, false, true, 0},   {32, 0, 999, 600, 0, 3, false, false, 0},
        {4, 0, 2001, 1100, 16, 0, false, true, 3},  {1, 0, 8003, 1100, 2, 0, false, true, 1},
    };
    for (const FileShape& shape : shapes) {
        const std::vector<std::uint8_t> whole = maker.Make(shape);
        const std::int32_t w = shape.width;
        const std::int32_t h = shape.height;
        const Rectangle rects[] = {
            {0, 0, w, h},                          // everything
            {w / 5, h / 7, w * 3 / 5, h * 3 / 4},  // large
            {w / 2, h / 3, 40, 30},                // small
            {w - 3, h - 2, 10, 10},                // the bottom right corner
            {-4, 1, 2, h},                         // the left edge
        };
        const std::size_t cuts[] = {whole.size(), whole.size() * 2 / 3 + 1, whole.size() / 5};
        for (std::size_t n = 0; n < std::size(rects); ++n) {
            std::vector<std::uint8_t> bytes = whole;
            const std::size_t cut = cuts[n % std::size(cuts)];
            bytes.resize(cut);
            const int percent = n % 2 ? 150 : 37;
            Compare(bytes, rects[n], percent, Describe(shape, cut, rects[n], percent));
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(StreamedRecolourTest, WritesTheBytesOfLoadScaleSaveWhereRowsAreCopied) {
    // Rows without fill bytes, unused bits or repeated colours: those outside
    // the region are copied from file to file, on one thread and beside the
    // second one that writes, around regions of every kind, and in files cut
    // short inside a run that is copied.
    FileMaker maker(13);
    const FileShape shapes[] = {
        {24, 0, 1000, 700, 0, 0, false, true, 0}, {24, 0, 1000, 150, 0, 5, false, false, 0},
        {32, 0, 500, 160, 0, 0, false, true, 0},  {8, 0, 1100, 240, 256, 0, false, true, 0},
        {4, 0, 2000, 200, 16, 3, false, true, 0}, {1, 0, 8000, 200, 2, 0, false, true, 0},
    };
    for (const FileShape& shape : shapes) {
        const std::vector<std::uint8_t> whole = maker.Make(shape);
        const std::int32_t w = shape.width;
        const std::int32_t h = shape.height;
        const Rectangle rects[] = {
            {0, 0, -1, -1},            // nothing: every row copied
            {w / 2, h / 3, 40, 30},    // small: runs above and below
            {w / 5, 0, w / 2, h / 2},  // the top half: one run below
            {w - 3, h - 2, 10, 10},    // the bottom right corner: one run above
        };
        // Whole, and cut inside the first run or inside the last.
        const std::size_t cuts[] = {whole.size() / 7, whole.size() * 6 / 7};
        for (std::size_t n = 0; n < std::size(rects); ++n) {
            for (const std::size_t cut : {whole.size(), cuts[n % 2]}) {
                const std::vector<std::uint8_t> bytes(whole.begin(),
                                                      whole.begin() + static_cast<long>(cut));
                Compare(bytes, rects[n], 150, Describe(shape, cut, rects[n], 150));
                if (HasFatalFailure()) return;
            }
        }
    }
}

#if defined(__linux__)
TEST_F(StreamedRecolourTest, AFailedWriteOfALargeFileFailsAndLeavesNoFile) {
    // The write fails on the thread that writes while the next tile is read.
    const fs::path mountPoint = folder_ / "small";
    testing::ScopedTmpfs tmpfs(mountPoint, 1 << 20);
    if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Reason();
    FileMaker maker(5);
    const fs::path input = folder_ / "large.bmp";
    testing::WriteBytes(input.string(), maker.Make({24, 0, 1000, 1000, 0, 0, false, false, 0}));
    const fs::path target = mountPoint / "out.bmp";
    StreamedRecolour stream;
    ASSERT_TRUE(stream.Open(input.string().c_str()));
    std::uint8_t table[256] = {};
    LoadResult load;
    EXPECT_FALSE(stream.Write(target.string().c_str(), PixelRegion{0, 99, 0, 99}, table, load));
    EXPECT_TRUE(stream.RowsRead());
    EXPECT_EQ(stream.ReadError(), 0);
    EXPECT_EQ(stream.SaveOutcome().error, SaveError::WriteFailed);
    EXPECT_EQ(stream.SaveOutcome().systemError, ENOSPC);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(testing::TemporaryFilesIn(mountPoint).empty());
}
#endif

TEST_F(StreamedRecolourTest, DeclinesTargetsThatAreNotRegularFiles) {
    FileMaker maker(3);
    const fs::path input = folder_ / "in.bmp";
    testing::WriteBytes(input.string(), maker.Make({24, 0, 5, 5, 0, 0, false, false, 0}));
    StreamedRecolour stream;
    ASSERT_TRUE(stream.Open(input.string().c_str()));
    std::uint8_t table[256] = {};
    LoadResult load;
    EXPECT_FALSE(stream.Write(folder_.string().c_str(), PixelRegion{}, table, load))
        << "a directory";
}

}  // namespace
}  // namespace vizir

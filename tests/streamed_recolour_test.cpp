// The streamed highlight pass against the plain path (Load, ScaleRectangle,
// Save) on many generated files: every depth, odd sizes, short colour tables,
// gaps, foreign masks, garbage in fill bytes and unused bits, and files cut
// at every kind of place. The two must write the same bytes and report the
// same missing rows, and the pass must decline exactly the files Load
// refuses.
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
#include "tests/test_files.h"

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
};

class FileMaker {
  public:
    explicit FileMaker(std::uint32_t seed) : rng_(seed) {}

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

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
        return shape;
    }

    std::vector<std::uint8_t> Make(const FileShape& s) {
        std::vector<std::uint8_t> table;
        for (int i = 0; i < s.tableEntries; ++i) {
            for (int k = 0; k < 4; ++k) table.push_back(Byte());
        }
        if (s.depth == 16 && s.compression == 3) {
            std::uint16_t masks[3] = {0xF800, 0x07E0, 0x001F};
            if (s.customMasks) {
                masks[0] = 0x7C00;
                masks[1] = 0x03E0;
                masks[2] = static_cast<std::uint16_t>(Pick(0, 1) ? 0x001F : 0x000F);
            }
            for (std::uint16_t m : masks) {
                Put16(table, m);
                Put16(table, static_cast<std::uint16_t>(Pick(0, 65535)));
            }
        }
        const std::int32_t rowBytes =
            s.depth == 16 ? (2 * s.width + 3) / 4 * 4 : ((s.width * s.depth + 7) / 8 + 3) / 4 * 4;
        const std::uint32_t offBits = 54 + static_cast<std::uint32_t>(table.size() + s.gap);
        std::vector<std::uint8_t> bytes;
        Put16(bytes, 19778);
        Put32(bytes, offBits + static_cast<std::uint32_t>(rowBytes * s.height));
        Put32(bytes, 0);
        Put32(bytes, offBits);
        Put32(bytes, 40);
        Put32(bytes, static_cast<std::uint32_t>(s.width));
        Put32(bytes, static_cast<std::uint32_t>(s.height));
        Put16(bytes, 1);
        Put16(bytes, static_cast<std::uint32_t>(s.depth));
        Put32(bytes, s.compression);
        Put32(bytes, 0);
        Put32(bytes, static_cast<std::uint32_t>(Pick(0, 3) == 0 ? 0 : Pick(-5, 9000)));
        Put32(bytes, static_cast<std::uint32_t>(Pick(0, 3) == 0 ? 0 : Pick(-5, 9000)));
        Put32(bytes, 0);
        Put32(bytes, 0);
        bytes.insert(bytes.end(), table.begin(), table.end());
        for (int i = 0; i < s.gap; ++i) bytes.push_back(Byte());
        const std::int32_t dataBytes = (s.width * s.depth + 7) / 8;
        for (std::int32_t y = 0; y < s.height; ++y) {
            for (std::int32_t i = 0; i < rowBytes; ++i) {
                std::uint8_t b = Byte();
                if (!s.garbage && i >= dataBytes) b = 0;
                if (!s.garbage && i == dataBytes - 1 && s.depth < 8 && (s.width * s.depth) % 8) {
                    b &= static_cast<std::uint8_t>(0xFF << (8 - (s.width * s.depth) % 8));
                }
                bytes.push_back(b);
            }
        }
        return bytes;
    }

    // Photo-like runs of near values, so that the matchers meet repeats.
    std::uint8_t Byte() {
        if (Pick(0, 3) == 0) last_ = static_cast<std::uint8_t>(Pick(0, 255));
        last_ = static_cast<std::uint8_t>(last_ + Pick(-3, 3));
        return last_;
    }

  private:
    std::mt19937 rng_;
    std::uint8_t last_ = 128;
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
        ASSERT_TRUE(stream.Write(actual.string().c_str(),
                                 RegionOf(rect, stream.Width(), stream.Height()), table, streamed))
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
        // Whole files, files cut inside the headers, the table or the gap,
        // and files cut inside the pixel rows (also mid-word at 16 bits).
        std::size_t cut = bytes.size();
        switch (maker.Pick(0, 4)) {
            case 0:
                cut = static_cast<std::size_t>(maker.Pick(0, 70));
                break;
            case 1:
                cut = static_cast<std::size_t>(maker.Pick(0, static_cast<int>(bytes.size())));
                break;
            default:
                break;
        }
        if (cut < bytes.size()) bytes.resize(cut);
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
        {24, 0, 4099, 70, 0, 0, false, true},  {32, 0, 3001, 90, 0, 3, false, false},
        {8, 0, 9001, 40, 256, 0, false, true}, {4, 0, 10001, 33, 16, 0, false, true},
        {1, 0, 40001, 9, 2, 0, false, true},   {16, 3, 6001, 50, 0, 2, true, true},
        {16, 0, 5000, 61, 0, 0, false, false},
    };
    for (const FileShape& shape : shapes) {
        std::vector<std::uint8_t> bytes = maker.Make(shape);
        const Rectangle rect{shape.width / 3, shape.height / 4, shape.width / 2, shape.height / 2};
        Compare(bytes, rect, 150, Describe(shape, bytes.size(), rect, 150));
        bytes.resize(bytes.size() * 2 / 3 + 1);
        Compare(bytes, rect, 150, Describe(shape, bytes.size(), rect, 150));
    }
}

TEST_F(StreamedRecolourTest, DeclinesTargetsThatAreNotRegularFiles) {
    FileMaker maker(3);
    const fs::path input = folder_ / "in.bmp";
    testing::WriteBytes(input.string(), maker.Make({24, 0, 5, 5, 0, 0, false, false}));
    StreamedRecolour stream;
    ASSERT_TRUE(stream.Open(input.string().c_str()));
    std::uint8_t table[256] = {};
    LoadResult load;
    EXPECT_FALSE(stream.Write(folder_.string().c_str(), PixelRegion{}, table, load))
        << "a directory";
}

}  // namespace
}  // namespace vizir

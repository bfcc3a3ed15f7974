// Rows longer than a MiB, which a load by extended rules reads and decodes in pieces: the
// pixels are those of the same bytes in narrow rows, read whole, at every depth and across
// the ends of the pieces, and a row that the data cuts inside a piece loads white.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "image/bmp_image.h"
#include "tests/support/generated_bmp.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;

LoadResult LoadBytes(const Bytes& bytes, BmpImage& image) {
    LoadOptions options;
    options.rules = ReadRules::Extended;
    return LoadBmp(std::as_bytes(std::span<const std::uint8_t>(bytes)), image, options);
}

// The first pixel that differs between two images of the same size, as "x,y", or empty.
std::string FirstDifference(const BmpImage& a, const BmpImage& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return "the sizes differ";
    for (std::int32_t x = 0; x < a.Width(); ++x) {
        const BgraPixel* p = a.Column(x);
        const BgraPixel* q = b.Column(x);
        for (std::int32_t y = 0; y < a.Height(); ++y) {
            if (p[y].blue != q[y].blue || p[y].green != q[y].green || p[y].red != q[y].red ||
                p[y].alpha != q[y].alpha) {
                return std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return "";
}

struct WideRow {
    std::uint16_t depth;
    std::int32_t width;  // rows of 1.1 to 1.5 MiB, not a whole number of 8 pixels
};

// A top-down file of `rows` (stored rows of `width` pixels) and the table of the fixture.
Bytes TopDown(testing::BmpFixture fixture, std::int32_t width, std::int32_t height,
              const Bytes& rows) {
    fixture.width = width;
    fixture.height = -height;
    fixture.pixels = rows;
    return testing::MakeBmp(fixture);
}

// What the reader makes of the rows of `wide` one narrow slice at a time: top-down files of
// 65536 pixels a row (at most 256 KiB, read whole), their columns copied into one image.
BmpImage BySlices(const testing::BmpFixture& fixture, std::int32_t width, const Bytes& rows) {
    constexpr std::int32_t kSlice = 65536;
    const std::int32_t depth = fixture.bitCount;
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * depth + 31) / 32 * 4;
    const std::int32_t height = static_cast<std::int32_t>(rows.size() / rowBytes);
    BmpImage whole;
    whole.ChangeBitDepth(depth);
    EXPECT_TRUE(whole.Resize(width, height));
    for (std::int32_t first = 0; first < width; first += kSlice) {
        const std::int32_t count = std::min(kSlice, width - first);
        const std::size_t sliceBytes = (static_cast<std::size_t>(count) * depth + 31) / 32 * 4;
        Bytes slice;
        for (std::int32_t y = 0; y < height; ++y) {
            const auto from =
                rows.begin() + static_cast<std::ptrdiff_t>(
                                   y * rowBytes + static_cast<std::size_t>(first) * depth / 8);
            const std::size_t take = (static_cast<std::size_t>(count) * depth + 7) / 8;
            slice.insert(slice.end(), from, from + static_cast<std::ptrdiff_t>(take));
            slice.resize(slice.size() + sliceBytes - take, 0);
        }
        BmpImage part;
        EXPECT_TRUE(LoadBytes(TopDown(fixture, count, height, slice), part).ok());
        for (std::int32_t x = 0; x < count; ++x) {
            std::copy(part.Column(x), part.Column(x) + height, whole.Column(first + x));
        }
    }
    return whole;
}

TEST(WideRowRead, RowsLongerThanAPieceReadAsNarrowRowsOfTheSameBytes) {
    const WideRow cases[] = {{1, 9437189}, {4, 2359301}, {8, 1179653},
                             {16, 589829}, {24, 393221}, {32, 294917}};
    for (const WideRow& c : cases) {
        SCOPED_TRACE(c.depth);
        testing::GeneratedBytes source(c.depth);
        const std::size_t rowBytes = (static_cast<std::size_t>(c.width) * c.depth + 31) / 32 * 4;
        Bytes rows(rowBytes * 2);
        for (std::uint8_t& byte : rows) byte = source.Byte();
        testing::BmpFixture fixture;
        fixture.bitCount = c.depth;
        if (c.depth <= 8) {
            for (int i = 0; i < (1 << c.depth); ++i) {
                const auto v = static_cast<std::uint8_t>(i * 255 / ((1 << c.depth) - 1));
                fixture.colourTable.insert(fixture.colourTable.end(),
                                           {v, static_cast<std::uint8_t>(255 - v), 7, 0});
            }
        }
        // Top-down rows, which only extended rules read.
        const Bytes topDown = TopDown(fixture, c.width, 2, rows);
        BmpImage wide;
        const LoadResult whole = LoadBytes(topDown, wide);
        ASSERT_TRUE(whole.ok()) << whole.Message();
        EXPECT_EQ(whole.missingRows, 0);
        const BmpImage expected = BySlices(fixture, c.width, rows);
        EXPECT_EQ(FirstDifference(wide, expected), "");

        // Cut in the last piece of the second row: that row loads white.
        const Bytes cut(topDown.begin(), topDown.end() - static_cast<std::ptrdiff_t>(rowBytes / 8));
        const LoadResult result = LoadBytes(cut, wide);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.missingRows, 1);
        BmpImage white = BySlices(fixture, c.width, rows);
        for (std::int32_t x = 0; x < c.width; ++x) white.Column(x)[1] = White;
        EXPECT_EQ(FirstDifference(wide, white), "");
    }
}

}  // namespace
}  // namespace vizir

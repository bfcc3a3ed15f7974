// The column kernels of the rescale (plain, and the vector ones this
// processor runs) against one pixel written out step by step, on generated
// columns and row tables; the row kernels the same way on generated rows; and whole rescales
// through every kernel against the plain one, on odd sizes, shrinking and growing, in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/utility_images.h"
#include "utilities/rescale.h"
#include "utilities/rescale_kernels.h"

namespace vizir {
namespace {

using testing::SameImage;

// One interior pixel in the order the rescale defines: weights first, red
// and green summed one way, blue another, each sum truncated to 32 bits and
// cut to its low byte.
BgraPixel ReferencePixel(BgraPixel p00, BgraPixel p10, BgraPixel p01, BgraPixel p11, double fx,
                         double fy) {
    const double w11 = fx * fy;
    const double w00 = ((1.0 - fx) - fy) + w11;
    const double w01 = fy - w11;
    const double w10 = fx - w11;
    const auto d = [](std::uint8_t v) { return static_cast<double>(v); };
    const auto cut = [](double v) {
        return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
    };
    BgraPixel out{0, 0, 0, 0};
    out.red = cut(((d(p10.red) * w10 + d(p01.red) * w01) + d(p11.red) * w11) + d(p00.red) * w00);
    out.green =
        cut(((d(p10.green) * w10 + d(p01.green) * w01) + d(p11.green) * w11) + d(p00.green) * w00);
    out.blue =
        cut(((d(p11.blue) * w11 + d(p00.blue) * w00) + d(p10.blue) * w10) + d(p01.blue) * w01);
    return out;
}

std::vector<NamedColumnKernel> Kernels() {
    NamedColumnKernel kernels[kMaxColumnKernels];
    const int count = AvailableColumnKernels(kernels);
    return std::vector<NamedColumnKernel>(kernels, kernels + count);
}

TEST(RescaleKernels, PlainComesFirstAndTheFastestIsListed) {
    const std::vector<NamedColumnKernel> kernels = Kernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_STREQ(kernels.front().name, "plain");
    EXPECT_EQ(kernels.back().kernel, FastestColumnKernel());
}

// Old columns of one kind of content.
enum class Content { Random, Uniform, Extremes };

BgraPixel MakePixel(Content content, std::mt19937& random, std::uint8_t level) {
    std::uniform_int_distribution<int> byte(0, 255);
    const auto b = [&] { return static_cast<std::uint8_t>(byte(random)); };
    switch (content) {
        case Content::Uniform:
            // Every sum lands next to a whole number, where the order of the
            // operations decides the truncation.
            return BgraPixel{level, level, level, b()};
        case Content::Extremes: {
            const auto e = [&] { return static_cast<std::uint8_t>(byte(random) < 128 ? 0 : 255); };
            return BgraPixel{e(), e(), e(), b()};
        }
        default:
            return BgraPixel{b(), b(), b(), b()};
    }
}

// A fraction from the whole range, the edges and exact binary values included.
double MakeFraction(std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 7);
    std::uniform_real_distribution<double> any(0.0, 1.0);
    switch (kind(random)) {
        case 0:
            return 0.0;
        case 1:
            return std::nextafter(1.0, 0.0);
        case 2:
            return 0.5;
        case 3:
            return static_cast<double>(std::uniform_int_distribution<int>(1, 63)(random)) / 64.0;
        default:
            return any(random);
    }
}

// Each kernel on old columns of 1 to 40 pixels and tables of 0 to 40 rows:
// rows as a real rescale maps them (growing and shrinking, the last old row
// unpaired) and rows in any order, paired or not. The pixels past `count` are
// left alone.
TEST(RescaleKernels, EveryKernelMatchesTheReferencePixelOnGeneratedColumns) {
    std::mt19937 random(90210);
    std::uniform_int_distribution<int> side(1, 40);
    std::uniform_int_distribution<int> contentKind(0, 2);
    constexpr BgraPixel kUntouched{1, 2, 3, 4};
    for (const NamedColumnKernel& kernel : Kernels()) {
        SCOPED_TRACE(kernel.name);
        for (int round = 0; round < 3000; ++round) {
            const std::int32_t oldHeight = side(random);
            const std::int32_t count = side(random) - 1;
            const auto content = static_cast<Content>(contentKind(random));
            const auto level = static_cast<std::uint8_t>(random() % 256);
            std::vector<BgraPixel> left(static_cast<std::size_t>(oldHeight));
            std::vector<BgraPixel> right(static_cast<std::size_t>(oldHeight));
            for (std::int32_t y = 0; y < oldHeight; ++y) {
                left[y] = MakePixel(content, random, level);
                right[y] = MakePixel(content, random, level);
            }
            std::vector<double> fraction(static_cast<std::size_t>(count));
            std::vector<std::int32_t> low(static_cast<std::size_t>(count));
            std::vector<std::int32_t> high(static_cast<std::size_t>(count));
            const bool mapped = round % 2 == 0;
            for (std::int32_t j = 0; j < count; ++j) {
                if (mapped) {
                    // Row j of count + 1 new rows over oldHeight old ones.
                    const double position =
                        (static_cast<double>(j) * (oldHeight - 1.0)) / static_cast<double>(count);
                    const auto floor = static_cast<std::int32_t>(std::floor(position));
                    fraction[j] = position - floor;
                    low[j] = std::min(floor, oldHeight - 1);
                    high[j] = std::min(floor + 1, oldHeight - 1);
                } else {
                    fraction[j] = MakeFraction(random);
                    low[j] = static_cast<std::int32_t>(random() % oldHeight);
                    high[j] = random() % 4 != 0 ? std::min(low[j] + 1, oldHeight - 1)
                                                : static_cast<std::int32_t>(random() % oldHeight);
                }
            }
            const RowMappings rows{fraction.data(), low.data(), high.data(),
                                   PairedRows(low.data(), high.data(), count)};
            const double fx = MakeFraction(random);
            std::vector<BgraPixel> out(static_cast<std::size_t>(count) + 3, kUntouched);
            kernel.kernel(left.data(), right.data(), fx, rows, count, out.data());
            for (std::int32_t j = 0; j < count; ++j) {
                const BgraPixel expected = ReferencePixel(
                    left[low[j]], right[low[j]], left[high[j]], right[high[j]], fx, fraction[j]);
                ASSERT_EQ(out[j], expected)
                    << "round " << round << " row " << j << " of " << count << ": "
                    << testing::Describe(out[j]) << " instead of " << testing::Describe(expected);
            }
            for (std::size_t j = static_cast<std::size_t>(count); j < out.size(); ++j)
                ASSERT_EQ(out[j], kUntouched) << "round " << round << ", past the end";
        }
    }
}

std::vector<NamedRowKernel> RowKernels() {
    NamedRowKernel kernels[kMaxColumnKernels];
    const int count = AvailableRowKernels(kernels);
    return std::vector<NamedRowKernel>(kernels, kernels + count);
}

// Each row kernel on old rows of 2 to 41 pixels (and the 2 bytes past them it
// may read, set to garbage) and 0 to 40 new columns: columns as a real rescale
// maps them, growing and shrinking, and columns in any order. The bytes past
// the new columns are left alone.
TEST(RescaleKernels, EveryRowKernelMatchesTheReferencePixelOnGeneratedRows) {
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> side(2, 41);
    std::uniform_int_distribution<int> contentKind(0, 2);
    constexpr std::uint8_t kUntouched = 0xA5;
    const std::vector<NamedRowKernel> kernels = RowKernels();
    ASSERT_STREQ(kernels.front().name, "plain");
    for (const NamedRowKernel& kernel : kernels) {
        SCOPED_TRACE(kernel.name);
        for (int round = 0; round < 3000; ++round) {
            const std::int32_t oldWidth = side(random);
            const std::int32_t count = side(random) - 2;
            const auto content = static_cast<Content>(contentKind(random));
            const auto level = static_cast<std::uint8_t>(random() % 256);
            const std::size_t rowBytes = 3 * static_cast<std::size_t>(oldWidth);
            std::vector<std::uint8_t> low(rowBytes + 2);
            std::vector<std::uint8_t> high(rowBytes + 2);
            std::vector<BgraPixel> lowPixels, highPixels;
            for (std::int32_t x = 0; x < oldWidth; ++x) {
                for (auto* row : {&lowPixels, &highPixels}) {
                    row->push_back(MakePixel(content, random, level));
                    row->back().alpha = 0;
                }
                for (int k = 0; k < 2; ++k) {
                    const BgraPixel& p = k == 0 ? lowPixels.back() : highPixels.back();
                    std::uint8_t* at = (k == 0 ? low : high).data() + 3 * x;
                    at[0] = p.blue;
                    at[1] = p.green;
                    at[2] = p.red;
                }
            }
            for (auto* row : {&low, &high}) {
                (*row)[rowBytes] = static_cast<std::uint8_t>(random());
                (*row)[rowBytes + 1] = static_cast<std::uint8_t>(random());
            }
            std::vector<double> fraction(static_cast<std::size_t>(count));
            std::vector<double> complement(static_cast<std::size_t>(count));
            std::vector<std::int32_t> left(static_cast<std::size_t>(count));
            std::vector<std::int32_t> offset(static_cast<std::size_t>(count));
            const bool mapped = round % 2 == 0;
            for (std::int32_t i = 0; i < count; ++i) {
                if (mapped) {
                    // Column i of count + 1 new columns over oldWidth old ones.
                    const double position =
                        (static_cast<double>(i) * (oldWidth - 1.0)) / static_cast<double>(count);
                    left[i] = static_cast<std::int32_t>(std::floor(position));
                    fraction[i] = position - left[i];
                } else {
                    fraction[i] = MakeFraction(random);
                    left[i] = static_cast<std::int32_t>(random() % (oldWidth - 1));
                }
                complement[i] = 1.0 - fraction[i];
                offset[i] = 3 * left[i];
            }
            const ColumnMappings columns{fraction.data(), complement.data(), offset.data()};
            const double fy = MakeFraction(random);
            std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(count) + 9, kUntouched);
            kernel.kernel(low.data(), high.data(), fy, columns, count, out.data());
            for (std::int32_t i = 0; i < count; ++i) {
                const BgraPixel expected =
                    ReferencePixel(lowPixels[left[i]], lowPixels[left[i] + 1], highPixels[left[i]],
                                   highPixels[left[i] + 1], fraction[i], fy);
                const std::uint8_t* got = out.data() + 3 * i;
                ASSERT_TRUE(got[0] == expected.blue && got[1] == expected.green &&
                            got[2] == expected.red)
                    << "round " << round << " column " << i << " of " << count << ": "
                    << testing::Describe(BgraPixel{got[0], got[1], got[2], 0}) << " instead of "
                    << testing::Describe(expected);
            }
            for (std::size_t j = 3 * static_cast<std::size_t>(count); j < out.size(); ++j)
                ASSERT_EQ(out[j], kUntouched) << "round " << round << ", past the end";
        }
    }
}

struct WholeCase {
    std::int32_t width, height;
    char letter;
    std::int32_t amount;
};

// Rescales a random image of the case's size through every kernel and
// compares each result with the plain kernel's, bytes, size and depth.
void ExpectEveryKernelAsPlain(const WholeCase& c, std::mt19937& random) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " " << c.letter << " " << c.amount);
    BmpImage image;
    image.Resize(c.width, c.height);
    testing::FillRandom(image, random);
    const std::vector<NamedColumnKernel> kernels = Kernels();
    BmpImage plain(image);
    ASSERT_TRUE(RescaleImageWith(plain, c.letter, c.amount, DefaultMaxPixels, kernels[0].kernel));
    for (const NamedColumnKernel& kernel : kernels) {
        SCOPED_TRACE(kernel.name);
        BmpImage actual(image);
        ASSERT_TRUE(RescaleImageWith(actual, c.letter, c.amount, DefaultMaxPixels, kernel.kernel));
        ASSERT_TRUE(SameImage(actual, plain));
    }
}

TEST(RescaleKernels, WholeRescalesMatchThePlainKernelOnOddSizes) {
    const WholeCase cases[] = {
        {1, 1, 'P', 100},     {1, 1, 'W', 9},       {1, 9, 'P', 250},   {9, 1, 'P', 250},
        {1, 40, 'H', 13},     {40, 1, 'W', 13},     {3, 7, 'P', 150},   {17, 5, 'P', 150},
        {17, 5, 'f', 4},      {5, 17, 'F', 33},     {7, 3, 'h', 2},     {3, 7, 'w', 1},
        {2, 2, 'P', 150},     {13, 11, 'P', 37},    {11, 13, 'p', 333}, {31, 29, 'W', 61},
        {29, 31, 'H', 15},    {8, 8, 'P', 100},     {6, 4, 'F', 6},     {4, 6, 'F', 6},
        {1, 300, 'H', 900},   {300, 1, 'W', 900},   {2, 600, 'H', 257}, {3, 700, 'P', 400},
        {640, 480, 'P', 150}, {255, 257, 'H', 800}, {997, 3, 'P', 300},
    };
    std::mt19937 random(5);
    for (const WholeCase& c : cases) ExpectEveryKernelAsPlain(c, random);
    // Random sizes and amounts in every mode, either case.
    std::uniform_int_distribution<int> side(1, 33);
    std::uniform_int_distribution<int> length(-2, 70);
    std::uniform_int_distribution<int> percent(-5, 400);
    const char letters[] = {'P', 'W', 'H', 'F', 'p', 'w', 'h', 'f'};
    for (int round = 0; round < 400; ++round) {
        const char letter = letters[round % 8];
        const std::int32_t amount =
            (letter == 'P' || letter == 'p') ? percent(random) : length(random);
        ExpectEveryKernelAsPlain(WholeCase{side(random), side(random), letter, amount}, random);
    }
}

}  // namespace
}  // namespace vizir

// The vector map of 24- and 32-bit colour bytes against the brightness table
// it stands for: every percent that matters, runs of every length and
// alignment, the fourth byte of 32-bit pixels, and the bytes around a run;
// then the 24- and 32-bit row transform of the streamed highlight against a
// plain model of it, regions at every alignment, rows held and missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bmpfile/channel_map.h"
#include "bmpfile/recolour_rows.h"
#include "highlight/highlight.h"

namespace vizir {
namespace {

constexpr std::int32_t kPercents[] = {std::numeric_limits<std::int32_t>::min(),
                                      -1000,
                                      -20,
                                      -1,
                                      0,
                                      1,
                                      33,
                                      50,
                                      99,
                                      100,
                                      101,
                                      107,
                                      120,
                                      150,
                                      199,
                                      200,
                                      255,
                                      256,
                                      1000,
                                      25600,
                                      std::numeric_limits<std::int32_t>::max()};

struct Table {
    explicit Table(std::int32_t percent) : factor(BrightnessFactor(percent)) {
        BrightnessTable(percent, bytes);
    }
    float factor;
    std::uint8_t bytes[256];
};

// Maps runs of random bytes of every length up to 80 and a few long ones, at
// every offset in a 32-byte window, through `map`, and checks each against
// the table byte by byte, the fourth byte of each pixel kept with `quads`,
// and the guard bytes on both sides untouched.
void CheckRuns(const ChannelMap& map, const std::uint8_t table[256], bool quads,
               const std::string& what) {
    std::mt19937 random(12345);
    constexpr std::size_t kGuard = 40;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (const std::size_t n : {255u, 256u, 257u, 1023u, 1536u + 7u}) lengths.push_back(n);
    for (const std::size_t units : lengths) {
        const std::size_t bytes = quads ? 4 * units : units;
        for (std::size_t offset = 0; offset < 32; ++offset) {
            std::vector<std::uint8_t> data(offset + bytes + kGuard);
            for (auto& b : data) b = static_cast<std::uint8_t>(random());
            std::vector<std::uint8_t> want = data;
            for (std::size_t i = 0; i < bytes; ++i) {
                if (!quads || i % 4 != 3) want[offset + i] = table[want[offset + i]];
            }
            if (quads) {
                map.Quads(data.data() + offset, units);
            } else {
                map.Bytes(data.data() + offset, units);
            }
            for (std::size_t i = 0; i < data.size(); ++i) {
                ASSERT_EQ(data[i], want[i])
                    << what << ", " << units << (quads ? " pixels" : " bytes") << " at offset "
                    << offset << ", byte " << i;
            }
        }
    }
}

TEST(ChannelMapTest, VectorKernelGivesTheTableAtEveryPercentLengthAndAlignment) {
    for (const std::int32_t percent : kPercents) {
        const Table table(percent);
        const ChannelMap map(table.bytes, table.factor);
        const std::string what = "percent " + std::to_string(percent);
        // Where the build has a kernel, the brightness tables must take it:
        // a map that fell back everywhere would pass the rest unexercised.
        EXPECT_EQ(map.Vector(), ChannelMap::HasVectorKernel()) << what;
        // Every value in every lane position, 24-bit and 32-bit.
        std::uint8_t all[256 + 15];
        for (int start = 0; start < 16; ++start) {
            for (int c = 0; c < 256 + 15; ++c) all[c] = static_cast<std::uint8_t>(c - start);
            map.Bytes(all, sizeof all);
            for (int c = 0; c < 256 + 15; ++c) {
                ASSERT_EQ(all[c], table.bytes[static_cast<std::uint8_t>(c - start)])
                    << what << ", value " << ((c - start) & 255);
            }
        }
        CheckRuns(map, table.bytes, false, what);
        CheckRuns(map, table.bytes, true, what);
        if (HasFatalFailure()) return;
    }
}

TEST(ChannelMapTest, FallsBackToTheTableWhereTheFactorDoesNotGiveIt) {
    const Table table(120);
    struct Case {
        const char* what;
        std::optional<float> factor;
        int changed;  // a table entry made to differ from the factor's, or -1
    };
    const Case cases[] = {
        {"no factor", std::nullopt, -1},      {"another factor", BrightnessFactor(150), -1},
        {"one entry off", table.factor, 200}, {"entry 0 off", table.factor, 0},
        {"entry 255 off", table.factor, 255},
    };
    for (const Case& c : cases) {
        std::uint8_t bytes[256];
        std::copy(std::begin(table.bytes), std::end(table.bytes), bytes);
        if (c.changed >= 0) bytes[c.changed] = static_cast<std::uint8_t>(bytes[c.changed] ^ 1);
        const ChannelMap map(bytes, c.factor);
        EXPECT_FALSE(map.Vector()) << c.what;
        CheckRuns(map, bytes, false, c.what);
        CheckRuns(map, bytes, true, c.what);
    }
}

// What the row transform makes of row y at 24 or 32 bits: a row the file
// holds keeps its bytes, a missing one is white (fourth byte 0); the
// region's colour bytes go through the table, the fourth byte is kept; the
// fill bytes become 0.
std::vector<std::uint8_t> ModelRow(std::vector<std::uint8_t> row, int depth, std::int32_t width,
                                   bool held, bool inside, const PixelRegion& region,
                                   const std::uint8_t table[256]) {
    const int step = depth / 8;
    const std::size_t pixelBytes = static_cast<std::size_t>(width) * step;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i >= pixelBytes) {
            row[i] = 0;
        } else if (!held) {
            row[i] = i % step == 3 ? 0 : 255;
        }
    }
    if (!inside) return row;
    for (std::int32_t x = region.left; x <= region.right; ++x) {
        for (int k = 0; k < 3; ++k) {
            std::uint8_t& b = row[static_cast<std::size_t>(x) * step + k];
            b = table[b];
        }
    }
    return row;
}

TEST(ChannelMapTest, RowTransformAt24And32BitsMatchesItsModel) {
    std::mt19937 random(777);
    for (const int depth : {24, 32}) {
        for (const std::int32_t width : {1, 2, 3, 5, 7, 16, 21, 33, 47, 64, 101}) {
            BmpDescription d;
            d.width = width;
            d.height = 4;
            d.depth = depth;
            d.rowBytes = (width * depth + 31) / 32 * 4;
            for (const std::int32_t percent : {0, 99, 120, 255, 1000}) {
                const Table table(percent);
                for (std::int32_t left = 0; left < width && left < 34; ++left) {
                    for (const std::int32_t right :
                         {left, left + 1, left + 15, left + 16, left + 31, width - 1}) {
                        if (right >= width) continue;
                        const PixelRegion region{left, right, 1, 2};
                        RowRecolour transform(d, region, table.bytes, table.factor);
                        for (std::int32_t y = 0; y < d.height; ++y) {
                            const bool held = (y + left) % 3 != 0;
                            std::vector<std::uint8_t> row(static_cast<std::size_t>(d.rowBytes));
                            for (auto& b : row) b = static_cast<std::uint8_t>(random());
                            const std::vector<std::uint8_t> want = ModelRow(
                                row, depth, width, held, y >= 1 && y <= 2, region, table.bytes);
                            transform.Row(y, row.data(), held ? width : 0);
                            ASSERT_EQ(row, want)
                                << "depth " << depth << " width " << width << " percent " << percent
                                << " region " << left << ".." << right << " row " << y
                                << (held ? " held" : " missing");
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace vizir

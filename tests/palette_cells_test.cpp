// The cell-based nearest-colour search against the plain linear search (the
// lowest index at the smallest squared distance) on many palettes and
// colours: standard palettes, random, clustered and duplicated entries, and
// colours at cell edges, near entries and spread over the whole cube; colours
// given as stored 24- and 32-bit bytes; cells built on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "image/palette_cells.h"
#include "image/standard_palette.h"
#include "tests/support/nearest_colour.h"

namespace vizir {
namespace {

using testing::LinearNearest;

std::vector<BgraPixel> Standard(int depth) {
    std::vector<BgraPixel> palette(std::size_t{1} << depth);
    WriteStandardPalette(depth, palette.data());
    return palette;
}

struct PaletteCase {
    std::string name;
    std::vector<BgraPixel> palette;
};

std::vector<PaletteCase> Palettes() {
    std::mt19937 rng(99);
    auto byte = [&](int lo, int hi) {
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
    };
    std::vector<PaletteCase> cases = {
        {"standard 1-bit", Standard(1)},
        {"standard 4-bit", Standard(4)},
        {"standard 8-bit", Standard(8)},
        {"empty", {}},
        {"one entry", {BgraPixel{10, 200, 30, 0}}},
        {"all entries equal", std::vector<BgraPixel>(256, BgraPixel{64, 64, 64, 9})},
    };
    std::vector<BgraPixel> random(256), clustered(256), duplicated(256), edges(256), ties(256),
        offset(256), gray(256);
    for (int i = 0; i < 256; ++i) {
        random[i] = BgraPixel{byte(0, 255), byte(0, 255), byte(0, 255), byte(0, 255)};
        clustered[i] = BgraPixel{byte(100, 120), byte(30, 40), byte(200, 255), 0};
        duplicated[i] = random[i % 37];
        // Entries on cell boundaries make many exact ties between cells.
        edges[i] = BgraPixel{static_cast<std::uint8_t>(32 * byte(0, 7) + 31 * byte(0, 1)),
                             static_cast<std::uint8_t>(32 * byte(0, 7)),
                             static_cast<std::uint8_t>(8 * byte(0, 31) + 7 * byte(0, 1)), 0};
        // Even spacing puts colours exactly half way between entries: ties
        // everywhere, some between duplicates.
        ties[i] = BgraPixel{static_cast<std::uint8_t>(16 * byte(0, 15)),
                            static_cast<std::uint8_t>(32 * byte(0, 7)),
                            static_cast<std::uint8_t>(64 * byte(0, 3)), 0};
        // Values 6, 22, 38, ...: the cells are cut 7 values off the grid of 8, which
        // leaves a last cell of one value.
        offset[i] = BgraPixel{static_cast<std::uint8_t>(6 + 16 * byte(0, 15)),
                              static_cast<std::uint8_t>(6 + 16 * byte(0, 15)),
                              static_cast<std::uint8_t>(6 + 16 * byte(0, 15)), 0};
        gray[i] = BgraPixel{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                            static_cast<std::uint8_t>(i), 0};
    }
    cases.push_back({"random", random});
    cases.push_back({"clustered", clustered});
    cases.push_back({"duplicated", duplicated});
    cases.push_back({"on cell edges", edges});
    cases.push_back({"ties", ties});
    cases.push_back({"cells cut off the grid", offset});
    cases.push_back({"gray", gray});
    cases.push_back({"random 16", std::vector<BgraPixel>(random.begin(), random.begin() + 16)});
    return cases;
}

std::vector<BgraPixel> Colours(const std::vector<BgraPixel>& palette) {
    std::vector<BgraPixel> colours;
    // A lattice over the whole cube, every fifth value.
    for (int r = 0; r < 256; r += 5) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 5) {
                colours.push_back(BgraPixel{static_cast<std::uint8_t>(b),
                                            static_cast<std::uint8_t>(g),
                                            static_cast<std::uint8_t>(r), 0});
            }
        }
    }
    // Both sides of every cell edge (cells are 8 values wide), blue on every
    // third edge value.
    std::vector<int> edge;
    for (int k = 0; k <= 32; ++k) {
        if (k > 0) edge.push_back(8 * k - 1);
        if (k < 32) edge.push_back(8 * k);
    }
    for (int r : edge) {
        for (int g : edge) {
            for (std::size_t n = static_cast<std::size_t>(r + g) % 3; n < edge.size(); n += 3) {
                const int b = edge[n];
                colours.push_back(BgraPixel{static_cast<std::uint8_t>(b),
                                            static_cast<std::uint8_t>(g),
                                            static_cast<std::uint8_t>(r), 0});
            }
        }
    }
    // Every entry and its neighbours.
    for (BgraPixel e : palette) {
        for (int d = -2; d <= 2; ++d) {
            auto at = [&](std::uint8_t v) {
                const int w = v + d;
                return static_cast<std::uint8_t>(w < 0 ? 0 : (w > 255 ? 255 : w));
            };
            colours.push_back(BgraPixel{at(e.blue), e.green, e.red, 0});
            colours.push_back(BgraPixel{e.blue, at(e.green), e.red, 0});
            colours.push_back(BgraPixel{e.blue, e.green, at(e.red), 0});
        }
    }
    return colours;
}

// The cells, built on each of `threads` threads, for each palette: every
// colour tried as a pixel, as a run, and as the stored bytes of 24- and
// 32-bit rows.
void CheckEveryWay(std::initializer_list<unsigned> threadCounts) {
    for (const PaletteCase& c : Palettes()) {
        const std::vector<BgraPixel> colours = Colours(c.palette);
        const auto count = static_cast<std::int32_t>(colours.size());
        std::vector<std::uint8_t> want(colours.size());
        for (std::size_t i = 0; i < colours.size(); ++i) {
            want[i] = LinearNearest(c.palette, colours[i]);
        }
        std::vector<std::uint8_t> three(3 * colours.size());
        std::vector<std::uint8_t> four(4 * colours.size());
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const BgraPixel p = colours[i];
            const std::uint8_t bytes[4] = {p.blue, p.green, p.red, static_cast<std::uint8_t>(i)};
            std::copy(bytes, bytes + 3, three.begin() + static_cast<std::ptrdiff_t>(3 * i));
            std::copy(bytes, bytes + 4, four.begin() + static_cast<std::ptrdiff_t>(4 * i));
        }
        for (unsigned threads : threadCounts) {
            const PaletteCells cells(c.palette.data(), static_cast<std::int32_t>(c.palette.size()),
                                     true, threads);
            std::vector<std::uint8_t> run(colours.size()), fromThree(colours.size()),
                fromFour(colours.size());
            cells.NearestOfRun(colours.data(), count, run.data());
            cells.NearestOfStored(three.data(), 3, count, fromThree.data());
            cells.NearestOfStored(four.data(), 4, count, fromFour.data());
            int wrong = 0;
            for (std::size_t i = 0; i < colours.size(); ++i) {
                const std::uint8_t got[] = {cells.Nearest(colours[i]), run[i], fromThree[i],
                                            fromFour[i]};
                for (int way = 0; way < 4; ++way) {
                    if (got[way] != want[i] && ++wrong <= 3) {
                        const BgraPixel p = colours[i];
                        ADD_FAILURE()
                            << c.name << ", " << threads << " threads, way " << way << ": colour "
                            << int(p.red) << "," << int(p.green) << "," << int(p.blue) << " gave "
                            << int(got[way]) << ", linear search " << int(want[i]);
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << c.name << ", " << threads << " threads";
        }
    }
}

TEST(PaletteCells, PixelsRunsAndStoredBytesGiveTheLinearSearchResultOnAnyBuildThreads) {
    // One thread; threads that share the cube's halves unevenly, one each; more asked
    // than there are halves.
    CheckEveryWay({1u, 3u, 8u, 20u});
}

}  // namespace
}  // namespace vizir

// The palette matcher against the plain linear search (the lowest index at
// the smallest squared distance): the standard and gray palettes and random
// palettes with duplicated entries and ties, before
// and after the matcher switches to its cells; images made of palette
// colours, which the matcher answers from its table of the palette's own
// colours; and several threads sharing one matcher while its cells are built.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/matcher_checks.h"

namespace vizir {
namespace {

using namespace vizir::testing;

// Palettes where many colours tie: few distinct colours repeated (with
// different alpha, which plays no part), entries in pairs placed evenly
// around colours, and a palette of one colour.
std::vector<std::vector<BgraPixel>> TiedPalettes() {
    std::mt19937 rng(17);
    auto byte = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<std::vector<BgraPixel>> palettes;
    for (int size : {2, 16, 256}) {
        std::vector<BgraPixel> repeated(size), mirrored(size), lattice(size);
        std::vector<BgraPixel> few(5);
        for (BgraPixel& c : few) c = Rgb(byte(0, 255), byte(0, 255), byte(0, 255));
        for (int i = 0; i < size; ++i) {
            repeated[i] = few[byte(0, 4)];
            repeated[i].alpha = static_cast<std::uint8_t>(i);
            // Pairs at the same distance on either side of a centre.
            const int r = byte(20, 235), g = byte(20, 235), b = byte(20, 235), d = byte(1, 20);
            mirrored[i] = i % 2 == 0 ? Rgb(r - d, g, b) : Rgb(mirrored[i - 1].red + 2 * d, g, b);
            // A coarse lattice, where colours halfway between points tie.
            lattice[i] = Rgb(64 * byte(0, 3), 64 * byte(0, 3), 64 * byte(0, 3));
        }
        palettes.push_back(repeated);
        palettes.push_back(mirrored);
        palettes.push_back(lattice);
        palettes.push_back(std::vector<BgraPixel>(size, Rgb(9, 99, 199)));
    }
    palettes.push_back({});
    for (int depth : {1, 4, 8}) {
        palettes.push_back(Standard(depth));
        palettes.push_back(Gray(depth));
    }
    return palettes;
}

// Colours around and between the entries (where ties fall), and spread over the cube.
std::vector<BgraPixel> ColoursFor(const std::vector<BgraPixel>& palette) {
    std::mt19937 rng(3);
    std::vector<BgraPixel> colours;
    for (int i = 0; i < 20000; ++i) colours.push_back(Rgb(rng() & 255, rng() & 255, rng() & 255));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const BgraPixel a = palette[i];
        const BgraPixel b = palette[(i * 7 + 1) % palette.size()];
        colours.push_back(a);
        colours.push_back(Rgb((a.red + b.red) / 2, (a.green + b.green) / 2, (a.blue + b.blue) / 2));
        for (int d : {-1, 1}) {
            colours.push_back(Rgb(std::clamp(a.red + d, 0, 255), a.green, a.blue));
            colours.push_back(Rgb(a.red, a.green, std::clamp(a.blue + d, 0, 255)));
        }
    }
    return colours;
}

TEST(PaletteMatcher, TiesAndDuplicatesGiveTheLowestIndexBeforeAndAfterTheCells) {
    for (const std::vector<BgraPixel>& palette : TiedPalettes()) {
        const std::string name = std::to_string(palette.size()) + " entries";
        const std::vector<BgraPixel> colours = ColoursFor(palette);
        // A small image: the palette table and the linear search only.
        std::unique_ptr<PaletteMatcher> small(NewMatcher(palette, 100));
        EXPECT_EQ(CompareAll(*small, palette, colours, name + ", small image"), 0);
        EXPECT_FALSE(small->UsesCells());
        // A large image, once the cells serve.
        std::unique_ptr<PaletteMatcher> large(NewMatcher(palette, UINT64_MAX));
        WarmUp(*large);
        EXPECT_EQ(large->UsesCells(), palette.size() > 16) << name;
        EXPECT_EQ(CompareAll(*large, palette, colours, name + ", large image"), 0);
    }
}

TEST(PaletteMatcher, ImagesOfPaletteColoursAndAFewOthersNeverBuildTheCells) {
    std::mt19937 rng(8);
    std::vector<BgraPixel> palette = Standard(8);
    palette[200] = palette[3];  // a duplicate: the lower index answers
    palette[201] = Rgb(1, 2, 3);
    palette[202] = palette[201];
    palette[202].alpha = 77;
    std::vector<BgraPixel> colours(1 << 16);
    for (BgraPixel& c : colours) {
        c = palette[rng() & 255];
        c.alpha = static_cast<std::uint8_t>(rng());  // alpha is not compared
    }
    std::unique_ptr<PaletteMatcher> matcher(NewMatcher(palette, colours.size()));
    EXPECT_EQ(CompareAll(*matcher, palette, colours, "palette colours"), 0);
    EXPECT_FALSE(matcher->UsesCells());
    EXPECT_EQ(matcher->IndexOf(palette[200]), 3);
    EXPECT_EQ(matcher->IndexOf(palette[202]), 201);
    // A few colours outside the palette, many times over (as the white of
    // missing rows with a palette without white): answered from the cache.
    for (std::size_t i = 0; i < colours.size(); ++i) {
        if (i % 3 == 0) colours[i] = Rgb(250, 251, static_cast<int>(i / 3 % 4));
    }
    std::unique_ptr<PaletteMatcher> few(NewMatcher(palette, colours.size()));
    EXPECT_EQ(CompareAll(*few, palette, colours, "a few other colours"), 0);
    EXPECT_FALSE(few->UsesCells());
}

TEST(PaletteMatcher, ThreadsSharingOneMatcherGetExactAnswersWhileTheCellsAreBuilt) {
    const std::vector<BgraPixel> palette = TiedPalettes()[2 * 4 + 0];  // 256 entries, repeated
    std::vector<BgraPixel> random(256);
    std::mt19937 rng(21);
    for (BgraPixel& c : random) c = Rgb(rng() & 255, rng() & 255, rng() & 255);
    for (const std::vector<BgraPixel>* p :
         {&palette, static_cast<const std::vector<BgraPixel>*>(&random)}) {
        std::unique_ptr<PaletteMatcher> matcher(NewMatcher(*p, 6 * 40000));
        std::vector<int> wrong(6, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 own(static_cast<unsigned>(t));
                std::vector<BgraPixel> colours(40000);
                for (BgraPixel& c : colours) c = Rgb(own() & 255, own() & 255, own() & 255);
                std::uint8_t out[kRun];
                for (std::size_t at = 0; at + kRun <= colours.size(); at += kRun) {
                    matcher->IndexOfRun(colours.data() + at, kRun, out);
                    for (int i = 0; i < kRun; ++i) {
                        wrong[t] += out[i] != LinearNearest(*p, colours[at + i]);
                    }
                }
            });
        }
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < 6; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
        EXPECT_TRUE(matcher->UsesCells());
    }
}

}  // namespace
}  // namespace vizir

// Nearest-colour matching: the plain linear search against the cell-based
// matcher, on photo-like colours and on colours that are palette entries.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/micro/micro_images.h"
#include "image/palette_cells.h"
#include "image/palette_matcher.h"

namespace vizir::micro {
namespace {

constexpr std::int32_t kSide = 512;

// Copies the whole grid as one range from column 0, which relies on the columns lying back to back
// in memory. The colours come out column by column, 512 x 512 = 262144 of them.
std::vector<BgraPixel> PhotoColours() {
    BmpImage image;
    image.Resize(kSide, kSide);
    PaintPhotoLike(image);
    return std::vector<BgraPixel>(image.Column(0), image.Column(0) + kSide * kSide);
}

// The argument is the bit depth of the palette. Image and colours are prepared before the timed
// loop, so only the lookups count.
void BM_LinearSearch(benchmark::State& state) {
    BmpImage image;
    image.ChangeBitDepth(static_cast<std::int32_t>(state.range(0)));
    const std::vector<BgraPixel> colours = PhotoColours();
    for (auto _ : state) {
        unsigned sum = 0;
        for (BgraPixel p : colours) sum += image.NearestPaletteIndex(p);
        // The sum uses the result of each lookup, so the compiler cannot drop the loop; being
        // unsigned, it may wrap harmlessly.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(colours.size()));
}

void BM_Matcher(benchmark::State& state) {
    BmpImage image;
    image.ChangeBitDepth(static_cast<std::int32_t>(state.range(0)));
    const std::vector<BgraPixel> colours = PhotoColours();
    for (auto _ : state) {
        // A fresh matcher per pass, as every save builds its own.
        PaletteMatcher matcher(image.Palette(), image.PaletteSize());
        unsigned sum = 0;
        for (BgraPixel p : colours) sum += matcher.IndexOf(p);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(colours.size()));
}

// Calls the cell search directly, without PaletteMatcher around it, so the gap to BM_Matcher shows
// what the matcher adds or saves. The cells are rebuilt in each pass, so their construction is
// part of the time.
void BM_CellSearch(benchmark::State& state) {
    BmpImage image;
    image.ChangeBitDepth(static_cast<std::int32_t>(state.range(0)));
    const std::vector<BgraPixel> colours = PhotoColours();
    for (auto _ : state) {
        const PaletteCells cells(image.Palette(), image.PaletteSize());
        unsigned sum = 0;
        for (BgraPixel p : colours) sum += cells.Nearest(p);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(colours.size()));
}

void BM_MatcherPaletteColours(benchmark::State& state) {
    BmpImage image;
    image.ChangeBitDepth(8);
    std::vector<BgraPixel> colours(kSide * kSide);
    // 7919 is odd and shares no factor with 256, so each run of 256 pixels visits every palette
    // index once, in scattered order: 0, 239, 222, 205 and so on. The modulus needs the 256
    // entries of depth 8, hence no depth argument.
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = image.Palette()[(i * 7919) % 256];
    for (auto _ : state) {
        PaletteMatcher matcher(image.Palette(), image.PaletteSize());
        unsigned sum = 0;
        for (BgraPixel p : colours) sum += matcher.IndexOf(p);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(colours.size()));
}

BENCHMARK(BM_LinearSearch)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matcher)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CellSearch)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatcherPaletteColours)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vizir::micro

// Loading and saving per bit depth, from and to a memory-backed file: the
// time is dominated by the row coders (indices to colours, colours to nearest
// palette indices, the 16-bit bit fields, the transposition into columns).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/micro/micro_images.h"

namespace vizir::micro {
namespace {

constexpr std::int32_t kSide = 2048;

// A saved photo-like image of the given depth, written once per depth.
const std::string& SampleFile(std::int32_t depth) {
    static std::string paths[33];
    std::string& path = paths[depth];
    if (path.empty()) {
        BmpImage image;
        image.Resize(kSide, kSide);
        PaintPhotoLike(image);
        image.ChangeBitDepth(depth);
        path = ScratchPath("sample-" + std::to_string(depth) + ".bmp");
        image.SaveFile(path.c_str());
    }
    return path;
}

void BM_Load(benchmark::State& state) {
    const auto depth = static_cast<std::int32_t>(state.range(0));
    const std::string& path = SampleFile(depth);
    for (auto _ : state) {
        BmpImage image;
        benchmark::DoNotOptimize(image.LoadFile(path.c_str()));
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_Save(benchmark::State& state) {
    const auto depth = static_cast<std::int32_t>(state.range(0));
    BmpImage image;
    image.LoadFile(SampleFile(depth).c_str());
    // Loaded indexed images hold palette colours only; scale a band so that
    // the matcher also meets colours that are not in the palette.
    if (depth <= 8) {
        for (std::int32_t x = 0; x < kSide; ++x) {
            for (std::int32_t y = kSide / 4; y < kSide / 2; ++y) {
                BgraPixel& p = image.Column(x)[y];
                p.red = static_cast<std::uint8_t>(p.red * 3 / 4);
                p.blue = static_cast<std::uint8_t>(p.blue * 3 / 4 + 17);
            }
        }
    }
    const std::string out = ScratchPath("save-" + std::to_string(depth) + ".bmp");
    for (auto _ : state) benchmark::DoNotOptimize(image.SaveFile(out.c_str()));
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(BM_Load)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace vizir::micro

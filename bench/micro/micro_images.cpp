/*
 * Paints a repeatable synthetic picture and hands out scratch file paths for the benchmarks. Each
 * pixel mixes slow waves, a finer texture and noise from a fixed seed, clamped to bytes; each path
 * is remembered in a function-local static whose destructor deletes the files at exit.
 */
#include "bench/micro/micro_images.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace vizir::micro {
namespace {

// Clamps before the cast, since converting a double outside the byte range is undefined; fractions
// are cut off.
std::uint8_t ToByte(double value) {
    if (value < 0) return 0;
    if (value > 255) return 255;
    return static_cast<std::uint8_t>(value);
}

struct ScratchFiles {
    std::vector<std::string> paths;
    ~ScratchFiles() {
        for (const std::string& path : paths) std::remove(path.c_str());
    }
};

}  // namespace

void PaintPhotoLike(BmpImage& image) {
    const double w = image.Width();
    const double h = image.Height();
    std::uint32_t noise = 12345;
    for (std::int32_t x = 0; x < image.Width(); ++x) {
        BgraPixel* column = image.Column(x);
        const double u = x / w;
        for (std::int32_t y = 0; y < image.Height(); ++y) {
            const double v = y / h;
            noise = noise * 1664525u + 1013904223u;
            // The top five bits give 0..31, so the noise runs from -16 to 15.
            const double n = static_cast<double>(noise >> 27) - 16.0;
            const double texture = 14 * std::sin(x * 0.11) * std::sin(y * 0.07 + 3 * u);
            column[y].red = ToByte(110 + 70 * std::sin(6.283 * (1.3 * u + 0.4 * v)) + texture + n);
            column[y].green = ToByte(120 + 80 * std::cos(6.283 * (0.7 * u - 1.1 * v)) + n);
            column[y].blue = ToByte(150 * (1 - v) + 60 * u - texture + n);
            column[y].alpha = static_cast<std::uint8_t>(x ^ y);
        }
    }
}

std::string ScratchPath(const std::string& name) {
    static ScratchFiles files;
    std::filesystem::path folder = "/dev/shm";
    std::error_code error;
    // With an error code, a missing folder gives false instead of an exception.
    if (!std::filesystem::is_directory(folder, error))
        folder = std::filesystem::temp_directory_path();
    std::string path = (folder / ("vizir-micro-" + name)).string();
    files.paths.push_back(path);
    return path;
}

}  // namespace vizir::micro

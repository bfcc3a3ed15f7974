// Pieces the fuzz targets share: a scratch file per process for the bytes under
// test, invariant checks that stop the run with a message, and the checks of a
// load against the reference decoder of the test support library and of a
// save and load again.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmpfile/codec_result.h"
#include "image/bmp_image.h"
#include "tests/support/byte_fields.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/scratch_files.h"

namespace vizir::fuzz {

using testing::ReferenceImage;
using testing::ReferenceLoad;
using testing::StandardPaletteOf;
using testing::U16;
using testing::U32;

// Stops the run: libFuzzer records the input that got here as a crash.
[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}
// The brightness rule, operation by operation in single precision: the targets'
// own statement of it, to check the library's against.
inline float ReferenceFactor(std::int32_t percent) {
    if (percent == 100) return 1.0f;
    if (percent > 100) {
        const float above = static_cast<float>(percent) - 100.0f;
        const float scaled = above * 0.01f;
        return scaled + 1.0f;
    }
    return static_cast<float>(percent) * 0.01f;
}
inline std::uint8_t ReferenceScale(std::uint8_t channel, float factor) {
    const float v = static_cast<float>(channel) * factor;
    if (v < 0.0f) return 0;
    if (v > 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::vizir::fuzz::Fail(__FILE__, __LINE__, #condition))

// Sizes above this are not decoded by the targets: a run must stay fast, and the
// pixel limit itself is covered by the tests.
inline constexpr std::uint64_t kFuzzMaxPixels = std::uint64_t{1} << 16;

// Files in /dev/shm (memory) when it exists, named after the process so that
// parallel fuzzing jobs do not share them.
inline std::string ScratchPath(const char* role) {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/vizir-fuzz-" + std::to_string(getpid()) + "-" + role + ".bmp";
}

inline void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

// The whole file, read in one call: a missing file reads as no bytes.
inline std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<std::size_t>(size));
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        }
    }
    std::fclose(f);
    return bytes;
}

inline std::uint32_t Key(BgraPixel p) {
    return std::uint32_t{p.alpha} << 24 | std::uint32_t{p.red} << 16 | std::uint32_t{p.green} << 8 |
           p.blue;
}

// Width x height claimed by a file's header, 0 when it is shorter than that or a
// side is not positive.
inline std::uint64_t ClaimedPixels(const std::uint8_t* data, std::size_t size) {
    if (size < 26) return 0;
    const auto width = static_cast<std::int32_t>(U32(data + 18));
    const auto height = static_cast<std::int32_t>(U32(data + 22));
    if (width <= 0 || height <= 0) return 0;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// Whether two images of the same size hold the same pixels, alpha included.
bool SamePixels(const BmpImage& a, const BmpImage& b);

// Checks that `image` after `result` is what `reference` says, `before` being
// the image's state before the load (kept by a refused signature).
void CheckAgainstReference(const BmpImage& image, const LoadResult& result,
                           const ReferenceImage& reference, const BmpImage& before);

// What saving and loading again must give for one pixel of an image of `depth`
// bits whose palette is `image`'s: the same pixel at 32 bits, alpha 0 at 24, each
// channel rounded down to a multiple of 8 at 16, and the palette entry nearest to
// the pixel at 1, 4 and 8.
BgraPixel AfterRoundTrip(const BmpImage& image, BgraPixel pixel);

// Checks `again`, loaded (with outcome `loaded`) from what saving `image` wrote:
// size, depth, palette, resolution and every pixel against AfterRoundTrip.
void CheckReloaded(const BmpImage& image, const LoadResult& loaded, const BmpImage& again);

}  // namespace vizir::fuzz

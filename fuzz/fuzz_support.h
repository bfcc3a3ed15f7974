// Pieces the fuzz targets share: a scratch file per process for the bytes under
// test, invariant checks that stop the run with a message, and a reference
// loader written straight from the file format's rules, byte by byte, against
// which the tiled loader of the library is compared.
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

namespace vizir::fuzz {

// Stops the run: libFuzzer records the input that got here as a crash.
[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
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

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    std::uint8_t piece[65536];
    std::size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, f)) > 0)
        bytes.insert(bytes.end(), piece, piece + got);
    std::fclose(f);
    return bytes;
}

inline std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline bool SamePixel(BgraPixel a, BgraPixel b) {
    return a.blue == b.blue && a.green == b.green && a.red == b.red && a.alpha == b.alpha;
}
inline bool SameRgb(BgraPixel a, BgraPixel b) {
    return a.blue == b.blue && a.green == b.green && a.red == b.red;
}
inline constexpr BgraPixel kWhite{255, 255, 255, 0};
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

// The image as the format's rules say a load must leave it, computed from the
// bytes with a position and an end-of-file flag that behave like a buffered
// file: a read that finds fewer bytes than asked sets the flag, and a field read
// once the flag is set reads nothing.
struct ReferenceImage {
    LoadError error = LoadError::None;
    bool resolutionRead = false;
    std::int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    std::int32_t depth = 0, width = 0, height = 0;
    std::vector<BgraPixel> palette;
    std::vector<BgraPixel> pixels;  // column-major, like the image
    std::int32_t missingRows = 0;

    BgraPixel At(std::int32_t x, std::int32_t y) const {
        return pixels[static_cast<std::size_t>(x) * static_cast<std::size_t>(height) +
                      static_cast<std::size_t>(y)];
    }
};

class ByteStream {
  public:
    ByteStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // A plain read of up to `count` bytes.
    std::size_t Read(std::uint8_t* out, std::size_t count) {
        std::size_t got = 0;
        if (position_ < size_) got = std::min<std::uint64_t>(count, size_ - position_);
        if (got) std::memcpy(out, data_ + position_, got);
        position_ += got;
        if (got < count) end_ = true;
        return got;
    }
    // A field read: nothing once the end was met; stored only when whole.
    bool ReadField(std::uint8_t* out, std::size_t count) {
        if (end_) return false;
        std::uint8_t piece[8];
        if (Read(piece, count) < count) return false;
        std::memcpy(out, piece, count);
        return true;
    }
    template <typename T>
    bool Field(T& value) {
        std::uint8_t bytes[sizeof(T)];
        if (!ReadField(bytes, sizeof(T))) return false;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
        value = static_cast<T>(v);
        return true;
    }
    // Skipping the gap: nothing once the end was met; past the end is allowed.
    void Skip(std::int64_t count) {
        if (count > 0 && !end_) position_ += static_cast<std::uint64_t>(count);
    }

  private:
    const std::uint8_t* data_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    bool end_ = false;
};

std::vector<BgraPixel> StandardPaletteOf(std::int32_t depth);
ReferenceImage ReferenceLoad(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels);

// Checks that `image` after `result` is what `reference` says, `before` being
// the image's state before the load (kept by a refused signature).
void CheckAgainstReference(const BmpImage& image, const LoadResult& result,
                           const ReferenceImage& reference, const BmpImage& before);

// What saving and loading again must give for one pixel of an image of `depth`
// bits whose palette is `image`'s: the same pixel at 32 bits, alpha 0 at 24, each
// channel rounded down to a multiple of 8 at 16, and the palette entry nearest to
// the pixel at 1, 4 and 8.
BgraPixel AfterRoundTrip(const BmpImage& image, BgraPixel pixel);

// Saves `image` to `path`, loads it back and checks size, depth, palette,
// resolution and every pixel against AfterRoundTrip.
void CheckRoundTrip(BmpImage& image, const std::string& path);

}  // namespace vizir::fuzz

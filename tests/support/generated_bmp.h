// Generated BMP files for comparing a fast path with the plain one over many
// images: a seeded source of photo-like bytes, and a file of a 40-byte header,
// a colour table (or masks), a gap and rows drawn from that source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vizir::testing {

class GeneratedBytes {
  public:
    explicit GeneratedBytes(std::uint32_t seed) : rng_(seed) {}

    // A whole number from low to high, both included.
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    // Photo-like runs of near values with jumps, so that colours repeat and
    // change.
    std::uint8_t Byte();
    // Where to cut a file of `size` bytes: at its end (3 times in 5), inside
    // the first 70 bytes (headers, table, gap) or anywhere (also inside the
    // rows, mid-word at 16 bits).
    std::size_t Cut(std::size_t size);

  private:
    std::mt19937 rng_;
    std::uint8_t last_ = 128;
};

struct GeneratedLayout {
    int depth;
    std::uint32_t compression;
    std::int32_t width;
    std::int32_t height;
    int gap;       // bytes between the table and the pixel data
    bool garbage;  // nonzero fill bytes and unused low bits in the rows
};

// The file: the headers (a random resolution, 0 now and then), `table` as it
// is, `layout.gap` bytes and every row, bottom-up, from `source`.
std::vector<std::uint8_t> GeneratedBmp(const GeneratedLayout& layout,
                                       const std::vector<std::uint8_t>& table,
                                       GeneratedBytes& source);

// A file of the depth drawn from `seed`: a random colour table at 1, 4 and 8
// bits (none above), a gap of 0 to 3 bytes, garbage in the fill bytes or not.
std::vector<std::uint8_t> GeneratedFileOfDepth(int depth, std::int32_t width, std::int32_t height,
                                               std::uint32_t seed, bool garbage);

}  // namespace vizir::testing

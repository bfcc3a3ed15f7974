// Highlight cases run against the built module through its one export, on every platform the
// module is built for. The inputs are BMP files generated here byte by byte from a fixed seed;
// each case carries the FNV-1a digest and the size of the file the module writes for it. The
// digests were taken from the x86-64 Linux build, so a platform that passes writes the very
// same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/byte_fields.h"

namespace vizir::exportcases {

inline std::uint64_t Fnv1a64(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Deterministic byte source (a 32-bit linear congruential generator, upper bits).
class ByteSource {
  public:
    explicit ByteSource(std::uint32_t seed) : state_(seed) {}
    std::uint8_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(state_ >> 24);
    }

  private:
    std::uint32_t state_;
};

using testing::Put16;
using testing::Put32;

enum class Pixels { Random, ChannelRamp };

struct InputImage {
    int depth;
    std::uint32_t compression;  // 3 only at 16 bits: 5-6-5 bit fields
    int width;
    int height;
    std::uint32_t seed;
    Pixels pixels = Pixels::Random;
};

// A bottom-up BMP file with a 40-byte info header, a full colour table at 1, 4 and 8 bits and
// the three masks when bit fields are used. Random pixels fill every stored byte, row padding
// included; the channel ramp (24 bits only) stores 0, 1, 2, ... in consecutive bytes.
inline std::vector<std::uint8_t> MakeBmp(const InputImage& image) {
    ByteSource source(image.seed);
    const std::uint32_t paletteEntries = image.depth <= 8 ? (1u << image.depth) : 0u;
    const std::uint32_t maskBytes = image.compression == 3 ? 12u : 0u;
    const std::uint32_t stride =
        ((static_cast<std::uint32_t>(image.width) * image.depth + 31u) / 32u) * 4u;
    const std::uint32_t imageBytes = stride * static_cast<std::uint32_t>(image.height);
    const std::uint32_t offBits = 14u + 40u + paletteEntries * 4u + maskBytes;

    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, offBits + imageBytes);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, offBits);

    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(image.width));
    Put32(out, static_cast<std::uint32_t>(image.height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(image.depth));
    Put32(out, image.compression);
    Put32(out, imageBytes);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);

    for (std::uint32_t i = 0; i < paletteEntries; ++i) {
        out.push_back(source.Next());
        out.push_back(source.Next());
        out.push_back(source.Next());
        out.push_back(0);
    }
    if (maskBytes != 0) {
        Put32(out, 0xF800);
        Put32(out, 0x07E0);
        Put32(out, 0x001F);
    }
    for (std::uint32_t i = 0; i < imageBytes; ++i) {
        out.push_back(image.pixels == Pixels::ChannelRamp ? static_cast<std::uint8_t>(i)
                                                          : source.Next());
    }
    return out;
}

struct Call {
    int x;
    int y;
    int xSpan;
    int ySpan;
    int percent;
};

struct ExportCase {
    const char* name;
    std::u16string fileStem;  // input file stem; the output adds "-out"
    InputImage input;
    Call call;
    std::int32_t expectedResult;
    std::uint64_t expectedDigest;  // of the written file
    std::size_t expectedSize;
};

// The 24-bit ramp holds every channel value 0..255 in each of blue, green and red, so one call
// per percentage checks the scale factor and the clamping on every value a channel can take.
// At 119 % and 160 % a factor built with a fused multiply-add changes some of those values.
inline std::vector<ExportCase> Cases() {
    const InputImage ramp{24, 0, 256, 3, 1, Pixels::ChannelRamp};
    // clang-format off
    return {
        {"1-bit", u"one-bit", {1, 0, 13, 7, 11}, {2, 1, 5, 3, 180},
         999, 0x065603eb484c7e65ull, 90},
        {"4-bit", u"four-bit", {4, 0, 9, 6, 12}, {-2, -1, 4, 9, 60},
         999, 0x6741149426656642ull, 166},
        {"8-bit, non-ASCII path", u"acht-bit-\u00e9t\u00e9", {8, 0, 17, 11, 13}, {3, 2, 20, 5, 137},
         999, 0x9005d0d7f2222013ull, 1298},
        {"16-bit 5-5-5", u"sixteen-555", {16, 0, 10, 5, 14}, {0, 0, 9, 4, 99},
         999, 0x0779df770c0cab3eull, 166},
        {"16-bit 5-6-5", u"sixteen-565", {16, 3, 11, 6, 15}, {5, 3, 10, 10, 107},
         999, 0x8ebe637f524cf1a2ull, 210},
        {"24-bit", u"twenty-four", {24, 0, 11, 9, 16}, {1, 1, 7, 6, 80},
         999, 0xfa05e7ae3dc8eb7bull, 378},
        {"32-bit keeps alpha", u"thirty-two", {32, 0, 7, 8, 17}, {0, 2, 6, 3, 255},
         999, 0xba30f7318f150792ull, 278},
        {"24-bit ramp at 0%", u"ramp-0", ramp, {0, 0, 255, 2, 0},
         999, 0xbcbe49faa4d718b5ull, 2358},
        {"24-bit ramp at -3%", u"ramp-minus-3", ramp, {0, 0, 255, 2, -3},
         999, 0xbcbe49faa4d718b5ull, 2358},
        {"24-bit ramp at 10%", u"ramp-10", ramp, {0, 0, 255, 2, 10},
         999, 0x07469479865491a6ull, 2358},
        {"24-bit ramp at 50%", u"ramp-50", ramp, {0, 0, 255, 2, 50},
         999, 0xc3ecdf8fbcaac9b5ull, 2358},
        {"24-bit ramp at 80%", u"ramp-80", ramp, {0, 0, 255, 2, 80},
         999, 0xf900f1148a9deb7eull, 2358},
        {"24-bit ramp at 99%", u"ramp-99", ramp, {0, 0, 255, 2, 99},
         999, 0x0928105b199a0de6ull, 2358},
        {"24-bit ramp at 101%", u"ramp-101", ramp, {0, 0, 255, 2, 101},
         999, 0x634672f2cd9d67a4ull, 2358},
        {"24-bit ramp at 107%", u"ramp-107", ramp, {0, 0, 255, 2, 107},
         999, 0x539abd69303676ddull, 2358},
        {"24-bit ramp at 119%", u"ramp-119", ramp, {0, 0, 255, 2, 119},
         999, 0x87a72c139335331cull, 2358},
        {"24-bit ramp at 133%", u"ramp-133", ramp, {0, 0, 255, 2, 133},
         999, 0x6e5a813473fb5754ull, 2358},
        {"24-bit ramp at 160%", u"ramp-160", ramp, {0, 0, 255, 2, 160},
         999, 0x6f64180c89d1d18aull, 2358},
        {"24-bit ramp at 199%", u"ramp-199", ramp, {0, 0, 255, 2, 199},
         999, 0xac43f21a78be6eeaull, 2358},
        {"24-bit ramp at 255%", u"ramp-255", ramp, {0, 0, 255, 2, 255},
         999, 0xcf28fb413ebfbc16ull, 2358},
        {"24-bit ramp at 1000%", u"ramp-1000", ramp, {0, 0, 255, 2, 1000},
         999, 0x4f42e66a7c56ff89ull, 2358},
    };
    // clang-format on
}

}  // namespace vizir::exportcases

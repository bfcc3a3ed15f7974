// The colour bytes of 24- and 32-bit rows mapped through a table of 256
// values: every byte of a run of 24-bit pixels, or the first three bytes of
// each 32-bit pixel (the fourth, alpha or unused, is kept as it is).
//
// A table made by scaling, table[c] = float(c) * factor in single precision,
// clamped to 0..255 and truncated toward zero, is computed sixteen bytes at a
// time in the processor's vector registers (SSE2 on x86, AVX2 where the
// processor has it outside Windows, NEON on 64-bit ARM)
// with those same single-precision operations, no fused multiply-add. Whether
// that gives the table's bytes is checked once, on all 256 values, when the
// map is made; where it does not, or without a factor, or on other
// processors, the bytes go through the table. Either way every byte comes out
// as table[byte]. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vizir {

class ChannelMap {
  public:
    // `table` must outlive the map. `factor`, when given, is the factor the
    // table was made with, as above.
    ChannelMap(const std::uint8_t table[256], std::optional<float> factor);

    // bytes[i] = table[bytes[i]] for i < count.
    void Bytes(std::uint8_t* bytes, std::size_t count) const;
    // The same on the first three bytes of each of `count` pixels of four
    // bytes; the fourth byte of each is left as it is.
    void Quads(std::uint8_t* pixels, std::size_t count) const;

    // Whether the bytes go through the vector registers.
    bool Vector() const { return bytes_ != nullptr; }
    // Whether this build has a vector kernel on this processor.
    static bool HasVectorKernel();

    // A vector kernel: maps a leading part of `count` bytes or pixels and
    // returns how many it mapped.
    using Kernel = std::size_t (*)(std::uint8_t* data, std::size_t count, float factor);

  private:
    const std::uint8_t* table_;
    float factor_ = 0.0f;
    Kernel bytes_ = nullptr;  // with quads_, when they give the table
    Kernel quads_ = nullptr;
};

}  // namespace vizir

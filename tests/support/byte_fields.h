// Little-endian fields on byte vectors: writers that append a 16-bit or 32-bit
// value, and readers at an offset or at a pointer. Header-only, so that test
// programs that do not link the support library can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vizir::testing {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void Put32(Bytes& bytes, std::uint32_t value) {
    Put16(bytes, value & 0xFFFFu);
    Put16(bytes, value >> 16);
}

inline std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Bounds-checked: reading past the end throws std::out_of_range.
inline std::uint16_t U16At(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

inline std::uint32_t U32At(const Bytes& bytes, std::size_t offset) {
    return std::uint32_t{U16At(bytes, offset)} | std::uint32_t{U16At(bytes, offset + 2)} << 16;
}

}  // namespace vizir::testing

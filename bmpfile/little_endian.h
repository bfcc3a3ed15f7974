// Loading and storing the little-endian 16- and 32-bit values of a BMP file
// at any byte address, whatever the host's byte order. On little-endian hosts
// each is a plain (unaligned) load or store; on big-endian hosts the bytes are
// reversed on the way.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vizir {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the host must be little-endian or big-endian");

namespace little_endian_detail {

constexpr std::uint16_t Reversed(std::uint16_t v) {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

constexpr std::uint32_t Reversed(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

template <typename U>
constexpr U FromLittle(U v) {
    if constexpr (std::endian::native == std::endian::little) {
        return v;
    } else {
        return Reversed(v);
    }
}

}  // namespace little_endian_detail

inline std::uint16_t LoadLE16(const void* at) {
    std::uint16_t v;
    std::memcpy(&v, at, sizeof v);
    return little_endian_detail::FromLittle(v);
}

inline std::uint32_t LoadLE32(const void* at) {
    std::uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return little_endian_detail::FromLittle(v);
}

inline void StoreLE16(void* at, std::uint16_t value) {
    const std::uint16_t v = little_endian_detail::FromLittle(value);
    std::memcpy(at, &v, sizeof v);
}

inline void StoreLE32(void* at, std::uint32_t value) {
    const std::uint32_t v = little_endian_detail::FromLittle(value);
    std::memcpy(at, &v, sizeof v);
}

// A header field of any 16- or 32-bit integer type, signed ones in two's
// complement: read from and written to its little-endian bytes.
template <typename T>
T LoadLE(const void* at) {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4));
    if constexpr (sizeof(T) == 2) {
        return static_cast<T>(LoadLE16(at));
    } else {
        return static_cast<T>(LoadLE32(at));
    }
}

template <typename T>
void StoreLE(void* at, T value) {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4));
    if constexpr (sizeof(T) == 2) {
        StoreLE16(at, static_cast<std::uint16_t>(value));
    } else {
        StoreLE32(at, static_cast<std::uint32_t>(value));
    }
}

}  // namespace vizir

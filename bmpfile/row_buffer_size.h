#pragma once

#include <cstdint>

namespace vizir {

// Length in bytes of one stored row of `width` pixels at `bitDepth` bits
// (every depth but 16): width x bitDepth bits rounded up to whole bytes, then
// up to a multiple of 4, because every row of a BMP file starts on a 4-byte
// boundary. 4 for 1 to 32 one-bit pixels, 12 for three 24-bit pixels.
// Returns -1 when width x bitDepth does not fit in 32 bits.
std::int32_t RowBufferSize(std::int32_t width, std::int32_t bitDepth);

// The length of one stored row of `width` pixels at `depth` bits in 64 bits, for every width
// and depth a header can give: width x depth bits rounded up to a multiple of 32 bits. At
// every depth but 16 it is what RowBufferSize gives where that fits in 32 bits; at 16 it is
// BitfieldRowSize. What decides sizes before the checks (batch budgets, refusals of rows
// too long) uses it.
constexpr std::uint64_t StoredRowLength(std::uint64_t width, std::uint64_t depth) {
    return (width * depth + 31) / 32 * 4;
}

// Length of one stored 16-bit row: 2 bytes a pixel and 0 or 2 fill bytes.
// -1 when it does not fit in 32 bits.
std::int32_t BitfieldRowSize(std::int32_t width);

}  // namespace vizir

// The encoder of RLE8 and RLE4 rows, for saves with run-length coding.
#pragma once

#include <cstdint>
#include <vector>

namespace vizir {

// Appends to `out` the codes of one row of `width` palette indices (below 16 when `four`,
// for RLE4; RLE8 otherwise): encoded runs of 2 to 255 equal indices, and absolute runs of 3 to
// 255 indices for stretches without repeats, each padded to a 16-bit boundary (at RLE4 kept to
// an even count of indices, whole bytes); a shorter stretch goes as runs of one. The row ends
// with no end-of-line or end-of-bitmap marker: the caller appends it. A row of width 0 adds
// nothing.
void EncodeRleRow(const std::uint8_t* index, std::int32_t width, bool four,
                  std::vector<std::uint8_t>& out);

}  // namespace vizir

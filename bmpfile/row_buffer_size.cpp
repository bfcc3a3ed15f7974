/*
 * Row lengths are worked out in 64 bits and narrowed only once they are known to fit.
 */
#include "bmpfile/row_buffer_size.h"

#include <limits>

namespace vizir {

std::int32_t RowBufferSize(std::int32_t width, std::int32_t bitDepth) {
    const std::int64_t bits = static_cast<std::int64_t>(width) * bitDepth;
    if (bits > std::numeric_limits<std::int32_t>::max() ||
        bits < std::numeric_limits<std::int32_t>::min()) {
        return -1;
    }
    // The cast truncates, so the loops round up: 3 one-bit pixels give 0.375, cut to 0, then 1,
    // then 4.
    auto bytes = static_cast<std::int64_t>(static_cast<double>(bits) * 0.125);
    while (8 * bytes < bits) ++bytes;
    while (bytes % 4 != 0) ++bytes;
    return static_cast<std::int32_t>(bytes);
}

std::int32_t BitfieldRowSize(std::int32_t width) {
    const std::int64_t data = 2 * static_cast<std::int64_t>(width);
    // The outer % 4 turns a fill of 4 into 0 when the data already ends on a boundary.
    const std::int64_t total = data + (4 - data % 4) % 4;
    // Tested after padding: width 1073741823 has 2147483646 data bytes, which fit, but 2147483648
    // with fill, which do not.
    if (total > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(total);
}

}  // namespace vizir

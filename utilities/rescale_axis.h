// Where the new columns and rows of a bilinear rescale come from: for each
// position along an axis, the two old neighbours and the fraction between
// them. The rescale into a new grid and the rescale written straight into a
// file share it, so their pixels are the same. Not installed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vizir {

// Source position of a destination column or row: the lower neighbour, the
// upper neighbour (clamped into the source, as a clamped pixel read would
// be) and the fraction.
struct RescaleMapping {
    double fraction;
    std::int32_t low;
    std::int32_t high;
};

// Position k of an axis of newSize entries over one of oldSize entries, for
// 0 <= k < newSize - 1 (the last row and column have formulas of their own).
struct RescaleAxis {
    double oldSpan;
    double newSpan;
    std::int32_t lastIndex;

    RescaleAxis(std::int32_t oldSize, std::int32_t newSize)
        : oldSpan(static_cast<double>(oldSize) - 1.0),
          newSpan(static_cast<double>(newSize) - 1.0),
          lastIndex(oldSize - 1) {}

    RescaleMapping operator()(std::int32_t k) const {
        const double position = (static_cast<double>(k) * oldSpan) / newSpan;
        const std::int32_t low = static_cast<std::int32_t>(std::floor(position));
        return RescaleMapping{position - static_cast<double>(low), std::clamp(low, 0, lastIndex),
                              std::clamp(low + 1, 0, lastIndex)};
    }

    // Positions first..first+count-1 into the three arrays.
    void Fill(std::int32_t first, std::int32_t count, double* fraction, std::int32_t* low,
              std::int32_t* high) const {
        for (std::int32_t k = 0; k < count; ++k) {
            const RescaleMapping m = (*this)(first + k);
            fraction[k] = m.fraction;
            low[k] = m.low;
            high[k] = m.high;
        }
    }
};

}  // namespace vizir

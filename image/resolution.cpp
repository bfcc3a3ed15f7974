// Resolution in dots per inch over the pixels-per-metre fields, and copy
// construction, whose resolution travels through whole dots per inch.
#include <algorithm>
#include <cmath>
#include <limits>

#include "image/bmp_image.h"

namespace vizir {
namespace {

constexpr double kPelsPerMeterPerDpi = 39.37007874015748;  // 1 / 0.0254
constexpr double kDpiPerPelsPerMeter = 0.0254;

// Truncates toward zero, saturating where the value leaves the 32-bit range.
std::int32_t TruncateToInt32(double value) {
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace

void BmpImage::SetDpi(std::int32_t horizontalDpi, std::int32_t verticalDpi) {
    xPelsPerMeter_ = TruncateToInt32(static_cast<double>(horizontalDpi) * kPelsPerMeterPerDpi);
    yPelsPerMeter_ = TruncateToInt32(static_cast<double>(verticalDpi) * kPelsPerMeterPerDpi);
}

std::int32_t BmpImage::HorizontalDpi() {
    if (xPelsPerMeter_ == 0) xPelsPerMeter_ = DefaultPelsPerMeter;
    return static_cast<std::int32_t>(static_cast<double>(xPelsPerMeter_) * kDpiPerPelsPerMeter);
}

std::int32_t BmpImage::VerticalDpi() {
    if (yPelsPerMeter_ == 0) yPelsPerMeter_ = DefaultPelsPerMeter;
    return static_cast<std::int32_t>(static_cast<double>(yPelsPerMeter_) * kDpiPerPelsPerMeter);
}

BmpImage::BmpImage(BmpImage& source) : BmpImage() {
    ChangeBitDepth(source.BitDepth());
    // When the grid cannot be allocated the copy stays 1 x 1, which callers
    // detect by its size.
    const bool sized = AllocateGrid(source.Width(), source.Height());
    const std::int32_t horizontalDpi = source.HorizontalDpi();
    const std::int32_t verticalDpi = source.VerticalDpi();
    SetDpi(horizontalDpi, verticalDpi);
    alphaChannel_ = sized && source.alphaChannel_;
    if (palette_) {
        for (std::int32_t i = 0; i < PaletteSize(); ++i) palette_[i] = source.PaletteEntry(i);
    }
    // Every pixel of the new grid is written here, so the white fill of a
    // resize is skipped.
    if (sized)
        std::copy(source.grid_.get(), source.grid_.get() + ColumnOffset(width_), grid_.get());
}

}  // namespace vizir

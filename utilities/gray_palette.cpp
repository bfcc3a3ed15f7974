/*
 * Overwrites an indexed image's palette with a gray ramp, once its depth is accepted.
 */
#include "utilities/gray_palette.h"

namespace vizir {

bool FillGrayscalePalette(BmpImage& image) {
    const std::int32_t depth = image.BitDepth();
    if (depth != 1 && depth != 4 && depth != 8) return false;
    const std::int32_t entries = image.PaletteSize();
    // 255 / 15 is 17 and 255 / 255 is 1, both exact, so the last entry reaches 255.
    const std::int32_t step = depth == 1 ? 255 : 255 / (entries - 1);
    for (std::int32_t i = 0; i < entries; ++i) {
        const auto level = static_cast<std::uint8_t>(i * step);
        image.SetPaletteEntry(i, BgraPixel{level, level, level, 0});
    }
    return true;
}

}  // namespace vizir

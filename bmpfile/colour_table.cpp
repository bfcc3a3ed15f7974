// The colour table of 1-, 4- and 8-bit files: 4-byte entries (blue, green,
// red, and a fourth byte kept as the entry's alpha) right after the headers.
#include "bmpfile/read_items.h"
#include "image/bmp_image.h"
#include "image/integer_power.h"

namespace vizir {

void BmpImage::ReadColourTable(std::FILE* file, std::uint32_t bfOffBits) {
    // The table fills the room between the headers and the pixel data, up to
    // the depth's full size; biClrUsed is not consulted. The room is computed
    // on 32-bit values like the offsets themselves.
    std::int32_t count = static_cast<std::int32_t>(bfOffBits - 54u) / 4;
    const std::int32_t fullSize = IntegerPower(2, bitDepth_);
    if (count > fullSize) count = fullSize;
    for (std::int32_t j = 0; j < count; ++j) {
        // An entry the file cannot supply keeps its standard colour.
        ReadField(palette_[static_cast<std::size_t>(j)], file);
    }
    for (std::int32_t j = count < 0 ? 0 : count; j < PaletteSize(); ++j) SetPaletteEntry(j, White);
}

void BmpImage::WriteColourTable(std::FILE* file) {
    const std::int32_t n = IntegerPower(2, bitDepth_);
    if (!palette_) {
        // An indexed image without a palette gets the standard one, for good.
        palette_.reset(new BgraPixel[static_cast<std::size_t>(n)]);
        FillStandardPalette();
    }
    std::fwrite(palette_.get(), sizeof(BgraPixel), static_cast<std::size_t>(n), file);
}

}  // namespace vizir

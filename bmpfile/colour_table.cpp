// The colour table of 1-, 4- and 8-bit files: 4-byte entries (blue, green,
// red, and a fourth byte kept as the entry's alpha) right after the headers.
#include "bmpfile/header_rules.h"
#include "image/bmp_image.h"
#include "image/integer_power.h"

namespace vizir {

void BmpImage::ReadColourTable(std::FILE* file, std::uint32_t bfOffBits) {
    ReadColourTableEntries(file, bfOffBits, bitDepth_, palette_.get());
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

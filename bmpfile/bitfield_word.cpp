/*
 * Sets the three channel masks, from the file or from defaults, and derives each shift from its
 * mask so that the two stay in step.
 */
#include "bmpfile/bitfield_word.h"

namespace vizir {

void BitfieldWord::ReadMasks(ByteSource& source) {
    std::uint16_t red = masks_[0];
    std::uint16_t green = masks_[1];
    std::uint16_t blue = masks_[2];
    std::uint16_t unused = 0;
    source.ReadField(red);
    source.ReadField(unused);
    source.ReadField(green);
    source.ReadField(unused);
    source.ReadField(blue);
    source.ReadField(unused);
    SetMasks(red, green, blue);
}

void BitfieldWord::SetMasks(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
    const std::uint16_t masks[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c) {
        masks_[c] = masks[c];
        // For 0x07E0 the loop stops at 6, where the mask becomes 31; a zero mask keeps shift 0.
        int shift = 0;
        while ((masks[c] >> shift) > 31) ++shift;
        shifts_[c] = shift;
    }
}

}  // namespace vizir

// The three bit fields of a 16-bit pixel word. Without masks in the file (biCompression 0)
// they are 5-5-5, red highest.
//
// How a field widens to 8 bits: the masked field is shifted down until it fits in 5 bits and
// multiplied by 8. The low three bits of every channel are therefore 0 and every channel ends
// at most 248; a 6-bit green loses its lowest bit, and a field wider than 6 bits keeps only its
// top 5. Saving always writes 5-6-5 (Pack565, with the mask block Masks565).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bmpfile/byte_source.h"
#include "image/bgra_pixel.h"

namespace vizir {

class BitfieldWord {
  public:
    BitfieldWord() { SetMasks(0x7C00, 0x03E0, 0x001F); }
    BitfieldWord(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
        SetMasks(red, green, blue);
    }

    // Reads the mask block of a bit-field file: red, green and blue, each a 16-bit mask
    // followed by a 16-bit word that is skipped. A mask the file cannot supply keeps its
    // 5-5-5 default.
    void ReadMasks(ByteSource& source);

    BgraPixel Decode(std::uint16_t word) const {
        return BgraPixel{Field(word, 2), Field(word, 1), Field(word, 0), 0};
    }

    // Channel 0 (red), 1 (green) or 2 (blue): its mask, and how far its masked field is
    // shifted down. The shifted field, its level, is 0..31 and the channel 8 x level: a
    // channel depends on its own level only.
    std::uint16_t Mask(int channel) const { return masks_[channel]; }
    int Shift(int channel) const { return shifts_[channel]; }

    // Whether the masks are 5-5-5 or 5-6-5, red highest: the classic layouts, whose widening
    // here stays within 7 of exact rounding. Extended rules widen every other layout exactly,
    // round(v x 255 / (2^n - 1)), and these two as strict rules do.
    bool Classic() const {
        return masks_[2] == 0x001F && ((masks_[0] == 0x7C00 && masks_[1] == 0x03E0) ||
                                       (masks_[0] == 0xF800 && masks_[1] == 0x07E0));
    }

  private:
    void SetMasks(std::uint16_t red, std::uint16_t green, std::uint16_t blue);
    std::uint8_t Field(std::uint16_t word, int channel) const {
        return static_cast<std::uint8_t>(8 * ((word & masks_[channel]) >> shifts_[channel]));
    }

    std::uint16_t masks_[3];  // red, green, blue
    int shifts_[3];
};

// The mask block a save writes after the headers of a 16-bit file: red 0xF800, green 0x07E0
// and blue 0x001F, each a little-endian 32-bit value.
inline constexpr std::uint8_t Masks565[12] = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};

// The 5-6-5 word a save stores for `pixel`: the top 5 bits of red and blue and the top 6 of
// green; alpha is dropped.
inline std::uint16_t Pack565(BgraPixel pixel) {
    return static_cast<std::uint16_t>((pixel.red / 8u) * 2048u + (pixel.green / 4u) * 32u +
                                      pixel.blue / 8u);
}

// The pixel words of a stored 16-bit row that a read of `got` bytes holds in full, when the row
// starts at byte `start` of what was read: at most `width`. Every later word of the file counts
// as unread, so its pixel repeats the last complete word.
inline std::int32_t CompleteWords(std::size_t got, std::int64_t start, std::int32_t width) {
    const std::int64_t available = static_cast<std::int64_t>(got) - start;
    if (available <= 0) return 0;
    return available / 2 >= width ? width : static_cast<std::int32_t>(available / 2);
}

}  // namespace vizir

// The three bit fields of a 16-bit pixel word. Without masks in the file (biCompression 0)
// they are 5-5-5, red highest. A field is shifted down until it fits in 5 bits and multiplied
// by 8, so a 6-bit green loses its lowest bit and every channel ends at most 248.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/bgra_pixel.h"

namespace vizir {

class BitfieldWord {
  public:
    BitfieldWord() { SetMasks(0x7C00, 0x03E0, 0x001F); }

    // Reads the mask block of a bit-field file: red, green and blue, each a 16-bit mask
    // followed by a 16-bit word that is skipped. A mask the file cannot supply keeps its
    // 5-5-5 default.
    void ReadMasks(std::FILE* file);

    BgraPixel Decode(std::uint16_t word) const {
        return BgraPixel{Field(word, 2), Field(word, 1), Field(word, 0), 0};
    }

  private:
    void SetMasks(std::uint16_t red, std::uint16_t green, std::uint16_t blue);
    std::uint8_t Field(std::uint16_t word, int channel) const {
        return static_cast<std::uint8_t>(8 * ((word & masks_[channel]) >> shifts_[channel]));
    }

    std::uint16_t masks_[3];  // red, green, blue
    int shifts_[3];
};

// The pixel words of a stored 16-bit row that a read of `got` bytes holds in full, when the row
// starts at byte `start` of what was read: at most `width`. Every later word of the file counts
// as unread, so its pixel repeats the last complete word.
inline std::int32_t CompleteWords(std::size_t got, std::int64_t start, std::int32_t width) {
    const std::int64_t available = static_cast<std::int64_t>(got) - start;
    if (available <= 0) return 0;
    return available / 2 >= width ? width : static_cast<std::int32_t>(available / 2);
}

}  // namespace vizir

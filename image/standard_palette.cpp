#include "image/standard_palette.h"

namespace vizir {
namespace {

constexpr BgraPixel Rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return BgraPixel{blue, green, red, 0};
}

constexpr BgraPixel kOneBit[2] = {Rgb(0, 0, 0), Rgb(255, 255, 255)};

// The sixteen colours of the classic 4-bit display palette.
constexpr BgraPixel kFourBit[16] = {
    Rgb(0, 0, 0),       Rgb(128, 0, 0),   Rgb(0, 128, 0),   Rgb(128, 128, 0),
    Rgb(0, 0, 128),     Rgb(128, 0, 128), Rgb(0, 128, 128), Rgb(128, 128, 128),
    Rgb(192, 192, 192), Rgb(255, 0, 0),   Rgb(0, 255, 0),   Rgb(255, 255, 0),
    Rgb(0, 0, 255),     Rgb(255, 0, 255), Rgb(0, 255, 255), Rgb(255, 255, 255),
};

// The twenty colours reserved at both ends of the 8-bit table.
constexpr BgraPixel kEightBitLow[10] = {
    Rgb(0, 0, 0),     Rgb(128, 0, 0),   Rgb(0, 128, 0),     Rgb(128, 128, 0),   Rgb(0, 0, 128),
    Rgb(128, 0, 128), Rgb(0, 128, 128), Rgb(192, 192, 192), Rgb(192, 220, 192), Rgb(166, 202, 240),
};
constexpr BgraPixel kEightBitHigh[10] = {
    Rgb(255, 251, 240), Rgb(160, 160, 164), Rgb(128, 128, 128), Rgb(255, 0, 0),
    Rgb(0, 255, 0),     Rgb(255, 255, 0),   Rgb(0, 0, 255),     Rgb(255, 0, 255),
    Rgb(0, 255, 255),   Rgb(255, 255, 255),
};

}  // namespace

bool WriteStandardPalette(std::int32_t bitDepth, BgraPixel* entries) {
    switch (bitDepth) {
        case 1:
            for (int i = 0; i < 2; ++i) entries[i] = kOneBit[i];
            return true;
        case 4:
            for (int i = 0; i < 16; ++i) entries[i] = kFourBit[i];
            return true;
        case 8:
            // A 3-3-2 colour cube: red in the low three bits of the index, green
            // in the next three, blue in the top two.
            for (int k = 0; k < 256; ++k) {
                entries[k] = Rgb(static_cast<std::uint8_t>(32 * (k % 8)),
                                 static_cast<std::uint8_t>(32 * ((k / 8) % 8)),
                                 static_cast<std::uint8_t>(64 * (k / 64)));
            }
            for (int i = 0; i < 10; ++i) {
                entries[i] = kEightBitLow[i];
                entries[246 + i] = kEightBitHigh[i];
            }
            return true;
        default:
            return false;
    }
}

}  // namespace vizir

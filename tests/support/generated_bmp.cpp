/*
 * Builds BMP files in which each random choice comes from one seeded generator, so that a seed
 * gives the same file again with the same standard library. GeneratedFileOfDepth draws the table
 * and the gap length, then hands the same source on to GeneratedBmp for the resolutions, gap bytes
 * and rows. The order of the draws is part of the result: an added or moved draw changes what is
 * drawn after it.
 */
#include "tests/support/generated_bmp.h"

#include <algorithm>

#include "tests/support/byte_fields.h"

namespace vizir::testing {

std::uint8_t GeneratedBytes::Byte() {
    if (Pick(0, 3) == 0) last_ = static_cast<std::uint8_t>(Pick(0, 255));
    // The step is added after a jump too and wraps modulo 256: 254 + 3 gives 1.
    last_ = static_cast<std::uint8_t>(last_ + Pick(-3, 3));
    return last_;
}

std::size_t GeneratedBytes::Cut(std::size_t size) {
    switch (Pick(0, 4)) {
        case 0:
            return std::min(size, static_cast<std::size_t>(Pick(0, 70)));
        case 1:
            return static_cast<std::size_t>(Pick(0, static_cast<int>(size)));
        default:
            return size;
    }
}

std::vector<std::uint8_t> GeneratedBmp(const GeneratedLayout& layout,
                                       const std::vector<std::uint8_t>& table,
                                       GeneratedBytes& source) {
    const std::int32_t bits = layout.width * layout.depth;
    // Rows are padded to 4 bytes: 5 pixels at 4 bits are 20 bits, so 3 data bytes and a row of 4.
    const std::int32_t rowBytes = ((bits + 7) / 8 + 3) / 4 * 4;
    const std::uint32_t offBits = 54 + static_cast<std::uint32_t>(table.size() + layout.gap);
    std::vector<std::uint8_t> bytes;
    Put16(bytes, 19778);
    Put32(bytes, offBits + static_cast<std::uint32_t>(rowBytes * layout.height));
    Put32(bytes, 0);
    Put32(bytes, offBits);
    Put32(bytes, 40);
    Put32(bytes, static_cast<std::uint32_t>(layout.width));
    Put32(bytes, static_cast<std::uint32_t>(layout.height));
    Put16(bytes, 1);
    Put16(bytes, static_cast<std::uint32_t>(layout.depth));
    Put32(bytes, layout.compression);
    Put32(bytes, 0);
    for (int axis = 0; axis < 2; ++axis) {
        const int resolution = source.Pick(0, 3) == 0 ? 0 : source.Pick(-5, 9000);
        Put32(bytes, static_cast<std::uint32_t>(resolution));
    }
    Put32(bytes, 0);
    Put32(bytes, 0);
    bytes.insert(bytes.end(), table.begin(), table.end());
    for (int i = 0; i < layout.gap; ++i) bytes.push_back(source.Byte());
    const std::int32_t dataBytes = (bits + 7) / 8;
    for (std::int32_t y = 0; y < layout.height; ++y) {
        for (std::int32_t i = 0; i < rowBytes; ++i) {
            // A byte is drawn even where it is then zeroed, so that `garbage` does not shift the
            // later draws.
            std::uint8_t b = source.Byte();
            if (!layout.garbage && i >= dataBytes) b = 0;
            // Clears the unused low bits of the last data byte: with 20 bits the mask is 0xF0.
            if (!layout.garbage && i == dataBytes - 1 && layout.depth < 8 && bits % 8)
                b &= static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
            bytes.push_back(b);
        }
    }
    return bytes;
}

std::vector<std::uint8_t> GeneratedFileOfDepth(int depth, std::int32_t width, std::int32_t height,
                                               std::uint32_t seed, bool garbage) {
    GeneratedBytes source(seed);
    std::vector<std::uint8_t> table;
    if (depth <= 8) {
        for (int i = 0; i < 4 << depth; ++i) table.push_back(source.Byte());
    }
    return GeneratedBmp({depth, 0, width, height, source.Pick(0, 3), garbage}, table, source);
}

}  // namespace vizir::testing

/*
 * Writes a fixture out in file order: 14 file header bytes, 40 information header bytes, then
 * table, gap and pixels. Field values are not checked against each other, so a header can
 * contradict the data behind it.
 */
#include "tests/support/bmp_fixture.h"

namespace vizir::testing {

Bytes MakeBmp(const BmpFixture& f) {
    const std::size_t headerAndTable = 54 + f.colourTable.size();
    // With a 1024-byte table and a 2-byte gap the computed offset is 54 + 1024 + 2 = 1080; other
    // values are written as given.
    const std::uint32_t offBits = f.bfOffBits == 0xFFFFFFFF
                                      ? static_cast<std::uint32_t>(headerAndTable + f.gap.size())
                                      : f.bfOffBits;
    const std::size_t total = headerAndTable + f.gap.size() + f.pixels.size();
    Bytes b;
    Put16(b, f.bfType);
    Put32(b, f.bfSize ? f.bfSize : static_cast<std::uint32_t>(total));
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, offBits);
    Put32(b, f.biSize);
    Put32(b, static_cast<std::uint32_t>(f.width));
    Put32(b, static_cast<std::uint32_t>(f.height));
    Put16(b, f.planes);
    Put16(b, f.bitCount);
    Put32(b, f.compression);
    Put32(b, static_cast<std::uint32_t>(f.pixels.size()));
    Put32(b, static_cast<std::uint32_t>(f.xPelsPerMeter));
    Put32(b, static_cast<std::uint32_t>(f.yPelsPerMeter));
    Put32(b, 0);
    Put32(b, 0);
    b.insert(b.end(), f.colourTable.begin(), f.colourTable.end());
    b.insert(b.end(), f.gap.begin(), f.gap.end());
    b.insert(b.end(), f.pixels.begin(), f.pixels.end());
    return b;
}

}  // namespace vizir::testing

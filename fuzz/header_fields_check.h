// The check shared by the targets that read the two headers field by field
// (header inspection on a path, the header code on memory): fields that lie
// wholly in the data are its bytes, fields wholly beyond its end keep the
// records' defaults.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bmpfile/bmp_headers.h"
#include "fuzz/fuzz_support.h"

namespace vizir::fuzz {

inline void CheckHeaderFields(const BmpFileHeader& file, const BmpInfoHeader& info,
                              const std::uint8_t* data, std::size_t size) {
    auto whole = [&](std::size_t offset, std::size_t width) { return offset + width <= size; };
    auto beyond = [&](std::size_t offset) { return offset >= size; };
    if (whole(0, 2)) FUZZ_CHECK(file.bfType == U16(data));
    if (beyond(0)) FUZZ_CHECK(file.bfType == 19778);
    if (whole(2, 4)) FUZZ_CHECK(file.bfSize == U32(data + 2));
    if (whole(6, 2)) FUZZ_CHECK(file.bfReserved1 == U16(data + 6));
    if (beyond(6)) FUZZ_CHECK(file.bfReserved1 == 0);
    if (whole(8, 2)) FUZZ_CHECK(file.bfReserved2 == U16(data + 8));
    if (beyond(8)) FUZZ_CHECK(file.bfReserved2 == 0);
    if (whole(10, 4)) FUZZ_CHECK(file.bfOffBits == U32(data + 10));
    if (whole(14, 4)) FUZZ_CHECK(info.biSize == U32(data + 14));
    if (whole(18, 4)) FUZZ_CHECK(info.biWidth == static_cast<std::int32_t>(U32(data + 18)));
    if (whole(22, 4)) FUZZ_CHECK(info.biHeight == static_cast<std::int32_t>(U32(data + 22)));
    if (whole(26, 2)) FUZZ_CHECK(info.biPlanes == U16(data + 26));
    if (beyond(26)) FUZZ_CHECK(info.biPlanes == 1);
    if (whole(28, 2)) FUZZ_CHECK(info.biBitCount == U16(data + 28));
    if (whole(30, 4)) FUZZ_CHECK(info.biCompression == U32(data + 30));
    if (beyond(30)) FUZZ_CHECK(info.biCompression == 0);
    if (whole(34, 4)) FUZZ_CHECK(info.biSizeImage == U32(data + 34));
    if (whole(38, 4)) FUZZ_CHECK(info.biXPelsPerMeter == static_cast<std::int32_t>(U32(data + 38)));
    if (beyond(38)) FUZZ_CHECK(info.biXPelsPerMeter == 3780);
    if (whole(42, 4)) FUZZ_CHECK(info.biYPelsPerMeter == static_cast<std::int32_t>(U32(data + 42)));
    if (beyond(42)) FUZZ_CHECK(info.biYPelsPerMeter == 3780);
    if (whole(46, 4)) FUZZ_CHECK(info.biClrUsed == U32(data + 46));
    if (beyond(46)) FUZZ_CHECK(info.biClrUsed == 0);
    if (whole(50, 4)) FUZZ_CHECK(info.biClrImportant == U32(data + 50));
    if (beyond(50)) FUZZ_CHECK(info.biClrImportant == 0);
}

}  // namespace vizir::fuzz

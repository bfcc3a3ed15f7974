// The values of a BMP info header's biCompression field, by name. The field is stored as it
// is read (any 32-bit value); CompressionOf names it, and a value not listed here stays
// itself.
#pragma once

#include <cstdint>

namespace vizir {

enum class Compression : std::uint32_t {
    None = 0,            // BI_RGB: the pixels as they are
    Rle8 = 1,            // BI_RLE8: runs of 8-bit indices
    Rle4 = 2,            // BI_RLE4: runs of 4-bit indices
    BitFields = 3,       // BI_BITFIELDS: masks give the channels; Huffman 1D in OS/2 2.x files
    Jpeg = 4,            // BI_JPEG: an embedded JPEG image; RLE24 in OS/2 2.x files
    Png = 5,             // BI_PNG: an embedded PNG image
    AlphaBitFields = 6,  // BI_ALPHABITFIELDS: masks for the three colours and alpha
    Cmyk = 11,           // BI_CMYK, BI_CMYKRLE8, BI_CMYKRLE4: printer forms, read nowhere
    CmykRle8 = 12,
    CmykRle4 = 13,
};

constexpr Compression CompressionOf(std::uint32_t field) {
    return static_cast<Compression>(field);
}

constexpr std::uint32_t FieldOf(Compression compression) {
    return static_cast<std::uint32_t>(compression);
}

// Whether masks in the file give the channels: bit fields, with or without alpha.
constexpr bool HasMasks(Compression compression) {
    return compression == Compression::BitFields || compression == Compression::AlphaBitFields;
}

// Whether the pixels are run-length encoded (RLE8 or RLE4).
constexpr bool IsRunLength(Compression compression) {
    return compression == Compression::Rle8 || compression == Compression::Rle4;
}

}  // namespace vizir

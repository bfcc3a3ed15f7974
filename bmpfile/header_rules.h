// What the two headers of a BMP file decide, in one place for every reader and writer of the
// library: reading them, which files a load accepts, the colour table and gap that come before
// the pixel data, and the sizes a save writes into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "bmpfile/bmp_headers.h"
#include "bmpfile/byte_source.h"
#include "image/bgra_pixel.h"
#include "image/codec_result.h"

namespace vizir {

// Reads the file header and the first 40 bytes of the info header field by field, every field
// attempted even after one has failed (a field the file does not hold in full keeps its
// default). NotBmp when the first two bytes are not "BM" (nothing further is read; an empty
// file keeps the default signature and comes out TruncatedHeader), TruncatedHeader when any
// field was short, None otherwise.
LoadError ReadHeaders(ByteSource& source, BmpFileHeader& fileHeader, BmpInfoHeader& info);
LoadError ReadHeaders(std::FILE* file, BmpFileHeader& fileHeader, BmpInfoHeader& info);

// The five file-header fields and the eleven fields of the first 40 bytes of the info header,
// each read by itself; a field the data does not hold in full keeps its value. Longer info
// headers only add fields after these 40 bytes.
void ReadFileHeaderFields(ByteSource& source, BmpFileHeader& header);
void ReadInfoHeaderFields(ByteSource& source, BmpInfoHeader& info);

// Both headers and how reading them went: None, NotBmp, TruncatedHeader (the file ended) or
// ReadFailed (a read failed; systemError holds its errno). A load can go on from the stream
// right after them (BmpImage::LoadAfterHeaders).
// `raw` keeps the bytes they were read from, so that a reader with other rules can go on from
// the same stream (a pipe cannot be read twice). The mask block of a 16-bit bit-field file
// (biCompression 3), which strict rules take from right after the first 40 bytes of the info
// header, is read with them, so that what the masks decide is known before the rows.
inline constexpr std::size_t MaskBlockSize = 12;
struct BmpHeaders {
    BmpFileHeader file;
    BmpInfoHeader info;
    LoadError error = LoadError::None;
    int systemError = 0;
    std::byte raw[FileHeaderSize + InfoHeaderSize + MaskBlockSize] = {};
    std::size_t rawCount = 0;  // the bytes of `raw` the data held
};
BmpHeaders ReadBmpHeaders(ByteSource& source);
BmpHeaders ReadBmpHeaders(std::FILE* file);

// The bytes of the mask block that ReadBmpHeaders read (fewer than 12 when the data ended
// inside it; none when the file has no mask block).
std::span<const std::byte> MaskBlock(const BmpHeaders& headers);

// The checks a load makes after reading the headers, in its order: compression, bit depth,
// width, height (negative: top-down), the pixel limit, the row length. None when the image can
// be loaded.
LoadError CheckHeaders(const BmpInfoHeader& info, const LoadOptions& options);

// The length of one stored row at `depth` (2 bytes a pixel plus fill at 16 bits).
std::int32_t StoredRowBytes(std::int32_t width, std::int32_t depth);

// Reads the colour table of a 1-, 4- or 8-bit file into `entries` (2^depth of them, holding the
// standard palette): as many entries as fit between the headers and bfOffBits, at most
// 2^depth; an entry the file cannot supply keeps its colour, the entries past the table
// become White.
//
// Whatever biSize says, the table is taken from right after the first 40 bytes of the info
// header, byte 54 of the file: a longer info header is read as the start of the table.
void ReadColourTableEntries(ByteSource& source, std::uint32_t bfOffBits, std::int32_t depth,
                            BgraPixel* entries);

// The bytes between the colour table (or masks) and the pixel data, never negative; computed
// on 32-bit values, as the offsets are.
std::int64_t PixelDataGap(std::uint32_t bfOffBits, std::int32_t depth, std::uint32_t compression);

// The sizes a save writes. They are computed in double precision, as products of the bytes per
// pixel (depth / 8) and the width rounded up, so that they are exact for every image whose file
// fits in 32 bits; a save refuses a file above 4294967295 bytes.
struct SavedSizes {
    double pixelBytes;
    double paletteBytes;
    double fileBytes;
};
SavedSizes SavedSizesOf(std::int32_t depth, std::int32_t width, std::int32_t height);

}  // namespace vizir

// The reader of the forms that only extended rules accept (see ReadRules): top-down rows, RLE8
// and RLE4, OS/2 1.x and 2.x headers, bit fields and alpha bit fields at 16 and 32 bits, 2 bits
// per pixel, an info header without the file header, and indexed files whose colour table
// follows a header longer than 40 bytes or is sized by biClrUsed. Files that strict rules read
// to the same pixels go through BmpReader; everything else comes here. It reads forward only,
// one row (or one piece of a run-length stream) at a time, from the bytes a strict header read
// has already taken and then from the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "bmpfile/bmp_headers.h"
#include "bmpfile/byte_source.h"
#include "bmpfile/header_rules.h"
#include "image/bgra_pixel.h"
#include "image/bmp_image.h"
#include "image/codec_result.h"

namespace vizir {

// The kind of info header a file has.
enum class InfoHeaderKind {
    Windows,  // 40 bytes or longer (V2 52, V3 56, V4 108, V5 124)
    Os2v1,    // 12 bytes, 16-bit width and height, 3-byte colour-table entries
    Os2v2,    // 16 to 64 bytes (other than 40, 52 and 56)
};

// What the headers of a file say, read by extended rules.
struct ExtendedHeaders {
    LoadError error = LoadError::None;  // NotBmp, TruncatedHeader, ReadFailed or None
    int systemError = 0;
    bool fileHeader = true;  // starts with "BM" and its 14-byte file header
    BmpFileHeader file;
    BmpInfoHeader info;  // the fields of the info header (OS/2 1.x: widened)
    InfoHeaderKind kind = InfoHeaderKind::Windows;
    std::uint32_t masks[4] = {};          // red, green, blue, alpha, where the file has them
    const char* foreignFormat = nullptr;  // with NotBmp: what the file is, where its start tells
    bool infoRead = false;  // the whole info header was read (masks after it may be cut off)
    bool hasMasks = false;
    std::int64_t preambleEnd = 0;  // where the header and any masks after it end
};

// A short description of the form, e.g. "OS/2 1.x, 8 bits, bottom-up" or
// "Windows V5 header (124 bytes), 8 bits, RLE8, bottom-up, no file header".
std::string FormDescription(const ExtendedHeaders& headers);

// Whether strict rules read this file to the pixels extended rules give: a file with the
// "BM" header, a Windows info header and one plane that strict rules accept, except indexed
// files whose colour table lies elsewhere by extended rules (a header longer than 40 bytes,
// biClrUsed set).
bool StrictReadsSame(const BmpHeaders& headers, const LoadOptions& options);

// The extended load: the headers first (from `prefix`, the bytes already taken from `source`,
// then from `source`), then the colour table or masks and the rows. A refusal leaves a 1 x 1
// 1-bit image, except NotBmp, which leaves the image as it was. Images stored at 2 bits per
// pixel load as 4-bit images whose first four palette entries are the file's.
LoadResult LoadExtended(ByteSource& source, std::span<const std::byte> prefix, BmpImage& image,
                        const LoadOptions& options);

// What LoadExtended would report, without allocating the grid: the headers, the checks and a
// pass over the pixel data that only counts the rows it holds. `headers` receives the headers.
LoadResult PreviewExtended(ByteSource& source, std::span<const std::byte> prefix,
                           const LoadOptions& options, ExtendedHeaders& headers);

// The image depth a load by extended rules gives for a file of `fileDepth` bits (2 -> 4).
inline std::int32_t LoadedDepth(std::int32_t fileDepth) {
    return fileDepth == 2 ? 4 : fileDepth;
}

}  // namespace vizir

// What loading a file would make of it, found without loading it: the headers are read and
// checked as a load reads and checks them, and the pixel data is only measured, so that a file
// claiming a huge image costs no more than a small one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bmpfile/bmp_headers.h"
#include "image/bmp_image.h"

namespace vizir::cli {

// What one set of rules makes of a file.
struct RulesOutcome {
    LoadResult result;  // the refusal, or the rows the pixel data lacks
    // The image an accepted load would make; meaningful only then.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitDepth = 0;
    std::int32_t paletteSize = 0;    // 0 without a palette
    std::int32_t xPelsPerMeter = 0;  // as stored; 0 means unset
    std::int32_t yPelsPerMeter = 0;
    std::int32_t horizontalDpi = 0;  // an unset field reads as 96
    std::int32_t verticalDpi = 0;
};

// What the strict rules make of a file (the outcome's fields), and its headers.
struct LoadPreview : RulesOutcome {
    // The two headers field by field as stored, also when the file is not a BMP file; a
    // field the file does not hold in full keeps its default.
    BmpFileHeader fileHeader;
    BmpInfoHeader infoHeader;
    // The bytes of the two headers (54 in all) the file holds: a field that ends past them is
    // not in the file.
    std::size_t headerBytes = 0;
};

// Reads `file` from where it stands (its start) forward, once: the headers, the colour table
// or masks, and then, to count the rows it holds, only the length of a regular file or, from
// a pipe or device, the bytes of the pixel data, counted and dropped. The grid a load would
// allocate is never allocated, so an image the memory cannot hold reads as accepted.
LoadPreview PreviewLoad(std::FILE* file, const LoadOptions& options);

// Both sets of rules on one file: `strict` is PreviewLoad with strict rules, `extended` what
// extended rules make of it, and `form` the form of the file as extended rules read it. The file
// is read from its start; a pipe or FIFO is first copied (up to 4 GiB, the most a BMP file
// holds) into a temporary file, so that it is read once; a device that seeks is read in place.
struct BothPreviews {
    LoadPreview strict;
    RulesOutcome extended;
    std::string form;
    // The headers as extended rules read them (an OS/2 1.x header widened, no file header
    // left at zero), when they could read them.
    bool extendedHeadersRead = false;
    BmpFileHeader extendedFileHeader;  // meaningful with extendedHasFileHeader only
    BmpInfoHeader extendedInfoHeader;  // the fields past biSize are not in the file
    bool extendedHasFileHeader = false;
    bool extendedOs2v1 = false;  // a 12-byte header: size, width, height, planes, bit count only
};
BothPreviews PreviewBoth(std::FILE* file, const LoadOptions& options);

// The outcome part of a strict preview.

}  // namespace vizir::cli

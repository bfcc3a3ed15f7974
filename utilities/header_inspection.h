// Looking into a BMP file without loading it: its two headers as stored, and
// the bits per pixel it records. Nothing is validated and no failure is
// reported; each call opens the file, reads, and closes it.
#pragma once

#include <cstdint>

#include "bmpfile/bmp_headers.h"

namespace vizir {

// The file's first 14 bytes as the five file-header fields. A field the file
// does not hold in full keeps its default (bfType "BM", everything else 0),
// so an empty file reads as "BM". A file that cannot be opened (or a null or
// empty path) gives bfType 0, the only sign of that failure.
BmpFileHeader ReadFileHeaderOf(const char* path);

// Bytes 14 to 53 as the eleven info-header fields. A field the file does not
// hold in full keeps its default (biPlanes 1, resolution 3780 x 3780, every
// other field 0); a file that cannot be opened gives the defaults throughout.
BmpInfoHeader ReadInfoHeaderOf(const char* path);

// biBitCount of ReadInfoHeaderOf(path), 0 to 65535, whether or not it is a
// depth the library reads; 0 when the file cannot be opened or ends before
// byte 30.
std::int32_t FileBitDepth(const char* path);

}  // namespace vizir

// What a file that is not a BMP file is, told from its first bytes, so that a refusal can say
// "a PNG file, not a BMP file" instead of only what it is not.
#pragma once

#include <cstddef>
#include <span>

namespace vizir {

// "PNG", "JPEG", "GIF", "TIFF", "ICO", "CUR" or "WebP" when `first` (the file's first bytes,
// 12 or more for every format to be told) starts as that format does; null otherwise.
const char* ForeignFormatOf(std::span<const std::byte> first);

}  // namespace vizir

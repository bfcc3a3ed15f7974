// Paths arrive at the export as null-terminated 16-bit strings and are handed
// to the C runtime as narrow strings: in the ANSI code page on Windows, in
// UTF-8 elsewhere.
#pragma once

#include <memory>

namespace vizir {

#if defined(_WIN32)
using WidePathChar = wchar_t;
#else
using WidePathChar = char16_t;
#endif

// Null for a null path. Otherwise a null-terminated narrow string, empty when
// nothing could be converted. On Windows the buffer is as long as the ANSI
// code page needs for the path (up to three bytes per unit when that code
// page is UTF-8); characters the code page lacks become its default
// character. In UTF-8 an unpaired surrogate becomes U+FFFD.
std::unique_ptr<char[]> NarrowPath(const WidePathChar* widePath);

}  // namespace vizir

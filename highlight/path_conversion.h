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
// nothing could be converted. On Windows the buffer is 2 x (length + 1)
// bytes, the most the ANSI code pages need; characters the code page lacks
// become its default character. In UTF-8 an unpaired surrogate becomes
// U+FFFD.
std::unique_ptr<char[]> NarrowPath(const WidePathChar* widePath);

}  // namespace vizir

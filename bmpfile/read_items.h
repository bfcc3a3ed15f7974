#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace vizir {

// Reads `itemCount` items of `itemSize` bytes from `file` into `buffer`.
// Returns false at once, reading nothing, when the file's end-of-file or
// error indicator is already set; otherwise true only when every item was
// read. After a failed read the stream stays as the failure left it, so
// that errno still tells why (see ReadErrorOf).
bool ReadItems(void* buffer, std::int32_t itemSize, std::int32_t itemCount, std::FILE* file);

// Reads one field of `sizeof(T)` bytes (little-endian, the host's order) and
// stores it only when all its bytes were read; a failed read leaves `field`.
template <typename T>
bool ReadField(T& field, std::FILE* file) {
    T value;
    if (!ReadItems(&value, static_cast<std::int32_t>(sizeof(T)), 1, file)) return false;
    field = value;
    return true;
}

// 0 while reading `file` has not failed; once a read has (its error
// indicator is set, as opposed to the end of the file), the error number of
// that failure. Call it right after the read that came up short, before
// anything else can change errno.
inline int ReadErrorOf(std::FILE* file) {
    if (!std::ferror(file)) return 0;
    return errno != 0 ? errno : EIO;
}

}  // namespace vizir

#pragma once

#include <cstdint>
#include <cstdio>

namespace vizir {

// Reads `itemCount` items of `itemSize` bytes from `file` into `buffer`.
// Returns false at once, reading nothing, when the file's end-of-file
// indicator is already set; otherwise true only when every item was read.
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

}  // namespace vizir

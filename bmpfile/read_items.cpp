/*
 * Reads whole items from a stream, counting a short read as failure.
 */
#include "bmpfile/read_items.h"

namespace vizir {

bool ReadItems(void* buffer, std::int32_t itemSize, std::int32_t itemCount, std::FILE* file) {
    if (std::feof(file) || std::ferror(file)) return false;
    // Asking for no items succeeds; this also keeps negative numbers out of the size_t casts.
    if (itemSize <= 0 || itemCount <= 0) return itemCount <= 0;
    const std::size_t read = std::fread(buffer, static_cast<std::size_t>(itemSize),
                                        static_cast<std::size_t>(itemCount), file);
    return read >= static_cast<std::size_t>(itemCount);
}

}  // namespace vizir

/*
 * Tries one relative seek over the whole distance, then falls back to read-and-discard for streams
 * such as pipes.
 */
#include "bmpfile/file_skip.h"

#include <sys/types.h>

namespace vizir {
namespace {

bool SeekForward(std::FILE* file, std::int64_t count) {
#if defined(_WIN32)
    return _fseeki64(file, count, SEEK_CUR) == 0;
#else
    return fseeko(file, static_cast<off_t>(count), SEEK_CUR) == 0;
#endif
}

}  // namespace

void SkipBytes(std::FILE* file, std::int64_t count) {
    // A successful seek clears the end-of-file flag, so an ended file must return before it.
    if (count <= 0 || std::feof(file) || std::ferror(file)) return;
    if (SeekForward(file, count)) return;
    char piece[65536];
    while (count > 0) {
        // 150000 bytes go as 65536, 65536 and 18928.
        const auto want = static_cast<std::size_t>(count < 65536 ? count : 65536);
        const std::size_t got = std::fread(piece, 1, want, file);
        // cppcheck-suppress knownConditionTrueFalse
        if (got < want) return;
        count -= static_cast<std::int64_t>(got);
    }
}

}  // namespace vizir

#include "bmpfile/rename_target.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <filesystem>
#include <system_error>
#endif

namespace vizir {

bool ReplacedByRename(const char* path) {
    // A target that is not a regular file is written in place, so it could
    // be the very file still being read.
    if (!path || !*path) return false;
#if defined(_WIN32)
    // Examined through the system's narrow call, in the process's code page as the opens take
    // it; std::filesystem would read a narrow path in a conversion of its own.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD failure = GetLastError();
        return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND;
    }
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
#else
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
#endif
}

}  // namespace vizir

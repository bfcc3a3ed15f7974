#include "cli/file_identity.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cerrno>
#include <string_view>
#include <system_error>

#include "cli/cli_support.h"

namespace vizir::cli {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// Fills the identity of an existing file or folder; false with the system's error when `path`
// cannot be opened (ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND when it does not exist).
bool IdentifyExisting(const std::string& path, FileId& id, DWORD& failure) {
    // Opened for no access at all, shared every way, so that it works on files held open.
    const HANDLE handle =
        CreateFileW(PathOf(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failure = GetLastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    failure = ok ? 0 : GetLastError();
    CloseHandle(handle);
    if (!ok) return false;
    id.exists = true;
    id.device = info.dwVolumeSerialNumber;
    id.inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    id.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    return true;
}
#endif

}  // namespace

FileId Identify(const std::string& path, FolderCanon& folders) {
    FileId id;
#if defined(_WIN32)
    (void)folders;
    DWORD failure = 0;
    if (!IdentifyExisting(path, id, failure) && failure != ERROR_FILE_NOT_FOUND &&
        failure != ERROR_PATH_NOT_FOUND) {
        id.error = std::error_code(static_cast<int>(failure), std::system_category()).message();
        return id;
    }
#else
    // A name that is no link is its folder's canonical path and the name: the folder's is
    // looked up once for the whole batch.
    struct stat info {};
    bool link = false;
    int failure = 0;
    if (::lstat(path.c_str(), &info) != 0) {
        failure = errno;
    } else if (S_ISLNK(info.st_mode)) {
        link = true;
        if (::stat(path.c_str(), &info) != 0) failure = errno;
    }
    if (failure == 0) {
        id.exists = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
        id.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    } else if (failure != ENOENT) {
        id.error = std::error_code(failure, std::generic_category()).message();
        return id;
    }
    // A name without a folder lies in the working folder.
    const std::size_t slash = path.find_last_of('/');
    const bool bare = slash == std::string::npos;
    const std::string_view name =
        bare ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (!link && slash != 0 && !name.empty() && name != "." && name != "..") {
        const std::string folder = bare ? std::string(".") : path.substr(0, slash);
        auto known = folders.find(folder);
        if (known == folders.end()) {
            std::error_code error;
            fs::path canonical = fs::weakly_canonical(PathOf(folder), error);
            if (error) {
                id.error = error.message();
                return id;
            }
            known = folders.emplace(folder, std::move(canonical)).first;
        }
        id.canonical = TextOf(known->second / PathOf(std::string(name)));
        return id;
    }
#endif
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(PathOf(path), error);
    if (!error) {
        id.canonical = TextOf(canonical);
    } else if (!id.exists) {
        id.error = error.message();
    }
    // An existing file whose name leads to no path (a pipe, as /dev/stdin) is known by its
    // device and inode alone.
    return id;
}

bool Same(const FileId& a, const FileId& b) {
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return !a.canonical.empty() && a.canonical == b.canonical;
}

}  // namespace vizir::cli

// Loaded into a program with LD_PRELOAD: creating a file in a folder named "over-quota" fails
// with EDQUOT, as when the user's disk quota is spent. Every other open is the system's.
// Exported whatever visibility the build gives symbols by default.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

using Open = int (*)(const char*, int, ...);

bool CreatesOverQuota(const char* path, int flags) {
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates && path && std::strstr(path, "/over-quota") != nullptr;
}

int OpenNext(const char* name, const char* path, int flags, mode_t mode) {
    if (CreatesOverQuota(path, flags)) {
        errno = EDQUOT;
        return -1;
    }
    const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(path, flags, mode);
}

mode_t ModeOf(int flags, va_list arguments) {
    const bool hasMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return hasMode ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenNext("open", path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenNext("open64", path, flags, mode);
}

// Loaded into a program with LD_PRELOAD: fsync of a folder fails with EIO, as on a device that
// fails while the folder's entries are flushed. Every other fsync is the system's. Exported
// whatever visibility the build gives symbols by default.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EIO;
        return -1;
    }
    using Fsync = int (*)(int);
    static const auto next = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd);
}

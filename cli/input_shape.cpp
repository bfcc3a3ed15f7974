#include "cli/input_shape.h"

#if defined(_WIN32)
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>

#include "cli/interrupt.h"

namespace vizir::cli {

// Anything but a regular file is only looked up: a FIFO opened here would be waited on (or, with a
// writer waiting, opened and closed under it), and the bytes read here from a pipe, as /dev/stdin,
// would be lost to the job.
InputShape ReadShape(const std::string& input, bool outputIsFile) {
    InputShape shape;
    shape.outputIsFile = outputIsFile;
#if defined(_WIN32)
    struct _stat64 info {};
    if (_stat64(input.c_str(), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return shape;
    std::FILE* file = std::fopen(input.c_str(), "rb");
    if (!file) return shape;
    shape.startCount = std::fread(shape.start, 1, sizeof shape.start, file);
    shape.known = std::ferror(file) == 0;
    std::fclose(file);
#else
    struct stat info {};
    if (::stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return shape;
    // Should the name lead to something else by now, the open does not wait on it and the
    // descriptor shows it.
    const int file = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) return shape;
    bool regular = ::fstat(file, &info) == 0 && S_ISREG(info.st_mode);
    while (regular && shape.startCount < sizeof shape.start) {
        const ssize_t got =
            ::read(file, shape.start + shape.startCount, sizeof shape.start - shape.startCount);
        if (got < 0 && errno == EINTR && InterruptSignal() == 0) continue;
        if (got < 0) regular = false;
        if (got <= 0) break;
        shape.startCount += static_cast<std::size_t>(got);
    }
    ::close(file);
    shape.known = regular;
#endif
    return shape;
}

}  // namespace vizir::cli

#include "cli/held_output.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cli/cli_support.h"

namespace vizir::cli {

HeldOutput::HeldOutput(const std::string& path) {
#if defined(O_PATH)
    // A path descriptor: no read or write access is asked for, and a FIFO does not block.
    descriptor_ = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (descriptor_ < 0) {
        if (errno == ENOENT) look_ = OutputLook::FileOrAbsent;
        return;
    }
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) return;
    look_ = S_ISREG(info.st_mode) ? OutputLook::FileOrAbsent : OutputLook::Other;
    if (!S_ISREG(info.st_mode)) {
        // Written in place, never renamed over: nothing to hold.
        fileOrAbsent_ = false;
        ::close(descriptor_);
        descriptor_ = -1;
    }
#else
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(PathOf(path), error);
    fileOrAbsent_ = !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
#if !defined(_WIN32)
    look_ = fileOrAbsent_ ? OutputLook::FileOrAbsent : OutputLook::Other;
#endif
#endif
}

HeldOutput::~HeldOutput() {
#if !defined(_WIN32)
    if (descriptor_ >= 0) ::close(descriptor_);
#endif
}

}  // namespace vizir::cli

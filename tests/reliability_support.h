// Helpers of the hostile-input, save-fault and concurrency tests: a small
// tmpfs mounted for one test (when the test may mount), a watchdog that ends a
// test which hangs, child processes, and images filled with a pattern.
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/bmp_image.h"

namespace vizir::testing {

// A tmpfs of `bytes` bytes mounted on `where` for the object's lifetime. Mounting
// needs privileges; Reason() says why it failed so that the test can skip.
class ScopedTmpfs {
  public:
    ScopedTmpfs(const std::filesystem::path& where, std::size_t bytes) : where_(where) {
        std::filesystem::create_directories(where_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            reason_ = std::string("cannot mount a tmpfs (") + std::strerror(errno) +
                      "); run the test as root to cover it";
        }
    }
    ~ScopedTmpfs() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Reason() const { return reason_; }
    // Makes the mount read-only; false (with errno) when that is refused.
    bool MakeReadOnly() {
        return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string reason_;
};

// Ends the whole test program with SIGALRM when a test runs longer than
// `seconds`: a hang must fail, not stall the suite. Generous on purpose; it
// measures nothing.
class Watchdog {
  public:
    explicit Watchdog(unsigned seconds = 30) { ::alarm(seconds); }
    ~Watchdog() { ::alarm(0); }
};

// Runs `body` in a child process and returns its wait status. The child exits
// with what `body` returns, never running the parent's test code further.
inline int RunInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = body();
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The peak resident memory of this process so far, in KiB.
inline long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// An image of `depth` bits whose pixels vary with their position.
inline BmpImage PatternImage(std::int32_t width, std::int32_t height, std::int32_t depth,
                             std::uint8_t seed = 0) {
    BmpImage image;
    image.ChangeBitDepth(depth);
    image.Resize(width, height);
    for (std::int32_t x = 0; x < width; ++x) {
        BgraPixel* column = image.Column(x);
        for (std::int32_t y = 0; y < height; ++y) {
            column[y] = BgraPixel{
                static_cast<std::uint8_t>(x * 7 + seed), static_cast<std::uint8_t>(y * 13 + seed),
                static_cast<std::uint8_t>((x ^ y) + seed), static_cast<std::uint8_t>(x + y)};
        }
    }
    return image;
}

// Names in `folder` that look like the save's temporary files.
inline std::vector<std::string> TemporaryFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0)
            names.push_back(name);
    }
    return names;
}

inline bool IsRoot() {
    return ::geteuid() == 0;
}

}  // namespace vizir::testing

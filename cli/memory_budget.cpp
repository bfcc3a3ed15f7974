/*
 * Finds how much memory is left to the process, reads sizes written by the user, and makes threads
 * wait until their bytes fit. Each probe of the system answers kNoLimit when it learns nothing, so
 * taking the minimum of several probes ignores the silent ones. The budget itself is two counters,
 * bytes and running jobs, that change only under one mutex, and each Reserve needs one Release of
 * the same size.
 */
#include "cli/memory_budget.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "cli/decimal_option.h"

namespace vizir::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNoLimit = kUnboundedBytes;

// The first number of a text file, or empty when the file is missing or holds no number
// ("max" included).
std::optional<std::uint64_t> ReadNumber(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return std::nullopt;
    unsigned long long value = 0;
    const bool ok = std::fscanf(file, "%llu", &value) == 1;
    std::fclose(file);
    if (!ok) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// The cgroup (v2 "0::PATH", or the v1 memory controller's "N:...memory...:PATH") this process
// belongs to; empty when /proc/self/cgroup has no such line.
std::string CgroupPath(bool v2) {
    std::FILE* file = std::fopen("/proc/self/cgroup", "r");
    if (!file) return {};
    std::string found;
    char line[4096];
    while (found.empty() && std::fgets(line, sizeof line, file)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const std::size_t first = text.find(':');
        // A missing first colon is carried over as npos, so one test covers both. For "0::/a/b"
        // the colons are at 1 and 2, which gives empty controllers and the path "/a/b".
        const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = text.substr(first + 1, second - first - 1);
        const std::string path = text.substr(second + 1);
        if (v2 && text.compare(0, first, "0") == 0 && controllers.empty()) {
            found = path;
        } else if (!v2) {
            // Compares whole names between commas, so a longer name containing "memory" doesn't
            // match. "cpu,memory" is tried as 0 to 3 and 4 to 10, then `start` is 11 and the loop
            // ends.
            std::size_t start = 0;
            while (start <= controllers.size()) {
                std::size_t end = controllers.find(',', start);
                if (end == std::string::npos) end = controllers.size();
                if (controllers.compare(start, end - start, "memory") == 0) found = path;
                start = end + 1;
            }
        }
    }
    std::fclose(file);
    return found;
}

// What the cgroup limits leave to this process, or kNoLimit.
std::uint64_t CgroupAvailable() {
    std::uint64_t available = kNoLimit;
    auto limit = [&](const std::optional<std::uint64_t>& max,
                     const std::optional<std::uint64_t>& used) {
        // v1 reports "no limit" as a huge page-aligned number.
        if (!max || *max >= (std::uint64_t{1} << 60)) return;
        // With a limit of 1000, usage of 300 leaves 700 and usage of 1200 leaves 0 rather than a
        // wrapped difference. Unreadable usage leaves the full limit.
        const std::uint64_t left = used && *used < *max ? *max - *used : used ? 0 : *max;
        available = std::min(available, left);
    };
    std::error_code error;
    const std::string v2 = CgroupPath(true);
    // The relative path is needed below because appending an absolute path would replace the mount
    // point. For "/a/b" the walk reads a/b, a and the mount's root; levels without a numeric limit
    // change nothing.
    if (!v2.empty() && fs::exists("/sys/fs/cgroup/cgroup.controllers", error)) {
        // The limit may sit on any ancestor.
        for (fs::path dir = fs::path("/sys/fs/cgroup") / fs::path(v2).relative_path();;
             dir = dir.parent_path()) {
            limit(ReadNumber((dir / "memory.max").string()),
                  ReadNumber((dir / "memory.current").string()));
            if (dir == "/sys/fs/cgroup" || !dir.has_relative_path()) break;
        }
    }
    const std::string v1 = CgroupPath(false);
    if (!v1.empty()) {
        fs::path dir = fs::path("/sys/fs/cgroup/memory") / fs::path(v1).relative_path();
        // Inside a container the process's own cgroup is the mount's root.
        if (!fs::exists(dir / "memory.limit_in_bytes", error)) dir = "/sys/fs/cgroup/memory";
        limit(ReadNumber((dir / "memory.limit_in_bytes").string()),
              ReadNumber((dir / "memory.usage_in_bytes").string()));
    }
    return available;
}

std::uint64_t MemAvailable() {
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (file) {
        char line[256];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, file)) {
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        }
        std::fclose(file);
        if (found) return static_cast<std::uint64_t>(kib) * 1024;
    }
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) return status.ullAvailPhys;
#else
    // sysconf returns -1 for a value it can't tell, hence the test for positive numbers before the
    // multiplication.
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
#endif
    return kNoLimit;
}

}  // namespace

// With a capacity of 100 and 60 used, 40 more bytes enter at once and 50 wait. A request for 200
// waits for `running_` to reach 0; `used_` then exceeds the capacity, and testing that first keeps
// `capacity_ - used_` from wrapping and letting others in.
void MemoryBudget::Reserve(std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(
        lock, [&] { return running_ == 0 || (used_ <= capacity_ && bytes <= capacity_ - used_); });
    used_ = bytes > kNoLimit - used_ ? kNoLimit : used_ + bytes;
    ++running_;
}

// Wakes every waiter, since they want different amounts: a single wake-up could go to a request
// that still doesn't fit while a smaller one sleeps on.
void MemoryBudget::Release(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ = bytes > used_ ? 0 : used_ - bytes;
        --running_;
    }
    changed_.notify_all();
}

std::optional<std::uint64_t> ParseMemorySize(const std::string& text) {
    int shift = 0;
    std::string_view digits = text;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'K':
            case 'k':
                shift = 10;
                break;
            case 'M':
            case 'm':
                shift = 20;
                break;
            case 'G':
            case 'g':
                shift = 30;
                break;
            default:
                break;
        }
    }
    if (shift != 0) digits.remove_suffix(1);
    // The upper bound shrinks with the suffix so that the shift below can't lose bits. "64K" gives
    // 64 << 10 = 65536; "K" alone leaves no digits and is refused.
    const std::optional<std::uint64_t> value =
        ParseDecimal<std::uint64_t>(digits, 0, kNoLimit >> shift);
    if (!value) return std::nullopt;
    return *value << shift;
}

std::uint64_t DefaultMemoryBudget() {
    const std::uint64_t available = std::min(CgroupAvailable(), MemAvailable());
    // The tighter of the two figures counts: 2 GiB left by the cgroup and 6 GiB available give 1
    // GiB. kNoLimit isn't halved, so it still means unbounded.
    return available == kNoLimit ? kNoLimit : available / 2;
}

}  // namespace vizir::cli

#include "cli/batch.h"

#include "cli/completion.h"

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "bmpfile/byte_source.h"
#include "bmpfile/extended_reader.h"
#include "bmpfile/row_buffer_size.h"
#include "cli/cli_support.h"
#include "cli/decimal_option.h"
#include "cli/held_output.h"
#include "cli/integer_list.h"
#include "cli/interrupt.h"
#include "image/usable_cores.h"

namespace vizir::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Where a path leads: the file's device and inode when it exists (on Windows its volume's
// serial number and its file index) and its size, and its canonical path. `error` is the
// system's text when the path cannot be examined at all.
struct FileId {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::string canonical;
    std::string error;
};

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

// The canonical paths of the folders a batch names, found once per folder.
using FolderCanon = std::map<std::string, fs::path>;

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

// The files of a batch, by device and inode and by canonical path.
class FileIndex {
  public:
    void Add(const FileId& id, std::size_t job) {
        if (id.exists) byInode_[{id.device, id.inode}].push_back(job);
        if (!id.canonical.empty()) byPath_[id.canonical].push_back(job);
    }
    // The first job other than `self` whose file is `id` and that `accept`s, or npos.
    template <typename Accept>
    std::size_t Find(const FileId& id, std::size_t self, const Accept& accept) const {
        std::size_t found = npos;
        auto look = [&](const std::vector<std::size_t>& jobs) {
            for (const std::size_t j : jobs) {
                if (j != self && j < found && accept(j)) found = j;
            }
        };
        if (id.exists) {
            const auto at = byInode_.find({id.device, id.inode});
            if (at != byInode_.end()) look(at->second);
        }
        if (!id.canonical.empty()) {
            const auto at = byPath_.find(id.canonical);
            if (at != byPath_.end()) look(at->second);
        }
        return found;
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  private:
    struct InodeHash {
        std::size_t operator()(const std::pair<dev_t, ino_t>& key) const {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.second) *
                                                  0x9E3779B97F4A7C15ull ^
                                              static_cast<std::uint64_t>(key.first));
        }
    };
    std::unordered_map<std::pair<dev_t, ino_t>, std::vector<std::size_t>, InodeHash> byInode_;
    std::unordered_map<std::string, std::vector<std::size_t>> byPath_;
};

struct Job {
    std::string input;
    std::string output;
    FileId inputId;
    FileId outputId;
    std::string reportPath;  // with `reason`: the job does not run
    std::string reason;
    int status = kExitOk;  // the job's status when it does not run
    bool skipped = false;  // counted as skipped rather than failed
};

// Decides, once every job's input and output is identified, which jobs may run: see the
// rules in batch.h.
void PlanJobs(std::vector<Job>& jobs, bool inPlace) {
    auto stop = [](Job& j, const std::string& path, const std::string& reason, int status,
                   bool skipped) {
        j.reportPath = path;
        j.reason = reason;
        j.status = status;
        j.skipped = skipped;
    };
    for (Job& j : jobs) {
        if (!j.inputId.error.empty()) {
            stop(j, j.input, j.inputId.error, kExitInput, false);
        } else if (!j.outputId.error.empty()) {
            stop(j, j.output, j.outputId.error, kExitOutput, false);
        }
    }
    FileIndex inputs;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].reason.empty()) inputs.Add(jobs[i].inputId, i);
    }
    // With --in-place, an input named twice is replaced once, by its first job.
    std::vector<bool> dropped(jobs.size(), false);
    if (inPlace) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            Job& j = jobs[i];
            if (!j.reason.empty() || !Same(j.inputId, j.outputId)) continue;
            const std::size_t first = inputs.Find(j.inputId, i, [&](std::size_t k) {
                return k < i && !dropped[k] && Same(jobs[k].inputId, jobs[k].outputId);
            });
            if (first == FileIndex::npos) continue;
            dropped[i] = true;
            stop(j, j.input, "skipped: the same file as " + jobs[first].input + ", done once",
                 kExitOk, true);
        }
    }
    FileIndex outputs;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Job& j = jobs[i];
        if (!j.reason.empty()) continue;
        const bool own = Same(j.inputId, j.outputId);
        const std::size_t other =
            inputs.Find(j.outputId, i, [&](std::size_t k) { return !dropped[k]; });
        if (own && !inPlace) {
            stop(j, j.input, "skipped: the result would replace the input (use --in-place)",
                 kExitOutput, true);
        } else if (other != FileIndex::npos) {
            stop(j, j.input,
                 "skipped: the result " + j.output + " would replace " + jobs[other].input +
                     ", which is also an input",
                 kExitOutput, true);
        } else if (outputs.Find(j.outputId, i, [](std::size_t) { return true; }) !=
                   FileIndex::npos) {
            stop(j, j.input, "skipped: another input already writes " + j.output, kExitOutput,
                 true);
        } else {
            outputs.Add(j.outputId, i);
        }
    }
}

// A counting semaphore over bytes. A reservation waits until it fits in what is left of the
// budget, or, when it is larger than the whole budget, until nothing else runs.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t capacity) : capacity_(capacity) {}

    void Reserve(std::uint64_t bytes) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
            return running_ == 0 || (used_ <= capacity_ && bytes <= capacity_ - used_);
        });
        used_ = bytes > kNoLimit - used_ ? kNoLimit : used_ + bytes;
        ++running_;
    }

    void Release(std::uint64_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            used_ = bytes > used_ ? 0 : used_ - bytes;
            --running_;
        }
        changed_.notify_all();
    }

  private:
    const std::uint64_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t used_ = 0;
    std::size_t running_ = 0;
};

class Reservation {
  public:
    Reservation(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {
        budget_.Reserve(bytes_);
    }
    ~Reservation() { budget_.Release(bytes_); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

  private:
    MemoryBudget& budget_;
    const std::uint64_t bytes_;
};

// Reads the start of `input` into `shape` when it is a regular file. Anything else is only
// looked up: a FIFO opened here would be waited on (or, with a writer waiting, opened and
// closed under it), and the bytes read here from a pipe, as /dev/stdin, would be lost to the
// job.
InputShape ReadShape(const std::string& input, const HeldOutput& output) {
    InputShape shape;
    shape.outputIsFile = output.FileOrAbsent();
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
        const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = text.substr(first + 1, second - first - 1);
        const std::string path = text.substr(second + 1);
        if (v2 && text.compare(0, first, "0") == 0 && controllers.empty()) {
            found = path;
        } else if (!v2) {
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
        const std::uint64_t left = used && *used < *max ? *max - *used : used ? 0 : *max;
        available = std::min(available, left);
    };
    std::error_code error;
    const std::string v2 = CgroupPath(true);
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
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
#endif
    return kNoLimit;
}

std::string FormatDuration(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, (s / 60) % 60);
    } else if (s >= 60) {
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lds", s);
    }
    return text;
}

class Progress {
  public:
    Progress(std::size_t total, bool show) : total_(total), show_(show) {}

    void Finished(std::uintmax_t bytes) {
        const std::size_t done = ++done_;
        bytes_ += bytes;
        if (!show_) return;
        const auto now = std::chrono::steady_clock::now();
        {
            // At most ten redraws a second, and always the last one.
            std::lock_guard<std::mutex> lock(drawMutex_);
            if (done < total_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
            lastDraw_ = now;
        }
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double rate = elapsed > 0 ? done / elapsed : 0;
        const double megabytes = elapsed > 0 ? bytes_ / elapsed / 1048576.0 : 0;
        const double left = rate > 0 ? (total_ - done) / rate : 0;
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(kWidth * done / (total_ ? total_ : 1));
        char line[200];
        std::snprintf(line, sizeof line, "[%s%s] %zu/%zu files  %.1f files/s  %.1f MB/s  %s left",
                      std::string(static_cast<std::size_t>(filled), '#').c_str(),
                      std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), done,
                      total_, rate, megabytes, FormatDuration(left).c_str());
        SetProgressLine(line);
    }

  private:
    const std::size_t total_;
    const bool show_;
    std::atomic<std::size_t> done_{0};
    std::atomic<std::uintmax_t> bytes_{0};
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex drawMutex_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace

BmpHeaders StartHeaders(const InputShape& shape) {
    ByteSource source(std::span<const std::byte>(shape.start, shape.startCount));
    return ReadBmpHeaders(source);
}

bool LoadedSize(const InputShape& shape, const LoadOptions& options, std::int64_t& width,
                std::int64_t& height) {
    if (!shape.known) return false;
    // The load's own checks on the headers, by the rules it reads with.
    BmpInfoHeader info;
    if (options.rules == ReadRules::Extended) {
        ByteSource source(std::span<const std::byte>(shape.start, shape.startCount));
        ExtendedHeaders headers;
        // The start of a file holds few of its rows: whether they end early is the load's to
        // find, and a load that refuses a short file has allocated its grid by then.
        LoadOptions headersOnly = options;
        headersOnly.refuseShort = false;
        if (!PreviewExtended(source, {}, headersOnly, headers).ok()) return false;
        info = headers.info;
    } else {
        const BmpHeaders headers = StartHeaders(shape);
        if (headers.error != LoadError::None ||
            CheckHeaders(headers.info, options) != LoadError::None) {
            return false;
        }
        info = headers.info;
    }
    width = info.biWidth;
    height = std::abs(std::int64_t{info.biHeight});
    return true;
}

std::uint64_t RowBytesOf(const BmpInfoHeader& info) {
    const std::uint64_t width = info.biWidth > 0 ? static_cast<std::uint64_t>(info.biWidth) : 0;
    return StoredRowLength(width, info.biBitCount);
}

std::uint64_t LoadedImageBytes(const InputShape& shape, const LoadOptions& options) {
    if (!shape.known) return kNoLimit;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (!LoadedSize(shape, options, width, height)) return 0;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t grid = pixels > kNoLimit / 4 ? kNoLimit : pixels * 4;
    // The save's row and colour buffers: a sixteenth of the grid is ample.
    return grid > kNoLimit - grid / 16 - 4 * kMiB ? kNoLimit : grid + grid / 16 + 4 * kMiB;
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
    const std::optional<std::uint64_t> value =
        ParseDecimal<std::uint64_t>(digits, 0, kNoLimit >> shift);
    if (!value) return std::nullopt;
    return *value << shift;
}

std::uint64_t DefaultMemoryBudget() {
    const std::uint64_t available = std::min(CgroupAvailable(), MemAvailable());
    return available == kNoLimit ? kNoLimit : available / 2;
}

void AddBatchOptions(CLI::App* command, BatchOptions& options) {
    command
        ->add_option("FILES", options.files,
                     "INPUT OUTPUT, or with --out-dir or --in-place any number of inputs")
        ->required();
    CompletesFolder(command->add_option("--out-dir", options.outDir,
                                        "write each result into DIR under its input's file name "
                                        "(DIR is made when it does not exist)"))
        ->each([&options](const std::string&) { options.outDirGiven = true; });
    command->add_flag("--in-place", options.inPlace,
                      "allow results to replace their inputs (without --out-dir: replace every "
                      "input)");
    AddDecimalOption(*command, "-j,--jobs", options.jobs,
                     "files processed at once, 1 to 1024 (default: one per core)", 1u, 1024u);
    command
        ->add_option("--max-memory", options.maxMemory,
                     "memory the files processed at once may hold together, e.g. 512M or 4G "
                     "(K, M, G: powers of 1024; default: half of the memory available)")
        ->type_name("SIZE")
        ->each([&options](const std::string&) { options.maxMemoryGiven = true; });
    command->add_flag("-q,--quiet", options.quiet,
                      "print only errors (no progress line, no summary)");
}

int RunBatch(const BatchOptions& options, const BatchJob& job, const MemoryEstimate& estimate) {
    std::uint64_t budgetBytes = kNoLimit;
    if (options.maxMemoryGiven) {
        const std::optional<std::uint64_t> parsed = ParseMemorySize(options.maxMemory);
        if (!parsed) {
            ReportError("", "--max-memory: expected a size in bytes, or with K, M or G, not '" +
                                options.maxMemory + "'");
            return kExitUsage;
        }
        budgetBytes = *parsed;
    }
    if (options.outDirGiven && options.outDir.empty()) {
        ReportError("", "--out-dir: the folder name is empty");
        return kExitUsage;
    }
    const bool batch = options.outDirGiven || options.inPlace;
    if (!batch) {
        if (options.files.size() != 2) {
            ReportError(
                "", "expected INPUT OUTPUT, or several inputs with --out-dir DIR or --in-place");
            return kExitUsage;
        }
        if (RefuseTerminalOutput(options.files[1])) return kExitOutput;
        WarnOfOtherFormatName(options.files[1]);
        return job(InputPath(options.files[0]), OutputPath(options.files[1]));
    }
    if (options.outDirGiven) {
        // A folder that does not exist yet is made, with the folders above it, as mkdir -p
        // makes them.
        std::error_code error;
        const fs::path folder = PathOf(options.outDir);
        const fs::file_status status = fs::status(folder, error);
        if (status.type() == fs::file_type::not_found) {
            error.clear();
            fs::create_directories(folder, error);
            if (error) {
                ReportError(options.outDir, error.message());
                return kExitOutput;
            }
        } else if (!fs::is_directory(status)) {
            ReportError(options.outDir, error ? error.message() : "not a directory");
            return kExitUsage;
        }
    }
    if (!options.maxMemoryGiven) budgetBytes = DefaultMemoryBudget();

    const std::size_t count = options.files.size();
    std::vector<Job> jobs(count);
    unsigned threads = options.jobs ? options.jobs : vizir::UsableCores();
    threads =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, count)));

#if defined(_WIN32)
    const bool terminal = _isatty(_fileno(stderr)) != 0;
#else
    const bool terminal = isatty(STDERR_FILENO) != 0;
#endif
    Progress progress(count, terminal && !options.quiet);
    MemoryBudget budget(budgetBytes);
    // Every thread first names and identifies jobs, a block at a time: a large batch costs
    // thousands of lookups. Once all are identified, the calling thread plans the batch while
    // the others wait, and then every thread runs jobs.
    const fs::path outDir = options.outDirGiven ? PathOf(options.outDir) : fs::path();
    std::atomic<std::size_t> nextBlock{0};
    // What a thread's naming, identifying or planning threw (std::bad_alloc): once the threads
    // are joined, the calling thread throws it, and no job runs.
    std::mutex failureLock;
    std::exception_ptr failure;
    auto keepFailure = [&] {
        const std::lock_guard<std::mutex> hold(failureLock);
        if (!failure) failure = std::current_exception();
    };
    auto identify = [&] {
        constexpr std::size_t kBlock = 32;
        try {
            FolderCanon folders;
            for (std::size_t b = nextBlock++ * kBlock; b < count; b = nextBlock++ * kBlock) {
                for (std::size_t i = b; i < std::min(count, b + kBlock); ++i) {
                    Job& j = jobs[i];
                    j.input = options.files[i];
                    j.output =
                        options.outDirGiven ? TextOf(outDir / PathOf(j.input).filename()) : j.input;
                    j.inputId = Identify(j.input, folders);
                    if (!j.inputId.error.empty()) continue;
                    j.outputId = j.output == j.input ? j.inputId : Identify(j.output, folders);
                }
            }
        } catch (...) {
            keepFailure();
        }
    };
    std::atomic<std::size_t> next{0};
    std::atomic<int> worst{kExitOk};
    std::atomic<std::size_t> failed{0};
    std::atomic<std::size_t> skipped{0};
    std::atomic<std::size_t> finished{0};
    // Once a file fails on a full disk or a spent quota, no further file starts: those not
    // started by then are counted as skipped, and said so in one line. Files already running
    // go on. A job that never gets to start is left out of the progress line.
    std::mutex startLock;
    std::size_t started = 0;
    bool diskFull = false;
    std::size_t notStarted = 0;
    auto mayStart = [&] {
        const std::lock_guard<std::mutex> hold(startLock);
        if (diskFull) return false;
        ++started;
        return true;
    };
    auto stopForFullDisk = [&](int error) {
        std::size_t left = 0;
        {
            const std::lock_guard<std::mutex> hold(startLock);
            if (diskFull) return;
            diskFull = true;
            next = count;
            left = notStarted = count - started;
        }
        if (left == 0) return;
        ReportError("", std::string("stopping: ") +
                            (error == ENOSPC ? "the disk is full" : "the disk quota is exceeded") +
                            "; " + std::to_string(left) + (left == 1 ? " file" : " files") +
                            " not started");
    };
    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            // After an interruption no file starts; those in flight are abandoned.
            if (InterruptSignal() != 0) break;
            const Job& j = jobs[i];
            int status = kExitOk;
            if (!j.reason.empty()) {
                if (!mayStart()) continue;
                if (!(j.status == kExitOk && options.quiet)) ReportError(j.reportPath, j.reason);
                status = j.status;
                ++(j.skipped ? skipped : failed);
            } else {
                // Declared first, so that the job's reservation is returned before a replaced
                // output is let go of.
                const HeldOutput output(j.output);
                const std::uint64_t bytes = estimate ? estimate(ReadShape(j.input, output)) : 0;
                const Reservation reservation(budget, bytes);
                if (!mayStart()) continue;
                TakeFullDiskReport();  // only what this job reports counts
                status = job(j.input, j.output);
                const int full = TakeFullDiskReport();
                if (status != kExitOk && InterruptSignal() != 0) continue;
                if (status != kExitOk) ++failed;
                if (status != kExitOk && full != 0) stopForFullDisk(full);
            }
            ++finished;
            int seen = worst.load();
            while (status > seen && !worst.compare_exchange_weak(seen, status)) {
            }
            progress.Finished(j.inputId.size);
        }
    };
    // Three phases: every thread started (a thread that ran at once could take the CPU of
    // the one still starting the others), every job identified, the plan made.
    std::barrier phases(static_cast<std::ptrdiff_t>(threads));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back([&] {
                phases.arrive_and_wait();
                identify();
                phases.arrive_and_wait();
                phases.arrive_and_wait();
                worker();
            });
        } catch (const std::system_error&) {
            phases.arrive_and_drop();  // one thread fewer: the others share its work
        }
    }
    phases.arrive_and_wait();
    identify();
    phases.arrive_and_wait();
    if (!failure) {
        try {
            PlanJobs(jobs, options.inPlace);
        } catch (...) {
            keepFailure();
        }
    }
    if (failure) next = count;  // no job starts
    phases.arrive_and_wait();
    worker();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    SetProgressLine("");

    if (const int signal = InterruptSignal(); signal != 0) {
        const std::size_t done = finished - failed - skipped;
        std::fprintf(stderr, "vizir: interrupted by %s: %zu of %zu %s done\n",
                     InterruptName(signal), done, jobs.size(), jobs.size() == 1 ? "file" : "files");
        return 128 + signal;
    }
    if (!options.quiet) {
        const std::size_t notDone = failed + skipped + notStarted;
        std::fprintf(stderr, "vizir: %zu %s: %zu done, %zu failed, %zu skipped\n", jobs.size(),
                     jobs.size() == 1 ? "file" : "files", jobs.size() - notDone, failed.load(),
                     skipped + notStarted);
    }
    return worst;
}

}  // namespace vizir::cli

#include "bmpfile/output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vizir {
namespace {

std::string DirectoryPart(const std::string& path) {
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
    return path.substr(DirectoryPart(path).size());
}

// Six characters that make a temporary name unlikely to exist already; the
// open is exclusive, so a clash only costs another try.
std::string UniqueSuffix(unsigned attempt) {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
    seed ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&seed)) << 7;
    seed += attempt;
#if !defined(_WIN32)
    seed ^= static_cast<std::uint64_t>(getpid()) << 32;
#endif
    static const char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        suffix += kAlphabet[(seed >> 33) % 62];
    }
    return suffix;
}

SaveResult Failure(SaveError error, int systemError) {
    SaveResult result;
    result.error = error;
    result.systemError = systemError;
    return result;
}

}  // namespace

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
}

void OutputFile::NoteWriteFailure() {
    if (writeError_ == 0) writeError_ = errno != 0 ? errno : EIO;
}

#if defined(_WIN32)

SaveResult OutputFile::Open(const char* path) {
    if (!path || !*path) return Failure(SaveError::CannotOpen, ENOENT);
    target_ = path;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Failure(SaveError::CannotOpen, EISDIR);
        if (attributes & FILE_ATTRIBUTE_READONLY) return Failure(SaveError::CannotOpen, EACCES);
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string candidate =
            DirectoryPart(target_) + "." + NamePart(target_) + "." + UniqueSuffix(attempt) + ".tmp";
        stream_ = std::fopen(candidate.c_str(), "wbx");
        if (stream_) {
            temporary_ = candidate;
            return SaveResult{};
        }
        if (errno != EEXIST) break;
    }
    return Failure(SaveError::CannotOpen, errno);
}

SaveResult OutputFile::Commit() {
    if (!stream_) return Failure(SaveError::CannotOpen, EBADF);
    if (std::fflush(stream_) != 0) NoteWriteFailure();
    if (std::fclose(stream_) != 0) NoteWriteFailure();
    stream_ = nullptr;
    if (writeError_ != 0) {
        Discard();
        return Failure(SaveError::WriteFailed, writeError_);
    }
    if (!MoveFileExA(temporary_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Discard();
        return Failure(SaveError::ReplaceFailed, EACCES);
    }
    temporary_.clear();
    return SaveResult{};
}

#else

SaveResult OutputFile::Open(const char* path) {
    if (!path || !*path) return Failure(SaveError::CannotOpen, ENOENT);
    target_ = path;

    struct stat linkInfo {};
    if (lstat(path, &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
        if (char* resolved = realpath(path, nullptr)) {
            target_ = resolved;
            std::free(resolved);
        } else {
            // A dangling link: writing through it creates the file it names.
            stream_ = std::fopen(path, "wb");
            return stream_ ? SaveResult{} : Failure(SaveError::CannotOpen, errno);
        }
    }

    struct stat info {};
    const bool exists = stat(target_.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) return Failure(SaveError::CannotOpen, errno);
    if (exists) {
        if (S_ISDIR(info.st_mode)) return Failure(SaveError::CannotOpen, EISDIR);
        if (!S_ISREG(info.st_mode)) {
            stream_ = std::fopen(target_.c_str(), "wb");
            return stream_ ? SaveResult{} : Failure(SaveError::CannotOpen, errno);
        }
        if (access(target_.c_str(), W_OK) != 0) return Failure(SaveError::CannotOpen, errno);
    }

    int fd = -1;
    std::string candidate;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        candidate =
            DirectoryPart(target_) + "." + NamePart(target_) + "." + UniqueSuffix(attempt) + ".tmp";
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Failure(SaveError::CannotOpen, errno);
    temporary_ = candidate;
    if (exists) {
        // Keep the replaced file's owner (only possible for a privileged
        // caller) and permission bits.
        if (fchown(fd, info.st_uid, info.st_gid) != 0) {
            // Not permitted for ordinary users; the new file keeps the caller's ownership.
        }
        fchmod(fd, info.st_mode & 07777);
    }
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int error = errno;
        ::close(fd);
        Discard();
        return Failure(SaveError::CannotOpen, error);
    }
    return SaveResult{};
}

SaveResult OutputFile::Commit() {
    if (!stream_) return Failure(SaveError::CannotOpen, EBADF);
    if (std::fflush(stream_) != 0) NoteWriteFailure();
    if (std::ferror(stream_)) NoteWriteFailure();
    if (std::fclose(stream_) != 0) NoteWriteFailure();
    stream_ = nullptr;
    if (writeError_ != 0) {
        Discard();
        return Failure(SaveError::WriteFailed, writeError_);
    }
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            const int error = errno;
            Discard();
            return Failure(SaveError::ReplaceFailed, error);
        }
        temporary_.clear();
    }
    return SaveResult{};
}

#endif

}  // namespace vizir

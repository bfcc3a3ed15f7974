// OutputFile on POSIX systems: an anonymous file (or a private temporary) in the target's
// folder, given the replaced file's metadata and renamed over it.
#include "bmpfile/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bmpfile/save_controls.h"
#include "bmpfile/temporary_name.h"
#include "image/nothrow_array.h"

namespace vizir {

namespace {

// The folder that holds `path`, "." for a bare name.
std::string FolderOf(const std::string& path) {
    std::string folder = DirectoryPart(path);
    if (folder.empty()) folder.push_back('.');
    return folder;
}

// Links followed before a save gives up with ELOOP, as the system does.
constexpr int kMaxLinks = 40;

// The descriptor that `path` names: /dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N or /proc/PID/fd/N with
// this process's PID. -1 for any other path.
int NamedDescriptor(const std::string& path) {
    std::string p;
    for (const char c : path) {
        if (c == '/' && !p.empty() && p.back() == '/') continue;
        p += c;
    }
    if (p == "/dev/stdin") return 0;
    if (p == "/dev/stdout") return 1;
    if (p == "/dev/stderr") return 2;
    if (p.compare(0, 5, "/dev/") != 0 && p.compare(0, 6, "/proc/") != 0) return -1;
    // This process's number only for a path that could hold it.
    const bool ownNumber = p.size() > 6 && p[6] >= '1' && p[6] <= '9';
    const std::string prefixes[] = {
        "/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
        ownNumber ? "/proc/" + std::to_string(getpid()) + "/fd/" : std::string("/dev/fd/")};
    for (const std::string& prefix : prefixes) {
        if (p.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = p.substr(prefix.size());
        if (digits.empty() || digits.size() > 9) return -1;
        int number = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return -1;
            number = number * 10 + (c - '0');
        }
        return number;
    }
    return -1;
}

#if defined(__linux__)
// The descriptor of this process that the link `link` stands for, or -1: a link on procfs
// named by a number N (/proc/self/fd/N however it is spelled: /dev/fd/../fd/N,
// /proc/PID/task/TID/fd/N) that leads to the very file this process has open as N.
int DescriptorLink(const std::string& link) {
    constexpr decltype(statfs::f_type) kProcfs = 0x9FA0;
    const std::string name = NamePart(link);
    if (name.empty() || name.size() > 9) return -1;
    int number = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    struct statfs system {};
    if (statfs(FolderOf(link).c_str(), &system) != 0 || system.f_type != kProcfs) return -1;
    struct stat named {};
    struct stat held {};
    if (stat(link.c_str(), &named) != 0 || fstat(number, &held) != 0) return -1;
    return named.st_dev == held.st_dev && named.st_ino == held.st_ino ? number : -1;
}
#endif

// Whether the link `link` may be followed: in a sticky, world-writable folder
// only a link owned by the caller or by the folder's owner is, as the system
// does for open() with protected symlinks.
bool MayFollow(const std::string& link, const struct stat& linkInfo) {
    const std::string folder = FolderOf(link);
    struct stat folderInfo {};
    if (stat(folder.c_str(), &folderInfo) != 0) return false;
    if ((folderInfo.st_mode & S_ISVTX) == 0 || (folderInfo.st_mode & S_IWOTH) == 0) return true;
    return linkInfo.st_uid == geteuid() || linkInfo.st_uid == folderInfo.st_uid;
}

// The text of the link `link`, or empty with errno set.
std::string ReadLink(const std::string& link) {
    std::size_t size = 256;
    for (;;) {
        auto buffer = AllocateArray<char>(size);
        if (!buffer) {
            errno = ENOMEM;
            return std::string();
        }
        const ssize_t length = readlink(link.c_str(), buffer.get(), size);
        if (length < 0) return std::string();
        if (static_cast<std::size_t>(length) < size)
            return std::string(buffer.get(), static_cast<std::size_t>(length));
        size *= 2;
    }
}

// Follows the links `path` ends in. Sets `target` to the file they lead to,
// `descriptor` to the descriptor it names (or -1) and `info` to its status
// when `exists`. Returns 0 or an error number.
int Resolve(const std::string& path, std::string& target, int& descriptor, bool& exists,
            struct stat& info) {
    target = path;
    for (int links = 0;; ++links) {
        descriptor = NamedDescriptor(target);
        if (descriptor >= 0) return 0;
        if (lstat(target.c_str(), &info) != 0) {
            if (errno != ENOENT) return errno;
            exists = false;
            return 0;
        }
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            return 0;
        }
        if (links == kMaxLinks) return ELOOP;
#if defined(__linux__)
        descriptor = DescriptorLink(target);
        if (descriptor >= 0) return 0;
#endif
        if (!MayFollow(target, info)) return EACCES;
        const std::string next = ReadLink(target);
        if (next.empty()) {
            // No longer a link, or gone: the name is looked at again.
            if (errno == EINVAL || errno == ENOENT) continue;
            return errno != 0 ? errno : ENOENT;
        }
        if (next[0] == '/') {
            target = next;
        } else {
            target = DirectoryPart(target);
            target += next;
        }
    }
}

// The permission bits the process's umask leaves of 0666.
mode_t UmaskedMode() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[8192];
        std::size_t used = 0;
        ssize_t got = 0;
        while (used < sizeof text - 1 &&
               (got = ::read(fd, text + used, sizeof text - 1 - used)) > 0)
            used += static_cast<std::size_t>(got);
        ::close(fd);
        text[used] = '\0';
        if (const char* line = std::strstr(text, "\nUmask:")) {
            char* end = nullptr;
            const unsigned long mask = std::strtoul(line + 7, &end, 8);
            if (end != line + 7) return static_cast<mode_t>(0666 & ~mask);
        }
    }
    // No /proc: read the mask by setting it, which is brief but not atomic.
    const mode_t mask = umask(077);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// The mode a file created with 0666 in `folder` would have: narrowed by the
// folder's default ACL when it has one, else by the umask.
mode_t NewFileMode(const std::string& folder) {
    unsigned char acl[4 + 8 * 64];
    const ssize_t size = getxattr(folder.c_str(), "system.posix_acl_default", acl, sizeof acl);
    if (size < 4 + 8 || (size - 4) % 8 != 0 || acl[0] != 2 || acl[1] != 0 || acl[2] != 0 ||
        acl[3] != 0)
        return UmaskedMode();
    int owner = -1, group = -1, mask = -1, other = -1;
    for (ssize_t at = 4; at < size; at += 8) {
        const unsigned tag = acl[at] | (acl[at + 1] << 8);
        const int permissions = acl[at + 2] & 7;
        if (tag == 0x01) owner = permissions;
        if (tag == 0x04) group = permissions;
        if (tag == 0x10) mask = permissions;
        if (tag == 0x20) other = permissions;
    }
    if (owner < 0 || group < 0 || other < 0) return UmaskedMode();
    const int groupBits = mask >= 0 ? mask : group;
    return static_cast<mode_t>(0666 & ((owner << 6) | (groupBits << 3) | other));
}

// Takes the owning group's permissions out of the access ACL `acl` (`size` bytes).
void ClearOwningGroupEntry(char* acl, ssize_t size) {
    for (ssize_t at = 4; at + 8 <= size; at += 8) {
        const unsigned tag = static_cast<unsigned char>(acl[at]) |
                             (static_cast<unsigned>(static_cast<unsigned char>(acl[at + 1])) << 8);
        if (tag == 0x04) {
            acl[at + 2] = 0;
            acl[at + 3] = 0;
        }
    }
}

// Copies the extended attributes of `source` to the file open as `fd`,
// skipping those the caller may not set. An access ACL the new file inherited
// from its folder goes when the source has none. With `groupKept` false the
// copied ACL gives the new file's group (not the source's) nothing.
void CopyAttributes(const std::string& source, int fd, bool groupKept) {
    static const char kAccessAcl[] = "system.posix_acl_access";
    bool sourceHasAcl = false;
    // Most files have no attributes or a short list: one call reads it.
    char shortList[1024];
    const char* list = shortList;
    std::unique_ptr<char[]> longList;
    ssize_t listed = listxattr(source.c_str(), shortList, sizeof shortList);
    if (listed < 0 && errno == ERANGE) {
        const ssize_t listSize = listxattr(source.c_str(), nullptr, 0);
        longList = AllocateArray<char>(listSize > 0 ? static_cast<std::uint64_t>(listSize) : 1);
        listed = listSize > 0 && longList
                     ? listxattr(source.c_str(), longList.get(), static_cast<std::size_t>(listSize))
                     : 0;
        list = longList.get();
    }
    for (ssize_t at = 0; at < listed;) {
        const char* name = list + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        if (std::strcmp(name, kAccessAcl) == 0) sourceHasAcl = true;
        const ssize_t valueSize = getxattr(source.c_str(), name, nullptr, 0);
        if (valueSize < 0) continue;
        auto value = AllocateArray<char>(static_cast<std::uint64_t>(valueSize) + 1);
        if (!value) continue;
        const ssize_t got =
            getxattr(source.c_str(), name, value.get(), static_cast<std::size_t>(valueSize));
        if (got < 0) continue;
        if (!groupKept && std::strcmp(name, kAccessAcl) == 0)
            ClearOwningGroupEntry(value.get(), got);
        if (fsetxattr(fd, name, value.get(), static_cast<std::size_t>(got), 0) != 0) {
            // Not the caller's to set (trusted.*, some security labels): left out.
        }
    }
    if (!sourceHasAcl && fremovexattr(fd, kAccessAcl) != 0) {
        // Usually there is none to remove.
    }
}

// What this process learnt about linking anonymous files: unknown, works or
// does not. Facts of the process (its privileges, its /proc), found once.
enum class Fact : int { Unknown, Yes, No };
std::atomic<Fact> linkByDescriptor{Fact::Unknown};  // linkat(fd, "", AT_EMPTY_PATH)
std::atomic<Fact> procDescriptors{Fact::Unknown};   // /proc/self/fd/N names an open file

int LinkThroughProc(int fd, const std::string& name) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        procDescriptors.store(Fact::Yes, std::memory_order_relaxed);
        return 0;
    }
    return errno;
}

// Gives the anonymous file open as `fd` the name `name`: straight from the
// descriptor where the caller may (root, CAP_DAC_READ_SEARCH), else through
// /proc.
int LinkDescriptor(int fd, const std::string& name) {
#if defined(AT_EMPTY_PATH)
    if (linkByDescriptor.load(std::memory_order_relaxed) != Fact::No) {
        if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
            linkByDescriptor.store(Fact::Yes, std::memory_order_relaxed);
            return 0;
        }
        // ENOENT is also how a caller without the privilege is refused.
        if (errno != ENOENT) return errno;
        const int error = LinkThroughProc(fd, name);
        if (error == 0) linkByDescriptor.store(Fact::No, std::memory_order_relaxed);
        return error;
    }
#endif
    return LinkThroughProc(fd, name);
}

// Flushes the folder entry of `path` to the device, so that a rename into it
// survives a crash. 0, or the error of opening or flushing the folder; a file
// system that cannot flush (EINVAL) has nothing to flush, as for the file.
int SyncFolder(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno != 0 ? errno : EIO;
    ::close(fd);
    return error;
}

// What a save whose file is in place reports once its folder was flushed, or not.
SaveResult AfterFolderSync(SaveResult saved, const std::string& target) {
    if (!saved.ok() || !DurableSaves()) return saved;
    if (const int error = SyncFolder(target); error != 0) {
        saved.error = SaveError::FolderNotFlushed;
        saved.systemError = error;
    }
    return saved;
}

// Opens `target`, which `seen` (its lstat) describes as a device or a FIFO, for writing
// in place. Without following a link that took the name since it was looked at, and only
// when the descriptor is the very file that was seen; a FIFO blocks until a reader comes, a
// device is opened without waiting (for a carrier, say) and then written normally. Returns
// the descriptor, or -1 with `error` set: ESTALE when the name now leads elsewhere.
int OpenInPlace(const std::string& target, const struct stat& seen, int& error) {
    const bool fifo = S_ISFIFO(seen.st_mode);
    const int fd = ::open(target.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK));
    if (fd < 0) {
        // A name that became a link, or went, is looked at again.
        error = errno == ELOOP || errno == ENOENT ? ESTALE : errno;
        return -1;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
        (opened.st_mode & S_IFMT) != (seen.st_mode & S_IFMT)) {
        ::close(fd);
        error = ESTALE;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (!fifo && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// An anonymous file in `folder` that can be given a name later, or -1. It is
// created with `mode` (narrowed by the umask or the folder's default ACL as any
// create is): without a name nobody else can open it.
int OpenAnonymous(const std::string& folder, mode_t mode) {
#if defined(O_TMPFILE)
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // Linking it later goes through /proc unless the descriptor can be linked
    // itself; without either, use a named file.
    if (linkByDescriptor.load(std::memory_order_relaxed) == Fact::Yes ||
        procDescriptors.load(std::memory_order_relaxed) == Fact::Yes)
        return fd;
    struct stat info {};
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (stat(self, &info) == 0) {
        procDescriptors.store(Fact::Yes, std::memory_order_relaxed);
        return fd;
    }
    ::close(fd);
#else
    (void)folder;
    (void)mode;
#endif
    return -1;
}

}  // namespace

bool OutputFile::NamesDescriptor(const char* path) {
    if (!path || !*path) return false;
    std::string target;
    int descriptor = -1;
    bool exists = false;
    struct stat info {};
    return Resolve(path, target, descriptor, exists, info) == 0 && descriptor >= 0;
}

void OutputFile::StartWriteBack() {
#if defined(__linux__)
    // ext4 and btrfs write a file out when it is renamed over another one, in
    // the rename; other systems, and new targets, leave it to the kernel's
    // flusher, which a process is better not to do early.
    constexpr decltype(statfs::f_type) kExt4 = 0xEF53;
    constexpr decltype(statfs::f_type) kBtrfs = 0x9123683E;
    if (writeBack_ < 0) {
        struct statfs system {};
        const bool renamed = replacing_ && (anonymous_ || !temporary_.empty());
        writeBack_ = renamed && fstatfs(fileno(stream_), &system) == 0 &&
                     (system.f_type == kExt4 || system.f_type == kBtrfs);
    }
    if (writeBack_ == 1) {
        // From where the last one started to the end: what the stream still
        // holds is taken by the next one or by the rename.
        if (sync_file_range(fileno(stream_), static_cast<off_t>(writeBackFrom_), 0,
                            SYNC_FILE_RANGE_WRITE) != 0)
            writeBack_ = 0;
        writeBackFrom_ = handed_ > kBufferBytes ? handed_ - kBufferBytes : 0;
        return;
    }
#endif
    writeBack_ = 0;
}

SaveResult OutputFile::Open(const char* path) {
    if (!path || !*path) return SaveFailure(SaveError::CannotOpen, ENOENT);

    int descriptor = -1;
    bool exists = false;
    struct stat info {};
    // A device or FIFO target whose name changes between the look and the open is looked at
    // again, as many times as links are followed.
    for (int looks = 0;; ++looks) {
        errno = 0;
        if (const int error = Resolve(path, target_, descriptor, exists, info); error != 0)
            return SaveFailure(SaveError::CannotOpen, error);
        if (descriptor >= 0 || !exists || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) break;
        if (CancelRequested()) return SaveFailure(SaveError::Cancelled, ECANCELED);
        int error = 0;
        const int fd = OpenInPlace(target_, info, error);
        if (fd >= 0) {
            stream_ = fdopen(fd, "wb");
            if (stream_) return SaveResult{};
            error = errno;
            ::close(fd);
        }
        // A signal that asks for the cancel interrupts an open that waits for a reader.
        if (error == EINTR && CancelRequested())
            return SaveFailure(SaveError::Cancelled, ECANCELED);
        if (error != ESTALE) return SaveFailure(SaveError::CannotOpen, error);
        if (looks == kMaxLinks) return SaveFailure(SaveError::CannotOpen, ELOOP);
    }

    if (descriptor >= 0) {
        // Written through a copy of the descriptor, at its offset and with its
        // flags (an append stays an append).
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
            return SaveFailure(SaveError::CannotOpen, EBADF);
        const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return SaveFailure(SaveError::CannotOpen, errno);
        stream_ = fdopen(copy, "wb");
        if (!stream_) {
            const int error = errno;
            ::close(copy);
            return SaveFailure(SaveError::CannotOpen, error);
        }
        return SaveResult{};
    }

    if (exists) {
        if (S_ISDIR(info.st_mode)) return SaveFailure(SaveError::CannotOpen, EISDIR);
        if (access(target_.c_str(), W_OK) != 0) return SaveFailure(SaveError::CannotOpen, errno);
        replacing_ = true;
        mode_ = info.st_mode & 07777;
        owner_ = info.st_uid;
        group_ = info.st_gid;
    }

    const std::string folder = FolderOf(target_);
    // A replacement starts with the permission bits of the file it replaces,
    // a new file with those a plain create gives: usually nothing is left to
    // change at the end.
    int fd = OpenAnonymous(folder, replacing_ ? static_cast<mode_t>(mode_ & 0777) : 0666);
    if (fd >= 0) {
        anonymous_ = true;
    } else {
        // Created private; the final mode is given once the file is complete.
        bool shortName = false;
        std::string candidate;
        for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            candidate = TemporaryName(target_, attempt, shortName);
            fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) break;
            if (errno == ENAMETOOLONG && !shortName) {
                shortName = true;
                continue;
            }
            if (errno != EEXIST) break;
        }
        if (fd < 0) return SaveFailure(SaveError::CannotOpen, errno);
        temporary_ = candidate;
    }
    if (replacing_) {
        struct stat created {};
        if (fstat(fd, &created) == 0) {
            createdMode_ = created.st_mode & 07777;
            createdOwner_ = created.st_uid;
            createdGroup_ = created.st_gid;
        }
    }
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int error = errno;
        ::close(fd);
        Discard();
        return SaveFailure(SaveError::CannotOpen, error);
    }
    // A buffer of its own spares the stream a look at the file for one and
    // writes a small file in one call, a large one in few.
    buffer_ = AllocateArray<char>(kBufferBytes);
    if (buffer_ && setvbuf(stream_, buffer_.get(), _IOFBF, kBufferBytes) != 0) buffer_.reset();
    return SaveResult{};
}

void OutputFile::ApplyMetadata(int fd, SaveResult& saved) const {
    if (!replacing_) {
        // An anonymous file was created with the mode a plain create gives.
        if (anonymous_) return;
        const std::string folder = FolderOf(target_);
        if (fchmod(fd, NewFileMode(folder)) != 0) {
            // The file keeps the private mode it was created with.
        }
        return;
    }
    // The owner only changes for a privileged caller; the group for any
    // member of it.
    std::uint32_t mode = mode_;
    if ((createdOwner_ != owner_ || createdGroup_ != group_) &&
        fchown(fd, static_cast<uid_t>(owner_), static_cast<gid_t>(group_)) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group_)) != 0) {
        // The new file has the caller's group: what the old group could do is not handed to
        // it (nor set-group-ID).
        saved.groupNotKept = group_;
        saved.groupError = errno != 0 ? errno : EPERM;
        mode &= ~static_cast<std::uint32_t>(S_IRWXG | S_ISGID);
    }
    // The mode before the attributes, so that a copied ACL is what remains. A
    // change of owner only clears set-id bits, which the file was not created
    // with.
    if (createdMode_ != mode && fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        // The file keeps the mode it was created with.
    }
    CopyAttributes(target_, fd, saved.groupNotKept < 0);
}

SaveResult OutputFile::LinkAnonymous(int fd) {
    if (!replacing_) {
        // Linking never replaces: a target made in the meantime is replaced
        // through a temporary name below.
        const int error = LinkDescriptor(fd, target_);
        if (error == 0) return SaveResult{};
        if (error != EEXIST) return SaveFailure(SaveError::ReplaceFailed, error);
    }
    bool shortName = false;
    int error = EEXIST;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = TemporaryName(target_, attempt, shortName);
        error = LinkDescriptor(fd, candidate);
        if (error == 0) {
            temporary_ = candidate;
            break;
        }
        if (error == ENAMETOOLONG && !shortName) {
            shortName = true;
            continue;
        }
        if (error != EEXIST) break;
    }
    if (error != 0) return SaveFailure(SaveError::ReplaceFailed, error);
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int renameError = errno;
        Discard();
        return SaveFailure(SaveError::ReplaceFailed, renameError);
    }
    temporary_.clear();
    return SaveResult{};
}

SaveResult OutputFile::Commit() {
    if (!stream_) return SaveFailure(SaveError::CannotOpen, EBADF);
    if (std::fflush(stream_) != 0) NoteWriteFailure();
    if (std::ferror(stream_)) NoteWriteFailure();
    const bool newFile = anonymous_ || !temporary_.empty();
    SaveResult metadata;
    if (newFile && writeError_ == 0) ApplyMetadata(fileno(stream_), metadata);
    // The data and the metadata reach the device before the file gets its
    // name; a pipe or a terminal has nothing to flush.
    if (DurableSaves() && writeError_ == 0 && fsync(fileno(stream_)) != 0 && errno != EINVAL &&
        errno != EROFS)
        NoteWriteFailure();
    // The last moment a cancel can still leave the target as it was.
    CheckCancel();
    // An anonymous file vanishes with its last descriptor: keep one to link.
    int keep = -1;
    if (anonymous_ && writeError_ == 0) {
        keep = fcntl(fileno(stream_), F_DUPFD_CLOEXEC, 0);
        if (keep < 0) NoteWriteFailure();
    }
    if (std::fclose(stream_) != 0) NoteWriteFailure();
    stream_ = nullptr;
    if (writeError_ != 0) {
        if (keep >= 0) ::close(keep);
        Discard();
        if (cancelled_) return SaveFailure(SaveError::Cancelled, ECANCELED);
        return SaveFailure(SaveError::WriteFailed, writeError_);
    }
    if (anonymous_) {
        SaveResult linked = LinkAnonymous(keep);
        ::close(keep);
        if (!linked.ok()) {
            Discard();
            return linked;
        }
        linked.groupNotKept = metadata.groupNotKept;
        linked.groupError = metadata.groupError;
        return AfterFolderSync(linked, target_);
    }
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            const int error = errno;
            Discard();
            return SaveFailure(SaveError::ReplaceFailed, error);
        }
        temporary_.clear();
        return AfterFolderSync(metadata, target_);
    }
    return SaveResult{};
}

}  // namespace vizir

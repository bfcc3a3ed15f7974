// What a save must not do to the files around it: show a private file's new
// content to others while it is written, leave pieces behind when killed,
// replace a log that /dev/stdout stands for, write a partial file through a
// dangling link, drop the group and attributes of a shared file, fail on long
// names, or follow a link another user planted in a sticky folder.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bmpfile/bmp_save.h"
#include "bmpfile/output_file.h"
#include "highlight/highlight.h"
#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir::testing {
namespace {

namespace fs = std::filesystem;

// Stands for an unprivileged user: the group test runs the tool under this id, and the sticky
// folder test makes it the owner of the links.
constexpr uid_t kNobody = 65534;
// A group nobody belongs to, given to the child as a supplementary group.
constexpr gid_t kSharedGroup = 4242;

// Uses lstat, so for a link this is the link's own inode. A failed call gives 0, which means that
// two missing files would compare as equal.
ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The structure starts zeroed, so a path that cannot be examined yields mode 0 and group 0 rather
// than random values.
struct stat StatOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// Dot files are listed too, so a hidden temporary file left by a save makes the comparisons fail.
// The order is whatever the file system gives; a caller expecting more than one name has to sort.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string Attribute(const std::string& path, const char* name) {
    char value[1024];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(size));
}

// An access ACL in the form the system stores it: owner rw, user 1234 r,
// owning group rw, mask rw, others nothing.
std::string SampleAcl() {
    Bytes acl;
    Put32(acl, 2);  // the format's version
    auto entry = [&acl](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
        Put16(acl, tag);
        Put16(acl, permissions);
        Put32(acl, id);
    };
    // Permissions are the usual bits, 4 for read and 2 for write, and 0xFFFFFFFF fills the id of
    // entries that name no user. The kernel wants the entries in this order, and wants a mask once
    // a named user is present. With an ACL the mask takes the place of the group bits, so this one
    // matches mode 0660.
    entry(0x01, 6, 0xFFFFFFFF);
    entry(0x02, 4, 1234);
    entry(0x04, 6, 0xFFFFFFFF);
    entry(0x10, 6, 0xFFFFFFFF);
    entry(0x20, 0, 0xFFFFFFFF);
    return std::string(acl.begin(), acl.end());
}

// The umask for one test, restored afterwards.
class ScopedUmask {
  public:
    // The umask belongs to the whole process and is inherited by the programs a test starts, so it
    // has to be put back even when an assertion leaves the test early.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

// Blocks every open on the file system that holds `where` until it has noted
// the mode of the file being opened: what another process that opened the
// file at that moment could have read.
class OpenWatcher {
  public:
    struct Seen {
        ino_t inode;
        mode_t mode;
    };

    // On failure the constructor leaves a text in reason_ and starts no thread; the test asks
    // Reason() before relying on the watcher.
    explicit OpenWatcher(const fs::path& where) {
        // Permission events need the content class, and creating such a group needs privileges.
        // Close-on-exec keeps the descriptor out of the tool that is started later.
        fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fd_ < 0) {
            reason_ = std::string("fanotify is not available: ") + std::strerror(errno);
            return;
        }
        // The mark covers the whole mount, not just the folder, so opens anywhere on it wait for
        // an answer. That is why the test gives the watcher a tmpfs of its own.
        if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD,
                            where.c_str()) != 0) {
            reason_ = std::string("cannot watch opens: ") + std::strerror(errno);
            return;
        }
        // Started last, in the constructor's body, when the members declared after thread_ exist
        // as well: Listen() uses the mutex and the list.
        thread_ = std::thread([this] { Listen(); });
    }
    // The thread is joined before the descriptor is closed, so Listen() cannot poll or read a
    // closed number. After Stop() the thread is no longer joinable and just the close remains.
    ~OpenWatcher() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatcher(const OpenWatcher&) = delete;
    OpenWatcher& operator=(const OpenWatcher&) = delete;

    const std::string& Reason() const { return reason_; }
    // Meant to be called once the watched program has exited. Its opens were held until Listen()
    // had noted and answered them, so the list is complete by then.
    std::vector<Seen> Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    void Listen() {
        // The kernel writes event structures straight into this buffer, so it needs their
        // alignment, which a plain char array does not promise.
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            // The 20 ms timeout bounds how long a stop request goes unnoticed when no file is
            // being opened.
            if (::poll(&ready, 1, 20) <= 0) continue;
            ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            // One read can return several events of varying length. FAN_EVENT_NEXT moves to the
            // following one and lowers length by the size of the one just passed.
            for (; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
                // An event without a descriptor, such as the one for an overflowing queue,
                // concerns no file and expects no answer.
                if (event->fd < 0) continue;
                struct stat info {};
                // The descriptor refers to the very file being opened, so the mode is right even
                // when the file has no name yet or is renamed a moment later.
                if (::fstat(event->fd, &info) == 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    seen_.push_back(Seen{info.st_ino, info.st_mode});
                }
                // The opener stays blocked until this answer is written. Noting the mode first
                // means that it cannot have been changed by the opener in between.
                const fanotify_response response{event->fd, FAN_ALLOW};
                if (::write(fd_, &response, sizeof response) != sizeof response) {
                    // The event is answered when the descriptor closes.
                }
                ::close(event->fd);
            }
        }
    }

    int fd_ = -1;
    std::string reason_;
    // Set by the test's thread and read by the listening one, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

class SaveSafety : public ::testing::Test {
  protected:
    std::string Cli() const { return Quoted(VIZIR_CLI_PATH); }
    // The tool copied where another user can run it (the checkout may be under a folder only
    // its owner can enter, such as /root); the scratch folder is opened to others for that.
    std::string CliForOthers() const {
        const fs::path folder = dir_.path() / "bin";
        fs::create_directories(folder);
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        const fs::path copy = folder / "vizir";
        if (!fs::exists(copy)) fs::copy_file(VIZIR_CLI_PATH, copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return copy.string();
    }
    // The tool's highlight of `input` into `output`, exit status.
    int Highlight(const std::string& input, const std::string& output,
                  const std::string& redirect = " 2>/dev/null") const {
        return RunArgv({"/bin/sh", "-c",
                        "exec " + Cli() + " highlight " + Quoted(input) + " " + output +
                            " --percent 150" + redirect},
                       dir_)
            .status;
    }

    ScratchDir dir_;
};

TEST_F(SaveSafety, NoOneElseCanOpenTheNewContentOfAPrivateFile) {
    if (!IsRoot()) GTEST_SKIP() << "watching every open needs root";
    const fs::path folder = dir_.path() / "private";
    ScopedTmpfs tmpfs(folder, 8 << 20);
    if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Reason();
    // With this umask a file created with the common mode 0666 ends up as 0644, readable by
    // others, so a save that relied on the umask would be caught.
    ScopedUmask umask(022);
    const std::string target = (folder / "s.bmp").string();
    ASSERT_TRUE(PatternImage(300, 200, 24).SaveFile(target.c_str()));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const ino_t original = InodeOf(target);

    // Declared after the tmpfs and therefore destroyed before it, so the watch is gone by the time
    // the mount is taken down.
    OpenWatcher watcher(folder);
    if (!watcher.Reason().empty()) GTEST_SKIP() << watcher.Reason();
    Watchdog watchdog(60);
    const int status = Highlight(target, Quoted(target));
    const std::vector<OpenWatcher::Seen> seen = watcher.Stop();

    EXPECT_EQ(status, 0);
    int newFiles = 0;
    for (const OpenWatcher::Seen& open : seen) {
        // Opens of the original are the tool reading its input. Directories raise no event, since
        // FAN_ONDIR is not requested, so another inode on this mount is a file the save made.
        if (open.inode == original) continue;
        ++newFiles;
        // 077 selects the bits of group and others: 0600 leaves 0, while 0644 would leave 044.
        EXPECT_EQ(open.mode & 077, 0u)
            << "a new file was open to others with mode " << std::oct << (open.mode & 07777);
    }
    // Without this the loop would also pass when no new file had been noticed at all.
    EXPECT_GT(newFiles, 0) << "the save's own file was never seen";
    EXPECT_EQ(StatOf(target).st_mode & 07777, 0600u);
    // A different inode shows that the file was replaced, not rewritten, so the 0600 checked above
    // was carried over to the new file.
    EXPECT_NE(InodeOf(target), original);
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"s.bmp"});
}

// A child saves over an existing file and is killed while the new file is only
// partly written: the folder holds the old file and nothing else.
TEST_F(SaveSafety, AKilledSaveLeavesNothingBehind) {
    const fs::path folder = dir_.path() / "target";
    fs::create_directories(folder);
    // Opens a file that has no name, which the kernel discards when its last descriptor closes, as
    // it does on a kill. Where the file system lacks this, a killed save cannot be expected to
    // leave an empty trace.
    const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0)
        GTEST_SKIP() << "this file system has no files without a name: " << std::strerror(errno);
    ::close(probe);
    const std::string target = (folder / "picture.bmp").string();
    BmpImage newImage = PatternImage(2048, 1536, 24, 5);  // 9 MiB on disk
    // A 54 byte header and rows of 2048 * 3 = 6144 bytes, already a multiple of 4 and so without
    // padding: 9437238 bytes.
    const std::uintmax_t newSize = 54 + std::uintmax_t{2048} * 3 * 1536;
    BmpImage oldImage = PatternImage(16, 16, 24, 9);

    int caught = 0;
    for (int attempt = 0; attempt < 20 && caught < 2; ++attempt) {
        // Saved anew for every attempt, because a child that finished before it was caught has put
        // the new picture here.
        ASSERT_TRUE(oldImage.SaveFile(target.c_str()));
        const Bytes oldBytes = ReadBytes(target);
        Watchdog watchdog(60);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // _exit ends the child without running destructors or exit handlers, so its copy of the
        // scratch folder object does not get to clean up the parent's files.
        if (child == 0) ::_exit(newImage.SaveFile(target.c_str()) ? 0 : 1);
        // The kill point moves through the file in eighths: attempt 0 waits for 1179654 bytes,
        // attempt 5 for six times that, and attempt 6 starts again at one eighth.
        const std::uintmax_t wanted = newSize / 8 * static_cast<std::uintmax_t>(1 + attempt % 6);
        const fs::path descriptors = "/proc/" + std::to_string(child) + "/fd";
        bool killed = false;
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs. When it returns the child's id,
        // the save ended first and the child has been reaped.
        while (!killed && ::waitpid(child, &status, WNOHANG) != child) {
            std::error_code listError;
            // The child may exit while its descriptors are listed. The error codes turn that into
            // an empty listing or a skipped entry instead of an exception.
            for (const auto& entry : fs::directory_iterator(descriptors, listError)) {
                std::error_code error;
                const std::string where = fs::read_symlink(entry.path(), error).string();
                struct stat info {};
                // For a file without a name the link text still begins with its folder, so the
                // prefix finds it. The stat goes through the descriptor's link and reaches the
                // open file even though no such path exists.
                if (error || where.rfind(folder.string() + "/", 0) != 0 ||
                    ::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                    continue;
                const auto size = static_cast<std::uintmax_t>(info.st_size);
                // A file that has its full size may be about to take the target's name, so it does
                // not count as caught in the middle.
                if (size >= wanted && size < newSize) {
                    ::kill(child, SIGKILL);
                    ::waitpid(child, &status, 0);
                    killed = true;
                    break;
                }
            }
        }
        // A save that finished first proves nothing here; another attempt follows.
        if (!killed) continue;
        ++caught;
        EXPECT_EQ(ReadBytes(target), oldBytes);
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"picture.bmp"});
        // Has work to do when the check above failed, and keeps such a leftover from failing the
        // next attempt as well.
        for (const std::string& name : TemporaryFilesIn(folder)) fs::remove(folder / name);
    }
    EXPECT_GT(caught, 0) << "no save was caught in the middle";
}

TEST_F(SaveSafety, DescriptorTargetsAreWrittenIntoTheDescriptor) {
    const std::string input = dir_.File("in.bmp");
    ASSERT_TRUE(PatternImage(40, 30, 24).SaveFile(input.c_str()));
    const std::string reference = dir_.File("reference.bmp");
    ASSERT_EQ(Highlight(input, Quoted(reference)), 0);
    const Bytes expected = ReadBytes(reference);
    const std::string earlier = "an earlier line\n";
    const std::string log = dir_.File("log.txt");

    struct Case {
        const char* target;    // as the shell passes it
        const char* redirect;  // how the log is opened
    };
    const Case cases[] = {
        {"/dev/stdout", " >>"},
        {"/dev/stderr", " 2>>"},
        {"/dev/fd/1", " >>"},
        {"/proc/self/fd/1", " >>"},
        {"/proc/$$/fd/1", " >>"},
        {"/dev/fd/7", " 7>>"},
        {"/dev//stdout", " >>"},
        {"/proc/self/fd/7", " 7>>"},
        // Spellings that only what they lead to gives away.
        {"/dev/fd/../fd/1", " >>"},
        {"/proc/$$/task/$$/fd/1", " >>"},
        {"/proc/self/task/$$/fd/7", " 7>>"},
        {"/dev/fd/../../$$/fd/1", " >>"},
        {"/proc/self/../self/fd/./1", " >>"},
        {"stdout-link.bmp", " >>"},
    };
    // A link of the caller's own to one of those spellings.
    fs::create_symlink("/dev/fd/../fd/1", dir_.path() / "stdout-link.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        WriteBytes(log, Bytes(earlier.begin(), earlier.end()));
        const ino_t inode = InodeOf(log);
        EXPECT_EQ(Highlight(input,
                            c.target == std::string("stdout-link.bmp") ? Quoted(dir_.File(c.target))
                                                                       : std::string(c.target),
                            std::string(c.redirect) + Quoted(log)),
                  0);
        Bytes wanted(earlier.begin(), earlier.end());
        wanted.insert(wanted.end(), expected.begin(), expected.end());
        EXPECT_EQ(ReadBytes(log), wanted);
        EXPECT_EQ(InodeOf(log), inode);
    }

    // The library writes at the descriptor's own position, and refuses one it
    // may only read, leaving the file behind it alone.
    BmpImage image = PatternImage(7, 5, 8);
    const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appending, 0);
    WriteBytes(log, Bytes(earlier.begin(), earlier.end()));
    const ino_t inode = InodeOf(log);
    const std::string named = "/dev/fd/" + std::to_string(appending);
    EXPECT_TRUE(image.Save(named.c_str()).ok());
    EXPECT_EQ(InodeOf(log), inode);
    const Bytes appended = ReadBytes(log);
    ASSERT_GT(appended.size(), earlier.size());
    EXPECT_EQ(std::string(appended.begin(), appended.begin() + earlier.size()), earlier);
    EXPECT_EQ(appended[earlier.size()], 'B');
    ::close(appending);

    const int reading = ::open(log.c_str(), O_RDONLY);
    ASSERT_GE(reading, 0);
    const std::string readOnly = "/proc/self/fd/" + std::to_string(reading);
    const SaveResult refused = image.Save(readOnly.c_str());
    EXPECT_EQ(refused.error, SaveError::CannotOpen);
    EXPECT_EQ(refused.systemError, EBADF);
    EXPECT_EQ(ReadBytes(log), appended);
    EXPECT_EQ(InodeOf(log), inode);
    ::close(reading);
}

TEST_F(SaveSafety, LinksLeadToTheFileThatIsCreatedOrReplaced) {
    BmpImage image = PatternImage(9, 7, 24, 3);
    const std::string saved = dir_.File("reference.bmp");
    ASSERT_TRUE(image.SaveFile(saved.c_str()));
    const Bytes bytes = ReadBytes(saved);

    // A chain of relative links, each read from its own folder, to a file that
    // does not exist yet.
    fs::create_directories(dir_.path() / "links");
    fs::create_directories(dir_.path() / "out");
    // first.bmp leads to links/second.bmp, whose "../out/final.bmp" counts from links and so means
    // out/final.bmp. Read from the scratch folder instead, it would point outside of it.
    fs::create_symlink("links/second.bmp", dir_.path() / "first.bmp");
    fs::create_symlink("../out/final.bmp", dir_.path() / "links" / "second.bmp");
    EXPECT_TRUE(image.Save(dir_.File("first.bmp").c_str()).ok());
    EXPECT_EQ(ReadBytes(dir_.File("out/final.bmp")), bytes);
    // The save must create the file at the end of the chain and leave both links as links, not put
    // the picture in place of one.
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "first.bmp"));
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "links" / "second.bmp"));
    EXPECT_EQ(NamesIn(dir_.path() / "out"), std::vector<std::string>{"final.bmp"});

    // A loop.
    fs::create_symlink("loop-b.bmp", dir_.path() / "loop-a.bmp");
    // The two links name each other, so following them reaches no file. The save has to give up
    // with ELOOP instead of going round.
    fs::create_symlink("loop-a.bmp", dir_.path() / "loop-b.bmp");
    const SaveResult loop = image.Save(dir_.File("loop-a.bmp").c_str());
    EXPECT_EQ(loop.error, SaveError::CannotOpen);
    EXPECT_EQ(loop.systemError, ELOOP);

    // A dangling link into a file system too small for the image: the save
    // fails with the system's reason and leaves nothing there.
    if (!IsRoot()) GTEST_SKIP() << "the full file system needs a tmpfs mount (root)";
    const fs::path full = dir_.path() / "full";
    // The mount holds 2 MiB and the picture needs 54 + 1024 * 1024 * 3 = 3145782 bytes, so the
    // write must run out of space.
    ScopedTmpfs tmpfs(full, 2 << 20);
    if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Reason();
    const std::string big = dir_.File("big.bmp");
    ASSERT_TRUE(PatternImage(1024, 1024, 24).SaveFile(big.c_str()));  // 3 MiB
    const std::string link = dir_.File("dl.bmp");
    fs::create_symlink("full/target.bmp", link);
    const std::string errors = dir_.File("errors.txt");
    EXPECT_EQ(Highlight(big, Quoted(link), " 2>" + Quoted(errors)), 3);
    const Bytes message = ReadBytes(errors);
    // The message names the link as the user typed it, not the file it leads to.
    EXPECT_EQ(std::string(message.begin(), message.end()),
              "vizir: " + link + ": " + SystemErrorText(ENOSPC) + "\n");
    EXPECT_TRUE(NamesIn(full).empty());
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(SaveSafety, AGroupMemberEditingInPlaceKeepsGroupModeAttributesAndAcl) {
    if (!IsRoot()) GTEST_SKIP() << "switching to another user needs root";
    const fs::path folder = dir_.path() / "shared";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, kSharedGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    const std::string target = (folder / "pic.bmp").string();
    ASSERT_TRUE(PatternImage(20, 10, 24).SaveFile(target.c_str()));
    ASSERT_EQ(::chown(target.c_str(), 0, kSharedGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0660), 0);
    if (::setxattr(target.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    const std::string acl = SampleAcl();
    ASSERT_EQ(::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
        << std::strerror(errno);
    const Bytes old = ReadBytes(target);

    EXPECT_EQ(RunArgv({CliForOthers(), "highlight", target, target, "--percent", "150"}, dir_,
                      RunAs{kNobody, kNobody, {kSharedGroup}})
                  .status,
              0);
    const struct stat info = StatOf(target);
    EXPECT_NE(ReadBytes(target), old) << "the edit did not happen";
    EXPECT_EQ(info.st_gid, kSharedGroup);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(Attribute(target, "user.note"), "kept");
    EXPECT_EQ(Attribute(target, "system.posix_acl_access"), acl);
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"pic.bmp"});
}

// A user who may write a file of a group they are not in edits it in place: the new file
// cannot have that group, so it has the user's, and what the old group could do goes with it
// rather than to the user's group (mode bits, set-group-ID, the ACL's entry for the owning
// group). The command says so and succeeds.
TEST_F(SaveSafety, ANonMemberEditingInPlaceClearsTheGroupsPermissionsAndSaysSo) {
    if (!IsRoot()) GTEST_SKIP() << "switching to another user needs root";
    struct Case {
        const char* name;
        mode_t mode;
        bool acl;
        mode_t expected;
    };
    const Case cases[] = {
        {"group may read", 0640, false, 0600},
        {"group may read and write, set-group-ID", 02660, false, 0600},
        // The mode's group bits are the ACL's mask, which named users' entries still need.
        {"group in the ACL", 0660, true, 0660},
        {"others may read", 0644, false, 0604},
    };
    const std::string cli = CliForOthers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_.path() / ("own" + std::to_string(&c - cases));
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        const std::string target = (folder / "pic.bmp").string();
        ASSERT_TRUE(PatternImage(20, 10, 24).SaveFile(target.c_str()));
        ASSERT_EQ(::chown(target.c_str(), kNobody, kSharedGroup), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (c.acl) {
            const std::string acl = SampleAcl();
            if (::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) !=
                0)
                GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
        }
        const Bytes old = ReadBytes(target);

        const ProgramRun run = RunArgv({cli, "highlight", target, target, "--percent", "150"}, dir_,
                                       RunAs{kNobody, kNobody, {}});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "vizir: " + target + ": warning: could not keep the group " +
                               std::to_string(kSharedGroup) + " (" + SystemErrorText(EPERM) +
                               "): the group's permissions were cleared\n");
        const struct stat info = StatOf(target);
        EXPECT_NE(ReadBytes(target), old) << "the edit did not happen";
        EXPECT_EQ(info.st_gid, kNobody);
        EXPECT_EQ(info.st_mode & 07777, c.expected) << std::oct << (info.st_mode & 07777);
        if (c.acl) {
            // Owner rw, user 1234 r, owning group nothing, mask rw, others nothing.
            std::string acl = SampleAcl();
            acl[4 + 2 * 8 + 2] = 0;
            EXPECT_EQ(Attribute(target, "system.posix_acl_access"), acl);
        }
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"pic.bmp"});
    }
}

// The check saw a FIFO; by the open, another user has swapped it for a link to a file the
// caller may write. The save must not write into that file through the link: it writes into
// the FIFO, or (when the check saw the link) replaces the file it leads to by a new one. A
// thread swaps the two names as fast as it can while the saves run.
TEST_F(SaveSafety, AFifoSwappedForALinkIsNotFollowed) {
    Watchdog watchdog(120);
    const fs::path folder = dir_.path() / "swap";
    fs::create_directories(folder);
    const std::string target = (folder / "out.bmp").string();
    const std::string spare = (folder / "spare").string();
    const std::string victim = dir_.File("victim.bmp");
    const std::string original = dir_.File("victim-original");
    const Bytes kept = {'k', 'e', 'e', 'p'};
    WriteBytes(victim, kept);
    ASSERT_EQ(::link(victim.c_str(), original.c_str()), 0);
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    // The test is the FIFO's reader, so that opening it for writing does not wait.
    const int reader = ::open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fs::create_symlink(victim, spare);

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) !=
                0)
                break;
            swaps.fetch_add(1, std::memory_order_relaxed);
        }
    });
    BmpImage image = PatternImage(1, 1, 24);
    std::size_t intoFifo = 0;
    int replaced = 0;
    const ino_t originalInode = InodeOf(original);
    // Three seconds of races, longer on a slow machine (a sanitizer under load) until a save
    // has gone into the FIFO at least once.
    const auto start = std::chrono::steady_clock::now();
    const auto racing = [&](int round) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= start + std::chrono::seconds(60)) return false;
        return intoFifo == 0 || (round < 20000 && now < start + std::chrono::seconds(3));
    };
    for (int round = 0; racing(round); ++round) {
        const SaveResult saved = image.Save(target.c_str());
        EXPECT_TRUE(saved.ok()) << saved.Message();
        char drained[4096];
        for (ssize_t got; (got = ::read(reader, drained, sizeof drained)) > 0;)
            intoFifo += static_cast<std::size_t>(got);
        if (ReadBytes(original) != kept) {
            ADD_FAILURE() << "the save wrote into the file behind the link, round " << round;
            break;
        }
        if (InodeOf(victim) != originalInode) {
            // The check saw the link and the file it leads to was replaced: put it back.
            ++replaced;
            ASSERT_EQ(::unlink(victim.c_str()), 0);
            ASSERT_EQ(::link(original.c_str(), victim.c_str()), 0);
        }
    }
    stop = true;
    swapper.join();
    ::close(reader);
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(intoFifo, 0u) << "no save went into the FIFO";
    std::cout << "saves into the FIFO: " << intoFifo / 58
              << ", replacements of the linked file: " << replaced << ", swaps: " << swaps.load()
              << "\n";
}

TEST_F(SaveSafety, NamesUpToTheLongestAllowedAreWrittenNewAndInPlace) {
    BmpImage image = PatternImage(6, 4, 24);
    // A temporary name of the form ".name.XXXXXX.tmp" is 12 bytes longer than the target's. 243 +
    // 12 = 255 just fits the usual limit for a name, 244 + 12 = 256 does not, and 255 is the
    // longest target possible.
    for (const std::size_t length : {243u, 244u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".bmp";
        const fs::path folder = dir_.path() / ("len" + std::to_string(length));
        fs::create_directories(folder);
        const std::string path = (folder / name).string();
        EXPECT_TRUE(image.Save(path.c_str()).ok());
        const Bytes created = ReadBytes(path);
        EXPECT_FALSE(created.empty());
        // The in-place edit takes the path of replacing an existing file, where the first save
        // created a new one.
        const HighlightResult edited =
            HighlightFile(path.c_str(), path.c_str(), Rectangle{0, 0, 2, 2}, 150);
        EXPECT_TRUE(edited.save.ok()) << edited.save.Message();
        EXPECT_NE(ReadBytes(path), created);
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{name});
    }
}

TEST_F(SaveSafety, LinksPlantedInStickyFoldersByOthersAreNotFollowed) {
    if (!IsRoot()) GTEST_SKIP() << "planting a link as another user needs root";
    BmpImage image = PatternImage(5, 5, 24);
    const Bytes victimBytes = {'k', 'e', 'e', 'p'};
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t linkOwner;
        bool victimExists;
        bool followed;
    };
    // The caller is root, so owner 0 means its own link. The rows vary one condition at a time: a
    // link is refused when the folder is sticky and the link belongs to someone else, whether or
    // not its target exists.
    const Case cases[] = {
        {"another user's link, sticky folder", 01777, kNobody, true, false},
        {"another user's dangling link, sticky folder", 01777, kNobody, false, false},
        {"the caller's own link, sticky folder", 01777, 0, true, true},
        {"another user's link, folder not sticky", 0777, kNobody, true, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_.path() / ("drop" + std::to_string(index));
        // The folder above and the victim share one number; the increment comes here, after both
        // have used it.
        const std::string victim = dir_.File("victim" + std::to_string(index++) + ".bmp");
        fs::create_directories(folder);
        // Set explicitly because the mode of a newly created folder depends on the umask.
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if (c.victimExists) WriteBytes(victim, victimBytes);
        const std::string link = (folder / "out.bmp").string();
        fs::create_symlink(victim, link);
        // lchown changes the link itself; chown would follow it to the victim, or fail where that
        // does not exist.
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        const SaveResult result = image.Save(link.c_str());
        EXPECT_TRUE(fs::is_symlink(link));
        if (c.followed) {
            EXPECT_TRUE(result.ok());
            // Rows of 5 * 3 = 15 bytes are padded to 16, so the file has 54 + 5 * 16 = 134 bytes
            // instead of the victim's 4.
            EXPECT_EQ(ReadBytes(victim).size(), 54u + 5 * 16);
        } else {
            EXPECT_EQ(result.error, SaveError::CannotOpen);
            EXPECT_EQ(result.systemError, EACCES);
            // For the dangling link this means that the refused save must not have created the
            // victim.
            EXPECT_EQ(fs::exists(victim), c.victimExists);
            if (c.victimExists) {
                EXPECT_EQ(ReadBytes(victim), victimBytes);
            }
        }
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"out.bmp"});
    }
}

// Saves of several MiB, written in pieces as the streamed passes write them:
// while a file that replaces another is written, its write-back is started
// every few MiB, and what the stream still held at each start must still
// reach the file. A cancelled replacement leaves the old file alone.
TEST_F(SaveSafety, LargeSavesHoldExactlyTheirBytes) {
    struct Case {
        const char* name;
        bool existing;  // the target exists before the save
        bool viaLink;   // the save is given a symbolic link to the target
        bool cancel;    // a cancel is requested half way
    };
    const Case cases[] = {
        {"new target", false, false, false},
        {"replaced target", true, false, false},
        {"replaced through a link", true, true, false},
        {"cancelled replacement", true, false, true},
    };
    // Three bytes over 1 MiB, so the pieces drift against round buffer sizes and MiB boundaries.
    // Thirteen of them make 13631527 bytes, enough to cross several starts of write-back.
    constexpr std::size_t kPiece = (std::size_t{1} << 20) + 3;
    constexpr int kPieces = 13;
    Bytes content(kPiece * kPieces);
    std::uint32_t seed = 12345;
    for (std::uint8_t& byte : content) {
        // Unsigned arithmetic wraps, which the generator relies on. The byte comes from higher
        // bits because the lowest ones repeat after a few steps, and a repeating pattern could
        // hide a lost or misplaced piece.
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 23);
    }
    const Bytes old(777, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers to the array element itself, so the difference of addresses is the row's index
        // and gives each row a folder of its own.
        const fs::path folder = dir_.path() / (std::string("large-") + std::to_string(&c - cases));
        fs::create_directories(folder);
        const std::string target = (folder / "t.bmp").string();
        std::string given = target;
        if (c.existing) WriteBytes(target, old);
        if (c.viaLink) {
            given = (folder / "link.bmp").string();
            fs::create_symlink("t.bmp", given);
        }
        OutputFile out;
        ASSERT_TRUE(out.Open(given.c_str()).ok());
        for (int i = 0; i < kPieces; ++i) {
            // 13 / 2 = 6, so six pieces have been written when the cancel is requested, and the
            // check right below ends the loop before the seventh.
            if (c.cancel && i == kPieces / 2) RequestCancel();
            if (out.CheckCancel()) break;
            out.Write(content.data() + kPiece * static_cast<std::size_t>(i), kPiece);
        }
        const SaveResult saved = out.Commit();
        // The request is not tied to one OutputFile, so it is cleared before the assertions: a
        // fatal one would return from the test and leave it set for later saves.
        ClearCancel();
        if (c.cancel) {
            EXPECT_EQ(saved.error, SaveError::Cancelled);
            EXPECT_EQ(ReadBytes(target), old);
        } else {
            ASSERT_TRUE(saved.ok());
            EXPECT_TRUE(ReadBytes(target) == content) << "the saved bytes differ";
        }
        std::vector<std::string> names = NamesIn(folder);
        // Two names are expected in the link row, and a folder lists them in no fixed order.
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            c.viaLink ? std::vector<std::string>{"link.bmp", "t.bmp"}
                      : std::vector<std::string>{"t.bmp"};
        EXPECT_EQ(names, expected);
    }
}

TEST_F(SaveSafety, CopiedRangesLandWhereWritesWouldHave) {
    // Whole units are copied; a unit the input ends inside, a pipe and a cancel copy nothing
    // of it, and what the caller then writes lands right after what was copied.
    constexpr std::uint64_t kUnit = 3000;
    // A 54 byte header, 40 whole units and half a unit: 121554 bytes.
    Bytes source(54 + 40 * kUnit + kUnit / 2);
    std::uint32_t seed = 777;
    for (std::uint8_t& byte : source) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 23);
    }
    const std::string input = dir_.File("source.bmp");
    WriteBytes(input, source);
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The pipe holds two whole units, so a result of 0 from it below is not due to missing data.
    // 6000 bytes fit a pipe's usual capacity, so this write does not block.
    ASSERT_EQ(::write(pipeEnds[1], source.data(), 2 * kUnit), static_cast<ssize_t>(2 * kUnit));

    const std::string target = dir_.File("copied.bmp");
    OutputFile out;
    ASSERT_TRUE(out.Open(target.c_str()).ok());
    Bytes expected;
    // Sends the bytes to the file and to the expected content alike. Copies are added to the
    // expected content by hand, from the source bytes they should have taken.
    auto write = [&](const std::uint8_t* bytes, std::size_t count) {
        out.Write(bytes, count);
        expected.insert(expected.end(), bytes, bytes + count);
    };
    write(source.data(), 54);
    // The middle: 30 whole units.
    EXPECT_EQ(out.CopyFrom(fd, 54, 30 * kUnit, kUnit), 30 * kUnit);
    expected.insert(expected.end(), source.begin() + 54, source.begin() + 54 + 30 * kUnit);
    // These 11 bytes bring the output to 54 + 90000 + 11 = 90065, so the next copy starts off any
    // unit boundary and at another offset than its input.
    write(source.data() + 7, 11);
    // Five units asked for from unit 38 on, where the input holds two and a half of them.
    const std::int64_t at = 54 + 38 * kUnit;
    // Unit 38 starts at 54 + 114000 = 114054, which leaves 7500 bytes of input. Two units are
    // copied and the remaining 1500 bytes are left out.
    EXPECT_EQ(out.CopyFrom(fd, at, 5 * kUnit, kUnit), 2 * kUnit) << "the half unit is not kept";
    expected.insert(expected.end(), source.begin() + at, source.begin() + at + 2 * kUnit);
    // Nothing from a pipe.
    EXPECT_EQ(out.CopyFrom(pipeEnds[0], 0, 2 * kUnit, kUnit), 0u);
    // Follows the refused pipe copy, so it also shows that a copy of 0 bytes did not move the
    // output position. The finished file has 101065 bytes.
    write(source.data() + 100, 5000);
    ASSERT_TRUE(out.Commit().ok());
    EXPECT_TRUE(ReadBytes(target) == expected) << "the copied file differs";

    // A cancel requested before a copy copies nothing and cancels the save.
    const std::string cancelled = dir_.File("cancelled.bmp");
    WriteBytes(cancelled, Bytes(10, 1));
    OutputFile again;
    ASSERT_TRUE(again.Open(cancelled.c_str()).ok());
    RequestCancel();
    EXPECT_EQ(again.CopyFrom(fd, 0, 4 * kUnit, kUnit), 0u);
    // The caller has not called CheckCancel here; the commit itself reports the cancel and leaves
    // the ten old bytes in place.
    EXPECT_EQ(again.Commit().error, SaveError::Cancelled);
    ClearCancel();
    EXPECT_EQ(ReadBytes(cancelled), Bytes(10, 1));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::close(fd);
}

}  // namespace
}  // namespace vizir::testing

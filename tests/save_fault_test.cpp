// Faults on the way out: a full device, a full file system, a folder that is
// missing or read-only, a folder where the file should be, an in-place save
// that fails, and a process killed in the middle of a save. A failed save
// reports false with the system's reason and leaves what was there.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "highlight/highlight.h"
#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir::testing {
namespace {

namespace fs = std::filesystem;

// Fills the file system that holds `folder` until a write fails.
void FillUp(const fs::path& folder) {
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

TEST(SaveFault, FullDeviceReportsNoSpaceAtEveryDepth) {
    for (std::int32_t depth : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        // Small enough to sit in the stream's buffer until the close, and large
        // enough to fail in the middle of the rows.
        for (std::int32_t side : {2, 300}) {
            BmpImage image = PatternImage(side, side, depth);
            const SaveResult result = image.Save("/dev/full");
            EXPECT_EQ(result.error, SaveError::WriteFailed);
            EXPECT_EQ(result.systemError, ENOSPC);
            EXPECT_EQ(result.Message(), SystemErrorText(ENOSPC));
            EXPECT_FALSE(image.SaveFile("/dev/full"));
        }
    }
}

TEST(SaveFault, CliExitsThreeWithTheSystemsReasonOnAFullDevice) {
    ScratchDir dir;
    const std::string input = dir.File("in.bmp");
    ASSERT_TRUE(PatternImage(40, 30, 24).SaveFile(input.c_str()));
    const ProgramRun result = RunCli("highlight " + Quoted(input) + " /dev/full --percent 50", dir);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "vizir: /dev/full: " + SystemErrorText(ENOSPC) + "\n");
}

TEST(SaveFault, FullFileSystemLeavesTheTargetAndNoTemporaryFile) {
    ScratchDir dir;
    const fs::path mountPoint = dir.path() / "small";
    ScopedTmpfs tmpfs(mountPoint, 64 * 1024);
    if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Reason();

    const std::string target = (mountPoint / "picture.bmp").string();
    ASSERT_TRUE(PatternImage(8, 8, 24, 1).SaveFile(target.c_str()));
    const Bytes old = ReadBytes(target);
    FillUp(mountPoint);

    BmpImage large = PatternImage(200, 200, 24, 2);  // 120 KB: more than the whole mount
    const SaveResult result = large.Save(target.c_str());
    EXPECT_EQ(result.error, SaveError::WriteFailed);
    EXPECT_EQ(result.systemError, ENOSPC);
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_TRUE(TemporaryFilesIn(mountPoint).empty());

    // In place: the source is loaded, highlighted, and the failed save leaves it.
    const HighlightResult highlight =
        HighlightFile(target.c_str(), target.c_str(), Rectangle{0, 0, 3, 3}, 200);
    ASSERT_TRUE(highlight.load.ok());
    EXPECT_TRUE(highlight.saveAttempted);
    EXPECT_EQ(highlight.save.systemError, ENOSPC);
    EXPECT_EQ(ReadBytes(target), old);

    // The tool reports it with exit status 3 and the system's reason.
    const std::string bigInput = dir.File("big.bmp");
    ASSERT_TRUE(large.SaveFile(bigInput.c_str()));
    const ProgramRun cli =
        RunCli("highlight " + Quoted(bigInput) + " " + Quoted(target) + " --percent 50", dir);
    EXPECT_EQ(cli.status, 3);
    EXPECT_EQ(cli.err, "vizir: " + target + ": " + SystemErrorText(ENOSPC) + "\n");
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_TRUE(TemporaryFilesIn(mountPoint).empty());
}

TEST(SaveFault, TargetsThatCannotBeWrittenAreRefusedAndLeftAlone) {
    ScratchDir dir;
    BmpImage image = PatternImage(5, 4, 8);
    struct Case {
        const char* name;
        std::string path;
        int systemError;
    };
    fs::create_directories(dir.path() / "a folder");
    const Case cases[] = {
        {"missing folder", dir.File("missing/out.bmp"), ENOENT},
        {"path is a folder", dir.File("a folder"), EISDIR},
        {"empty path", "", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SaveResult result = image.Save(c.path.c_str());
        EXPECT_EQ(result.error, SaveError::CannotOpen);
        EXPECT_EQ(result.systemError, c.systemError);
        EXPECT_FALSE(image.SaveFile(c.path.c_str()));
    }
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a folder"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "a folder"));
}

// A folder that may not be written: read-only by mount for root (who ignores
// permission bits), by its mode for everyone else.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const fs::path& where) : where_(where), tmpfs_(MaybeMount(where)) {}
    ~ReadOnlyFolder() {
        if (!IsRoot()) fs::permissions(where_, fs::perms::owner_all);
    }
    // Makes the folder read-only after the test put its files in it.
    std::string Seal() {
        if (IsRoot()) {
            if (!tmpfs_ || !tmpfs_->Mounted()) return tmpfs_ ? tmpfs_->Reason() : "no mount";
            if (!tmpfs_->MakeReadOnly())
                return std::string("cannot remount read-only: ") + std::strerror(errno);
            return "";
        }
        fs::permissions(where_, fs::perms::owner_read | fs::perms::owner_exec);
        return "";
    }
    int ExpectedError() const { return IsRoot() ? EROFS : EACCES; }

  private:
    static std::unique_ptr<ScopedTmpfs> MaybeMount(const fs::path& where) {
        fs::create_directories(where);
        if (!IsRoot()) return nullptr;
        return std::make_unique<ScopedTmpfs>(where, 1 << 20);
    }
    fs::path where_;
    std::unique_ptr<ScopedTmpfs> tmpfs_;
};

TEST(SaveFault, ReadOnlyFolderAndFailedInPlaceHighlightLeaveTheSource) {
    ScratchDir dir;
    const fs::path folder = dir.path() / "sealed";
    ReadOnlyFolder readOnly(folder);
    const std::string source = (folder / "source.bmp").string();
    ASSERT_TRUE(PatternImage(6, 5, 24).SaveFile(source.c_str()));
    const Bytes old = ReadBytes(source);
    const std::string why = readOnly.Seal();
    if (!why.empty()) GTEST_SKIP() << why;

    BmpImage image = PatternImage(6, 5, 32);
    const std::string fresh = (folder / "new.bmp").string();
    const SaveResult created = image.Save(fresh.c_str());
    EXPECT_EQ(created.error, SaveError::CannotOpen);
    EXPECT_EQ(created.systemError, readOnly.ExpectedError());
    EXPECT_FALSE(fs::exists(fresh));

    // Same input and output path: the load succeeds, the save fails, and the
    // source keeps every byte.
    const HighlightResult highlight =
        HighlightFile(source.c_str(), source.c_str(), Rectangle{0, 0, 10, 10}, 0);
    ASSERT_TRUE(highlight.load.ok());
    EXPECT_FALSE(highlight.save.ok());
    EXPECT_EQ(ReadBytes(source), old);

    // The module reports 999 (the source was read) and leaves it too.
    void* module = dlopen(VIZIR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Export = std::int32_t (*)(const char16_t*, const char16_t*, std::int32_t, std::int32_t,
                                    std::int32_t, std::int32_t, std::int32_t);
    auto highlightExport = reinterpret_cast<Export>(dlsym(module, "VUZIdodArevi"));
    ASSERT_NE(highlightExport, nullptr);
    const std::u16string wide(source.begin(), source.end());
    EXPECT_EQ(highlightExport(wide.c_str(), wide.c_str(), 0, 0, 10, 10, 0), 999);
    EXPECT_EQ(ReadBytes(source), old);
    dlclose(module);

    const ProgramRun cli =
        RunCli("highlight " + Quoted(source) + " " + Quoted(source) + " --percent 0", dir);
    EXPECT_EQ(cli.status, 3);
    EXPECT_EQ(cli.err,
              "vizir: " + source + ": " + SystemErrorText(readOnly.ExpectedError()) + "\n");
    EXPECT_EQ(ReadBytes(source), old);
    EXPECT_TRUE(TemporaryFilesIn(folder).empty());
}

// Under --sync the folder is flushed after the file is moved into it. Where that fails (fsync of
// folders made to fail by a preloaded library), the command fails with status 3 and says that
// the file itself is in place and whole; without --sync no folder is flushed and nothing fails.
TEST(SaveFault, AFolderThatCannotBeFlushedUnderSyncIsReported) {
    ScratchDir dir;
    const std::string input = dir.File("in.bmp");
    ASSERT_TRUE(PatternImage(40, 30, 24).SaveFile(input.c_str()));
    const std::string reference = dir.File("reference.bmp");
    ASSERT_EQ(RunCli({"highlight", input, reference, "--percent", "150"}, dir).status, 0);
    const Bytes expected = ReadBytes(reference);
    struct Case {
        const char* name;
        bool existing;  // the output exists before
        bool inPlace;   // the output is the input
        bool sync;
        int status;
    };
    const Case cases[] = {
        {"new output", false, false, true, 3},
        {"replaced output", true, false, true, 3},
        {"in place", true, true, true, 3},
        {"new output without --sync", false, false, false, 0},
    };
    // AddressSanitizer's runtime wants to be the first library; the preloaded one comes first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string("ASAN_OPTIONS=") +
                                    (asan ? std::string(asan) + ":" : "") +
                                    "verify_asan_link_order=0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir.path() / ("out" + std::to_string(&c - cases));
        fs::create_directories(folder);
        const std::string output = (folder / "out.bmp").string();
        if (c.inPlace) fs::copy_file(input, output);
        if (c.existing && !c.inPlace) WriteBytes(output, Bytes(10, 7));
        std::vector<std::string> argv{"/usr/bin/env",
                                      std::string("LD_PRELOAD=") + VIZIR_FOLDER_FSYNC_FAULT,
                                      asanOptions, VIZIR_CLI_PATH};
        if (c.sync) argv.push_back("--sync");
        argv.insert(argv.end(),
                    {"highlight", c.inPlace ? output : input, output, "--percent", "150"});
        const ProgramRun run = RunArgv(argv, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 3) {
            EXPECT_EQ(run.err, "vizir: " + output +
                                   ": the file is in place and whole, but its folder could not "
                                   "be flushed to the device: " +
                                   SystemErrorText(EIO) + "\n");
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(ReadBytes(output), expected);
        EXPECT_TRUE(TemporaryFilesIn(folder).empty());
    }
}

// A child saves a large image over an existing file and is killed with SIGKILL
// while its new file is only partly written. Afterwards the target holds
// either the old bytes or the new ones, and the only file besides it is at most
// the one temporary file that was being written.
TEST(SaveFault, KilledInTheMiddleOfASaveLeavesTheOldOrTheNewFile) {
    ScratchDir dir;
    const fs::path folder = dir.path() / "target";
    fs::create_directories(folder);
    const std::string target = (folder / "picture.bmp").string();

    BmpImage newImage = PatternImage(2048, 1536, 24, 5);  // 9 MiB on disk
    const std::string reference = dir.File("new-reference.bmp");
    ASSERT_TRUE(newImage.SaveFile(reference.c_str()));
    const Bytes newBytes = ReadBytes(reference);
    const std::uintmax_t newSize = newBytes.size();
    BmpImage oldImage = PatternImage(16, 16, 24, 9);

    int killedMidway = 0;
    for (int attempt = 0; attempt < 20 && killedMidway < 3; ++attempt) {
        ASSERT_TRUE(oldImage.SaveFile(target.c_str()));
        const Bytes oldBytes = ReadBytes(target);
        Watchdog watchdog(60);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::_exit(newImage.SaveFile(target.c_str()) ? 0 : 1);
        }
        // Wait until the temporary file exists and is partly written; a few
        // attempts per run, each stopping at a different point.
        bool killed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::uintmax_t wanted = newSize / 8 * static_cast<std::uintmax_t>(1 + attempt % 6);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) break;  // finished first
            // The file being written, through the child's descriptors: it
            // may have no name in the folder yet.
            std::error_code listError;
            const fs::path descriptors = "/proc/" + std::to_string(child) + "/fd";
            for (const auto& entry : fs::directory_iterator(descriptors, listError)) {
                std::error_code error;
                const std::string where = fs::read_symlink(entry.path(), error).string();
                if (error || where.rfind(folder.string() + "/", 0) != 0) continue;
                struct stat info {};
                if (::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
                const auto size = static_cast<std::uintmax_t>(info.st_size);
                if (size >= wanted && size < newSize && !killed) {
                    kill(child, SIGKILL);
                    killed = true;
                }
            }
            if (killed) {
                waitpid(child, &status, 0);
                break;
            }
        }
        const Bytes now = ReadBytes(target);
        EXPECT_TRUE(now == oldBytes || now == newBytes)
            << "the target holds " << now.size() << " bytes, neither the old nor the new file";
        const auto temporaries = TemporaryFilesIn(folder);
        EXPECT_LE(temporaries.size(), killed ? 1u : 0u);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
        EXPECT_EQ(files, 1 + temporaries.size());
        if (killed) {
            ++killedMidway;
            EXPECT_EQ(now, oldBytes) << "the rename happened before the file was complete";
        }
        for (const std::string& name : temporaries) {
            // Named like ".picture.bmp.XXXXXX.tmp".
            EXPECT_EQ(name.rfind(".picture.bmp.", 0), 0u) << name;
            EXPECT_EQ(name.size(), std::string(".picture.bmp.XXXXXX.tmp").size()) << name;
            fs::remove(folder / name);
        }
    }
    EXPECT_GT(killedMidway, 0) << "no save was caught in the middle";
}

}  // namespace
}  // namespace vizir::testing

// Cancelling saves, durable saves, two saves racing for one target, and a source that changes
// size while it is read.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bmpfile/bmp_save.h"
#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir::testing {
namespace {

namespace fs = std::filesystem;

struct CancelGuard {
    ~CancelGuard() {
        ClearCancel();
        SetDurableSaves(false);
    }
};

TEST(CancelSave, RequestedCancelFailsTheSaveAndKeepsTheTarget) {
    CancelGuard guard;
    ScratchDir dir;
    BmpImage old = PatternImage(40, 30, 24, 1);
    BmpImage image = PatternImage(40, 30, 24, 2);
    const std::string existing = dir.File("existing.bmp");
    ASSERT_TRUE(old.Save(existing.c_str()).ok());
    const Bytes before = ReadBytes(existing);

    RequestCancel();
    EXPECT_TRUE(CancelRequested());
    for (const std::string& target : {existing, dir.File("new.bmp")}) {
        SCOPED_TRACE(target);
        const SaveResult result = image.Save(target.c_str());
        EXPECT_EQ(result.error, SaveError::Cancelled);
        EXPECT_EQ(result.Message(), "interrupted");
    }
    EXPECT_EQ(ReadBytes(existing), before);
    EXPECT_FALSE(fs::exists(dir.File("new.bmp")));
    EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());

    ClearCancel();
    EXPECT_TRUE(image.Save(existing.c_str()).ok());
    EXPECT_NE(ReadBytes(existing), before);
}

TEST(CancelSave, CancelFromAnotherThreadStopsALargeSave) {
    CancelGuard guard;
    ScratchDir dir;
    // Large enough that the save is written in many row blocks.
    BmpImage image = PatternImage(4096, 2048, 32);
    const std::string target = dir.File("large.bmp");
    std::atomic<bool> started{false};
    std::thread canceller([&] {
        while (!started.load()) {
        }
        // Once the temporary file exists, the save is under way.
        for (;;) {
            bool writing = false;
            for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
                std::error_code error;
                const std::string link = fs::read_symlink(entry.path(), error).string();
                if (!error && link.rfind(dir.path().string() + "/", 0) == 0) writing = true;
            }
            if (writing) break;
        }
        RequestCancel();
    });
    started = true;
    const SaveResult result = image.Save(target.c_str());
    canceller.join();
    // The cancel may come after the last block; then the save completed.
    if (result.ok()) {
        BmpImage loaded;
        EXPECT_TRUE(loaded.Load(target.c_str()).ok());
    } else {
        EXPECT_EQ(result.error, SaveError::Cancelled);
        EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());
}

// A durable save writes what a plain one writes, to a new file, over an existing one, and
// into a pipe (which has nothing to flush).
TEST(DurableSave, SyncWritesTheSameBytesToEveryKindOfTarget) {
    ScratchDir dir;
    BmpImage image = PatternImage(37, 21, 24, 3);
    ASSERT_TRUE(image.Save(dir.File("in.bmp").c_str()).ok());
    ASSERT_EQ(
        RunCli({"highlight", dir.File("in.bmp"), dir.File("plain.bmp"), "--percent", "150"}, dir)
            .status,
        0);
    const Bytes plain = ReadBytes(dir.File("plain.bmp"));
    WriteBytes(dir.File("old.bmp"), Bytes(10, 0));

    const ProgramRun fresh = RunCli(
        {"--sync", "highlight", dir.File("in.bmp"), dir.File("new.bmp"), "--percent", "150"}, dir);
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(ReadBytes(dir.File("new.bmp")), plain);
    const ProgramRun over = RunCli(
        {"--sync", "highlight", dir.File("in.bmp"), dir.File("old.bmp"), "--percent", "150"}, dir);
    EXPECT_EQ(over.status, 0) << over.err;
    EXPECT_EQ(ReadBytes(dir.File("old.bmp")), plain);
    const ProgramRun piped =
        RunCli("--sync highlight " + Quoted(dir.File("in.bmp")) +
                   " /dev/stdout --percent 150 | cat > " + Quoted(dir.File("piped.bmp")),
               dir);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(ReadBytes(dir.File("piped.bmp")), plain);
    EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());
}

TEST(DurableSave, TwoProcessesSavingOneTargetLeaveOneWholeFile) {
    Watchdog watchdog(60);
    ScratchDir dir;
    BmpImage image = PatternImage(1024, 512, 24, 4);
    ASSERT_TRUE(image.Save(dir.File("in.bmp").c_str()).ok());
    Bytes expected[2];
    const char* percents[2] = {"50", "150"};
    for (int k = 0; k < 2; ++k) {
        const std::string out = dir.File(std::string("expected") + percents[k] + ".bmp");
        ASSERT_EQ(
            RunCli({"highlight", dir.File("in.bmp"), out, "--percent", percents[k]}, dir).status,
            0);
        expected[k] = ReadBytes(out);
    }
    const std::string target = dir.File("target.bmp");
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> sync;
        if (round % 2) sync.push_back("--sync");
        std::vector<std::string> a = sync, b = sync;
        for (std::vector<std::string>* args : {&a, &b}) {
            args->insert(args->end(), {"highlight", dir.File("in.bmp"), target, "--percent"});
        }
        a.push_back(percents[0]);
        b.push_back(percents[1]);
        const pid_t first = SpawnCli(a);
        const pid_t second = SpawnCli(b);
        EXPECT_EQ(WaitForExit(first), 0);
        EXPECT_EQ(WaitForExit(second), 0);
        const Bytes now = ReadBytes(target);
        EXPECT_TRUE(now == expected[0] || now == expected[1]);
        EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());
    }
}

// While vizir reads it, the source is cut short and written whole again, over and over: each
// run reads what the file held (every row, or some rows missing and said so), never faults,
// and what it writes is a whole BMP file of the source's size.
TEST(ChangingSource, ShrinkingAndGrowingSourceGivesACleanResult) {
    Watchdog watchdog(60);
    ScratchDir dir;
    BmpImage image = PatternImage(512, 512, 24, 5);
    const std::string source = dir.File("source.bmp");
    ASSERT_TRUE(image.Save(source.c_str()).ok());
    const Bytes whole = ReadBytes(source);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        const int fd = ::open(source.c_str(), O_WRONLY);
        std::size_t length = whole.size();
        while (!stop.load()) {
            // Shrink to somewhere inside the pixel data (or the headers), then grow back.
            length = (length * 7919 + 104729) % whole.size();
            if (::ftruncate(fd, static_cast<off_t>(length)) != 0) break;
            if (::pwrite(fd, whole.data(), whole.size(), 0) != static_cast<ssize_t>(whole.size()))
                break;
        }
        ::close(fd);
    });
    int clean = 0;
    for (int run = 0; run < 30; ++run) {
        const std::string out = dir.File("out.bmp");
        const ProgramRun highlight = RunCli({"highlight", source, out, "--percent", "150"}, dir);
        ASSERT_TRUE(highlight.status == 0 || highlight.status == 1) << highlight.err;
        if (highlight.status == 0) {
            BmpImage loaded;
            const LoadResult result = loaded.Load(out.c_str());
            EXPECT_TRUE(result.ok());
            EXPECT_FALSE(result.truncated());
            EXPECT_EQ(loaded.Width(), 512);
            EXPECT_EQ(loaded.Height(), 512);
            ++clean;
        }
        const ProgramRun info = RunCli({"info", source}, dir);
        EXPECT_TRUE(info.status == 0 || info.status == 1) << info.err;
    }
    stop = true;
    changer.join();
    EXPECT_GT(clean, 0);
}

}  // namespace
}  // namespace vizir::testing

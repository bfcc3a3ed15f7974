// Cancelling saves, one signal ending a command blocked in a system call, durable saves, two
// saves racing for one target, and a source that changes size while it is read.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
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

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Starts the tool with `arguments`, its standard input and output on `in` and `out` (-1: the
// test's), its errors into `errPath`, and SIGINT, SIGTERM and SIGHUP as a shell would leave them.
pid_t SpawnWith(const std::vector<std::string>& arguments, int in, int out,
                const std::string& errPath) {
    std::vector<std::string> words{VIZIR_CLI_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), pointers.begin(),
                   [](std::string& word) { return word.data(); });
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0) ::_exit(125);
        ::dup2(err, STDERR_FILENO);
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        if (out >= 0) ::dup2(out, STDOUT_FILENO);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    return pid;
}

// Whether `signal` has a handler in process `pid`, by its SigCgt line.
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signal - 1)) & 1u;
    }
    return false;
}

// How many threads of `pid` sleep in the system call `number`.
int ThreadsIn(pid_t pid, long number) {
    int count = 0;
    std::error_code error;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream call(task.path() / "syscall");
        long seen = -1;
        if (call >> seen && seen == number) ++count;
    }
    return count;
}

// Waits up to `seconds` for `pid` to end: its wait status, or -1 when it did not end in time
// (it is then killed).
int ExitWithin(pid_t pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Where a command waits for someone else.
enum class Wait { FifoOutput, StandardInput, StandardOutput, BatchFifoOutputs, FifoInput };

// One signal ends a command that waits in a system call for someone else: for a reader of its
// FIFO output, for bytes on a standard input no one writes, for room in a pipe no one reads,
// for readers of FIFO outputs in a batch (on a thread other than the one the signal reaches
// too), for a writer of its FIFO input. It ends with 128 + the signal's number and leaves no
// file or temporary file.
TEST(InterruptBlocked, OneSignalEndsACommandBlockedInASystemCall) {
    Watchdog watchdog(240);
    struct Blocked {
        const char* name;
        Wait wait;
        long syscall;  // the call it waits in
        int threads;   // how many threads wait in it
    };
    const Blocked places[] = {
        {"open of a FIFO output no one reads", Wait::FifoOutput, SYS_openat, 1},
        {"read of a standard input no one writes", Wait::StandardInput, SYS_read, 1},
        {"write to a standard output no one reads", Wait::StandardOutput, SYS_write, 1},
        {"batch on two threads, opens of FIFO outputs no one reads", Wait::BatchFifoOutputs,
         SYS_openat, 2},
        {"open of a FIFO input no one writes", Wait::FifoInput, SYS_openat, 1},
    };
    for (const Blocked& place : places) {
        if (place.wait == Wait::StandardOutput && kThreadSanitizer) {
            // Its handler only notes the signal and runs the program's at a later call it
            // intercepts; a write the signal cut short is resumed by the program before that.
            std::cout << "skipped under ThreadSanitizer, which delays signal handlers: "
                      << place.name << "\n";
            continue;
        }
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(place.name) + ", signal " + std::to_string(signal));
            ScratchDir dir;
            const std::string input = dir.File("in.bmp");
            // Larger than a pipe holds, so that a write to a pipe no one reads blocks.
            ASSERT_TRUE(PatternImage(300, 300, 24).SaveFile(input.c_str()));
            int fds[2] = {-1, -1};  // the test keeps the other end open and idle
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            std::vector<std::string> arguments;
            int in = -1;
            int out = -1;
            switch (place.wait) {
                case Wait::FifoOutput:
                    ASSERT_EQ(::mkfifo(dir.File("fifo.bmp").c_str(), 0600), 0);
                    arguments = {"highlight", input, dir.File("fifo.bmp"), "--percent", "120"};
                    break;
                case Wait::StandardInput:
                    in = fds[0];
                    arguments = {"highlight", "-", dir.File("out.bmp"), "--percent", "120"};
                    break;
                case Wait::StandardOutput:
                    out = fds[1];
                    arguments = {"highlight", input, "-", "--percent", "120"};
                    break;
                case Wait::BatchFifoOutputs:
                    fs::create_directories(dir.path() / "out");
                    fs::copy_file(input, dir.File("second.bmp"));
                    ASSERT_EQ(::mkfifo(dir.File("out/in.bmp").c_str(), 0600), 0);
                    ASSERT_EQ(::mkfifo(dir.File("out/second.bmp").c_str(), 0600), 0);
                    arguments = {"highlight", input,           dir.File("second.bmp"),
                                 "--out-dir", dir.File("out"), "-j",
                                 "2",         "--percent",     "120"};
                    break;
                case Wait::FifoInput:
                    ASSERT_EQ(::mkfifo(dir.File("fifo-in.bmp").c_str(), 0600), 0);
                    arguments = {"highlight", dir.File("fifo-in.bmp"), dir.File("out.bmp"),
                                 "--percent", "120"};
                    break;
            }
            const std::string errors = dir.File("errors.txt");
            const pid_t pid = SpawnWith(arguments, in, out, errors);
            ASSERT_GT(pid, 0);
            auto blocked = [&] {
                return Catches(pid, signal) && ThreadsIn(pid, place.syscall) >= place.threads;
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!blocked() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(blocked()) << "the command never blocked where the case wants it";
            ASSERT_EQ(::kill(pid, signal), 0);
            const int status = ExitWithin(pid, 10);
            ::close(fds[0]);
            ::close(fds[1]);
            ASSERT_NE(status, -1) << "one signal did not end the command within 10 s";
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            const Bytes said = ReadBytes(errors);
            const std::string text(said.begin(), said.end());
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << text;
            EXPECT_FALSE(fs::exists(dir.File("out.bmp")));
            EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());
            if (place.wait == Wait::BatchFifoOutputs) {
                EXPECT_TRUE(TemporaryFilesIn(dir.path() / "out").empty());
                EXPECT_NE(text.find("vizir: interrupted by "), std::string::npos) << text;
            }
        }
    }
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
// run reads what the file held (every row, or with --allow-short some rows missing and said
// so), never faults, and what it writes is a whole BMP file of the source's size.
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
        const ProgramRun highlight =
            RunCli({"--allow-short", "highlight", source, out, "--percent", "150"}, dir);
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

// A batch whose files each need a 1 GiB grid stays within its memory budget.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "test_files.h"

namespace vizir {
namespace {

namespace fs = std::filesystem;

struct ChildRun {
    int status = -1;   // exit status, -1 when the child did not exit normally
    long peakKiB = 0;  // the child's peak resident memory
};

// Runs the CLI with `arguments`, stderr into `errFile`, and collects the child's peak RSS.
ChildRun RunCli(const std::vector<std::string>& arguments, const std::string& errFile) {
    std::vector<std::string> words{VIZIR_CLI_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ChildRun run;
    int status = 0;
    rusage usage{};
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKiB = usage.ru_maxrss;
    }
    return run;
}

TEST(HeavyBatch, FilesThatClaimAGigabyteEachShareTheBudget) {
    testing::Watchdog watchdog(600);
    testing::ScratchDir dir;
    // 118-byte files that claim 16384 x 16384 pixels at 24 bits: each load holds a 1 GiB grid
    // of white. Four at once would hold 4 GiB; a budget of 1200 MiB admits one at a time.
    std::vector<std::string> arguments{"convert"};
    for (int i = 0; i < 4; ++i) {
        testing::BmpSpec spec;
        spec.width = 16384;
        spec.height = 16384;
        spec.bitCount = 24;
        spec.pixels = testing::Bytes(64, 0);
        const std::string path = dir.File("claim" + std::to_string(i) + ".bmp");
        testing::WriteBytes(path, testing::MakeBmp(spec));
        arguments.push_back(path);
    }
    fs::create_directories(dir.path() / "out");
    // At one bit a pixel each result is 32 MiB rather than 768 MiB.
    for (const char* word : {"--out-dir", "", "--depth", "1", "-j", "4", "--max-memory", "1200M"})
        arguments.emplace_back(word);
    arguments[6] = dir.File("out");

    const ChildRun run = RunCli(arguments, dir.File("err.txt"));
    const testing::Bytes err = testing::ReadBytes(dir.File("err.txt"));
    const std::string messages(err.begin(), err.end());
    EXPECT_EQ(run.status, 0) << messages;
    EXPECT_NE(messages.find("4 files: 4 done, 0 failed, 0 skipped"), std::string::npos) << messages;
    constexpr long kBudgetKiB = 1200L * 1024;
    constexpr long kMarginKiB = 200L * 1024;  // the program, its threads and the save's buffers
    EXPECT_LT(run.peakKiB, kBudgetKiB + kMarginKiB)
        << "peak resident memory " << run.peakKiB / 1024 << " MiB";
    for (int i = 0; i < 4; ++i) {
        const fs::path output = dir.path() / "out" / ("claim" + std::to_string(i) + ".bmp");
        std::error_code error;
        // 62 header and palette bytes and 16384 rows of 2048 bytes.
        EXPECT_EQ(fs::file_size(output, error), 62u + 2048u * 16384u) << output;
        fs::remove(output, error);
    }
}

}  // namespace
}  // namespace vizir

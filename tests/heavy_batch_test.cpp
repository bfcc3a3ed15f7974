// A batch whose files each need a 1 GiB grid stays within its memory budget.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

namespace fs = std::filesystem;

TEST(HeavyBatch, FilesThatClaimAGigabyteEachShareTheBudget) {
    testing::Watchdog watchdog(600);
    testing::ScratchDir dir;
    // 118-byte files that claim 16384 x 16384 pixels at 24 bits: each load holds a 1 GiB grid
    // of white. Four at once would hold 4 GiB; a budget of 1200 MiB admits one at a time.
    std::vector<std::string> arguments{"convert"};
    for (int i = 0; i < 4; ++i) {
        testing::BmpFixture fixture;
        fixture.width = 16384;
        fixture.height = 16384;
        fixture.bitCount = 24;
        fixture.pixels = testing::Bytes(64, 0);
        const std::string path = dir.File("claim" + std::to_string(i) + ".bmp");
        testing::WriteBytes(path, testing::MakeBmp(fixture));
        arguments.push_back(path);
    }
    fs::create_directories(dir.path() / "out");
    // At one bit a pixel each result is 32 MiB rather than 768 MiB.
    for (const char* word : {"--out-dir", "", "--depth", "1", "-j", "4", "--max-memory", "1200M"})
        arguments.emplace_back(word);
    arguments[6] = dir.File("out");

    const testing::ProgramRun run = testing::RunCli(arguments, dir);
    const std::string& messages = run.err;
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

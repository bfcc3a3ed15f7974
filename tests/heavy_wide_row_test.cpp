// Loading a file of very wide rows: a row is read in pieces of bounded size, so that a 1 GiB
// row costs the 1 GiB grid and not another 1 GiB for the row. The inputs are sparse files
// (their pixel data is a hole of zeros), which cost no disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

struct WideLoad {
    int depth;
    std::int32_t width;
    const char* convertTo;
    std::uintmax_t outputBytes;
};

TEST(HeavyWideRow, AVeryWideRowIsReadInPieces) {
    testing::Watchdog watchdog(600);
    const WideLoad cases[] = {
        // 1 GiB rows at 32 bits and 768 MiB rows at 24 bits, a 1 GiB grid for each: written
        // at 1 bit, 32 MiB of pixel data.
        {32, 1 << 28, "1", 54 + 8 + (1 << 25)},
        {24, 1 << 28, "1", 54 + 8 + (1 << 25)},
    };
    for (const WideLoad& c : cases) {
        SCOPED_TRACE(c.depth);
        testing::ScratchDir dir;
        testing::BmpFixture fixture;
        fixture.width = c.width;
        fixture.height = 1;
        fixture.bitCount = static_cast<std::uint16_t>(c.depth);
        const std::string input = dir.File("wide.bmp");
        testing::WriteBytes(input, testing::MakeBmp(fixture));
        const auto rowBytes = (static_cast<std::uintmax_t>(c.width) * c.depth + 31) / 32 * 4;
        std::filesystem::resize_file(input, 54 + rowBytes);
        const std::string output = dir.File("out.bmp");
        const testing::ProgramRun run =
            testing::RunCli({"convert", input, output, "--depth", c.convertTo}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(std::filesystem::file_size(output), c.outputBytes);
        // The grid and a few MiB; a whole row beside it would add 768 MiB to 1 GiB.
        const long gridKiB = static_cast<long>(4 * static_cast<std::uint64_t>(c.width) / 1024);
        EXPECT_LT(run.peakKiB, gridKiB + 128 * 1024) << "KiB at the peak";
        std::printf("%d-bit row of %d pixels: peak %ld MiB\n", c.depth, c.width,
                    run.peakKiB / 1024);
    }
}

}  // namespace
}  // namespace vizir

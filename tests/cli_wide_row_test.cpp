// vizir convert to a depth whose rows a BMP file cannot store: refused from the input's
// headers, before its pixel data is read or its grid allocated.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::ProgramRun;

struct WideCase {
    const char* name;
    std::uint32_t biSize;  // 40, or 124 for a V5 header
    std::int32_t height;   // negative: top-down
    std::vector<std::string> options;
    int depth;  // the depth the message names
};

// 2^28 x 1 pixels at 32 bits: 1 GiB of pixel data, a 1 GiB grid once loaded. The file holds
// only its headers, so that whatever reads its rows meets a short file.
TEST(CliWideRow, ConvertRefusesARowTooLongBeforeReadingTheFile) {
    const WideCase cases[] = {
        {"24 bits", 40, 1, {"--depth", "24"}, 24},
        {"32 bits", 40, 1, {"--depth", "32"}, 32},
        {"16 bits", 40, 1, {"--depth", "16"}, 16},
        {"8 bits, gray", 40, 1, {"--depth", "8", "--gray"}, 8},
        {"8 bits, run-length", 40, 1, {"--depth", "8", "--compress", "rle"}, 8},
        {"a V5 header", 124, 1, {"--depth", "24"}, 24},
        {"top-down", 40, -1, {"--depth", "24"}, 24},
        {"under --refuse-short", 40, 1, {"--depth", "24"}, 24},
        {"into a folder", 40, 1, {"--depth", "24"}, 24},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir;
        testing::BmpFixture fixture;
        fixture.biSize = c.biSize;
        fixture.width = 1 << 28;
        fixture.height = c.height;
        fixture.bitCount = 32;
        if (c.biSize == 124) fixture.colourTable.assign(124 - 40, 0);  // the rest of the header
        testing::WriteBytes(dir.File("wide.bmp"), testing::MakeBmp(fixture));
        std::filesystem::create_directory(dir.path() / "out");
        const std::string name(c.name);
        std::vector<std::string> arguments;
        if (name == "under --refuse-short") arguments.push_back("--refuse-short");
        arguments.insert(arguments.end(), {"convert", dir.File("wide.bmp")});
        std::string output = dir.File("out.bmp");
        if (name == "into a folder") {
            arguments.insert(arguments.end(), {"--out-dir", dir.File("out"), "-q"});
            output = dir.File("out/wide.bmp");
        } else {
            arguments.push_back(output);
        }
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProgramRun run = testing::RunCli(arguments, dir);
        EXPECT_EQ(run.status, 3) << run.err;
        // The row refusal alone: no word of the missing pixel data, which was never read.
        EXPECT_EQ(run.err, "vizir: " + output + ": a row of 268435456 pixels at " +
                               std::to_string(c.depth) +
                               " bits is longer than a BMP file can store\n");
        EXPECT_FALSE(std::filesystem::exists(output));
        // A load would hold the 1 GiB grid, whose missing row it makes white.
        EXPECT_LT(run.peakKiB, 200 * 1024) << "KiB at the peak";
    }
}

}  // namespace
}  // namespace vizir

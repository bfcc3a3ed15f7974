// A batch whose files each need a large grid stays within its memory budget.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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
    // of white (with --allow-short). Four at once would hold 4 GiB; a budget of 1200 MiB admits
    // one at a time.
    std::vector<std::string> arguments{"--allow-short", "convert"};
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
    arguments[7] = dir.File("out");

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

// The forms a batch meets: some stream through the commands' one pass over the rows, the rest
// are loaded whole.
enum class Form { Plain8, TopDown8, ColoursUsed8, TwoBits, Os2, HeaderLess, Rle8 };

// A `side` x `side` file of `form` at `path`, rows of a pattern (in runs of two pixels for RLE8).
void WriteForm(Form form, std::int32_t side, const std::string& path) {
    using testing::Bytes;
    using testing::Put16;
    using testing::Put32;
    const std::uint32_t n = static_cast<std::uint32_t>(side);
    const bool twoBits = form == Form::TwoBits;
    const std::uint32_t rowBytes = twoBits ? (n * 2 + 31) / 32 * 4 : n;
    const std::uint32_t colours = twoBits ? 4 : 256;
    const std::uint32_t entryBytes = form == Form::Os2 ? 3 : 4;
    Bytes info;
    if (form == Form::Os2) {
        Put32(info, 12);
        Put16(info, n);
        Put16(info, n);
        Put16(info, 1);
        Put16(info, 8);
    } else {
        Put32(info, 40);
        Put32(info, n);
        Put32(info, form == Form::TopDown8 ? 0u - n : n);
        Put16(info, 1);
        Put16(info, twoBits ? 2 : 8);
        Put32(info, form == Form::Rle8 ? 1 : 0);
        Put32(info, 0);
        Put32(info, 2835);
        Put32(info, 2835);
        Put32(info, form == Form::ColoursUsed8 ? 256 : 0);
        Put32(info, 0);
    }
    for (std::uint32_t i = 0; i < colours; ++i) {
        info.insert(info.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                 static_cast<std::uint8_t>(i * 7)});
        if (entryBytes == 4) info.push_back(0);
    }
    const std::uint64_t pixelBytes =
        form == Form::Rle8 ? (n + 2) * std::uint64_t{n} + 2 : std::uint64_t{rowBytes} * n;
    Bytes head;
    if (form != Form::HeaderLess) {
        head = {'B', 'M'};
        Put32(head, static_cast<std::uint32_t>(14 + info.size() + pixelBytes));
        Put32(head, 0);
        Put32(head, static_cast<std::uint32_t>(14 + info.size()));
    }
    head.insert(head.end(), info.begin(), info.end());
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(head.data()),
               static_cast<std::streamsize>(head.size()));
    Bytes row(form == Form::Rle8 ? n + 2 : rowBytes, 0);
    for (std::uint32_t y = 0; y < n; ++y) {
        for (std::uint32_t x = 0; x < row.size(); ++x) {
            row[x] = static_cast<std::uint8_t>(x + y);
            if (form == Form::Rle8) row[x] = x % 2 == 0 ? 2 : static_cast<std::uint8_t>(x / 2 + y);
        }
        if (form == Form::Rle8) row[n] = row[n + 1] = 0;  // end of the row
        file.write(reinterpret_cast<const char*>(row.data()),
                   static_cast<std::streamsize>(row.size()));
    }
    if (form == Form::Rle8) file.write("\0\1", 2);  // end of the bitmap
    ASSERT_TRUE(file.good()) << path;
}

// Four files of 8192 x 8192 pixels (64 MiB at 8 bits) at -j 4 within 375 MiB: a loaded file
// holds a 256 MiB grid, so one runs at a time; streamed files run together in a few MiB each.
// Whatever the form, the peak stays within the budget.
TEST(HeavyBatch, EveryFormIsCountedAsTheCommandHoldsIt) {
    testing::Watchdog watchdog(1200);
    testing::ScratchDir dir;
    struct Case {
        const char* name;
        Form form;
    };
    const Case cases[] = {
        {"8 bits (streamed)", Form::Plain8},
        {"8 bits, top-down", Form::TopDown8},
        {"8 bits, biClrUsed 256", Form::ColoursUsed8},
        {"2 bits", Form::TwoBits},
        {"OS/2 1.x header", Form::Os2},
        {"no file header", Form::HeaderLess},
        {"RLE8", Form::Rle8},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"highlight", "--percent", "120"},
        {"convert", "--depth", "24"},
        {"rescale", "--mode", "P", "--amount", "50"},
    };
    constexpr long kBudgetKiB = 375L * 1024;
    constexpr long kMarginKiB = 64L * 1024;  // the program, its threads and buffers
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One file under four names.
        std::vector<std::string> inputs;
        for (int i = 0; i < 4; ++i) inputs.push_back(dir.File("in" + std::to_string(i) + ".bmp"));
        WriteForm(c.form, 8192, inputs[0]);
        for (int i = 1; i < 4; ++i) fs::create_hard_link(inputs[0], inputs[i]);
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(command[0]);
            const fs::path out = dir.path() / "out";
            fs::create_directories(out);
            std::vector<std::string> arguments{command[0]};
            arguments.insert(arguments.end(), inputs.begin(), inputs.end());
            for (const char* word : {"--out-dir", "", "-j", "4", "--max-memory", "375M"})
                arguments.emplace_back(word);
            arguments[6] = out.string();
            arguments.insert(arguments.end(), command.begin() + 1, command.end());

            const testing::ProgramRun run = testing::RunCli(arguments, dir);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find("4 files: 4 done, 0 failed, 0 skipped"), std::string::npos)
                << run.err;
            EXPECT_LT(run.peakKiB, kBudgetKiB + kMarginKiB)
                << "peak resident memory " << run.peakKiB / 1024 << " MiB";
            std::error_code error;
            const std::uintmax_t size = fs::file_size(out / "in0.bmp", error);
            EXPECT_GT(size, 1u << 20) << error.message();
            for (int i = 1; i < 4; ++i) {
                EXPECT_EQ(fs::file_size(out / ("in" + std::to_string(i) + ".bmp"), error), size);
            }
            fs::remove_all(out);
        }
        for (const std::string& input : inputs) fs::remove(input);
    }
}

}  // namespace
}  // namespace vizir

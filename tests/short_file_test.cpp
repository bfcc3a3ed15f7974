// --refuse-short and LoadOptions::refuseShort: a file whose pixel data ends early is refused
// by every path that reads pixels, and nothing is written for it.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "highlight/highlight.h"
#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir::testing {
namespace {

namespace fs = std::filesystem;

// A 4 x 10 file at `depth` whose pixel data holds only its first 7 rows.
Bytes ShortFile(std::uint16_t depth) {
    BmpFixture fixture;
    fixture.width = 4;
    fixture.height = 10;
    fixture.bitCount = depth;
    if (depth == 8) {
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            fixture.colourTable.insert(fixture.colourTable.end(), {v, v, v, 0});
        }
    }
    const std::size_t rowBytes = (4 * depth + 31) / 32 * 4;
    for (std::size_t i = 0; i < rowBytes * 7; ++i)
        fixture.pixels.push_back(static_cast<std::uint8_t>(i * 37));
    return MakeBmp(fixture);
}

constexpr const char* kRefusal = "pixel data ends early: 3 of 10 rows missing";

TEST(RefuseShort, LoadAndHighlightInMemoryRefuseAShortFile) {
    for (const std::uint16_t depth : {8, 16, 24}) {
        SCOPED_TRACE(depth);
        const Bytes bytes = ShortFile(depth);
        const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
        LoadOptions refuse;
        refuse.refuseShort = true;
        BmpImage image;
        const LoadResult refused = LoadBmp({data, bytes.size()}, image, refuse);
        EXPECT_EQ(refused.error, LoadError::ShortPixelData);
        EXPECT_EQ(refused.missingRows, 3);
        EXPECT_EQ(refused.Message(), kRefusal);
        // The format's rule stays the default.
        const LoadResult completed = LoadBmp({data, bytes.size()}, image);
        EXPECT_TRUE(completed.ok());
        EXPECT_EQ(completed.missingRows, 3);

        std::vector<std::byte> output;
        const HighlightResult highlighted =
            HighlightBmp({data, bytes.size()}, output, HighlightRequest{0, 0, {}, {}}, 150, refuse);
        EXPECT_EQ(highlighted.load.error, LoadError::ShortPixelData);
        EXPECT_TRUE(output.empty());
        EXPECT_FALSE(highlighted.saveAttempted);
    }
}

struct ShortCase {
    const char* name;
    std::vector<std::string> arguments;  // after --refuse-short; IN and OUT stand for the files
    bool inPlace;
};

TEST(RefuseShort, EveryCommandRefusesAShortFileAndWritesNothing) {
    const ShortCase cases[] = {
        {"highlight", {"highlight", "IN", "OUT", "--percent", "150"}, false},
        {"highlight in place", {"highlight", "IN", "--in-place", "--percent", "150"}, true},
        {"highlight into a folder",
         {"highlight", "IN", "--out-dir", "DIR", "--percent", "150"},
         false},
        {"convert", {"convert", "IN", "OUT", "--depth", "24"}, false},
        {"rescale", {"rescale", "IN", "OUT", "--mode", "P", "--amount", "200"}, false},
    };
    for (const std::uint16_t depth : {8, 16, 24}) {
        for (const ShortCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(depth));
            ScratchDir dir;
            const Bytes bytes = ShortFile(depth);
            WriteBytes(dir.File("in.bmp"), bytes);
            fs::create_directory(dir.path() / "out");
            std::vector<std::string> arguments;
            for (const std::string& a : c.arguments) {
                if (a == "IN")
                    arguments.push_back(dir.File("in.bmp"));
                else if (a == "OUT")
                    arguments.push_back(dir.File("out/in.bmp"));
                else if (a == "DIR")
                    arguments.push_back(dir.File("out"));
                else
                    arguments.push_back(a);
            }
            std::vector<std::string> refusing{"--refuse-short"};
            refusing.insert(refusing.end(), arguments.begin(), arguments.end());
            const ProgramRun refused = RunCli(refusing, dir);
            EXPECT_EQ(refused.status, 1) << refused.err;
            EXPECT_NE(refused.err.find(kRefusal), std::string::npos) << refused.err;
            EXPECT_EQ(refused.err.find("warning"), std::string::npos) << refused.err;
            EXPECT_FALSE(fs::exists(dir.path() / "out/in.bmp"));
            EXPECT_EQ(ReadBytes(dir.File("in.bmp")), bytes);
            EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());
            EXPECT_TRUE(TemporaryFilesIn(dir.path() / "out").empty());

            // Without the option the file is completed, with a warning.
            const ProgramRun completed = RunCli(arguments, dir);
            EXPECT_EQ(completed.status, 0) << completed.err;
            EXPECT_NE(completed.err.find("warning: " + std::string(kRefusal)), std::string::npos);
            if (!c.inPlace) {
                EXPECT_TRUE(fs::exists(dir.path() / "out/in.bmp"));
            }
        }
    }
}

TEST(RefuseShort, PipedShortFileWritesNothingToStandardOutput) {
    ScratchDir dir;
    WriteBytes(dir.File("in.bmp"), ShortFile(24));
    const ProgramRun run =
        RunCli("--refuse-short highlight - - --percent 150 < " + Quoted(dir.File("in.bmp")) +
                   " > " + Quoted(dir.File("out.bmp")),
               dir);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(kRefusal), std::string::npos) << run.err;
    EXPECT_TRUE(ReadBytes(dir.File("out.bmp")).empty());
}

// Into standard output nothing can be taken back: a refusal must come before the first byte.
TEST(RefuseShort, EveryCommandWritesNothingToStandardOutputForAShortFile) {
    struct StdoutCase {
        const char* name;
        std::string arguments;  // after --refuse-short; IN is the short file, OTHER a whole one
    };
    const StdoutCase cases[] = {
        {"highlight", "highlight IN - --percent 150"},
        {"convert, row by row", "convert IN - --depth 8"},
        {"convert to 24 bits", "convert IN - --depth 24"},
        {"convert, run-length", "convert IN - --depth 8 --compress rle"},
        {"rescale", "rescale IN - --mode P --amount 200"},
        {"rescale to /dev/stdout", "rescale IN /dev/stdout --mode P --amount 50"},
        {"convert to /dev/fd/1", "convert IN /dev/fd/1 --depth 4"},
        {"paste, short source", "paste IN OTHER -"},
        {"paste, short destination", "paste OTHER IN -"},
    };
    for (const std::uint16_t depth : {8, 24}) {
        for (const StdoutCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(depth));
            ScratchDir dir;
            WriteBytes(dir.File("in.bmp"), ShortFile(depth));
            ASSERT_TRUE(PatternImage(5, 4, 24, 3).Save(dir.File("other.bmp").c_str()).ok());
            std::string arguments = c.arguments;
            arguments.replace(arguments.find("IN"), 2, Quoted(dir.File("in.bmp")));
            if (const std::size_t other = arguments.find("OTHER"); other != std::string::npos) {
                arguments.replace(other, 5, Quoted(dir.File("other.bmp")));
            }
            const std::string out = dir.File("stdout.bmp");
            const ProgramRun refused =
                RunCli("--refuse-short " + arguments + " > " + Quoted(out), dir);
            EXPECT_EQ(refused.status, 1) << refused.err;
            EXPECT_NE(refused.err.find(kRefusal), std::string::npos) << refused.err;
            EXPECT_EQ(fs::file_size(out), 0u);
            // Without the option the completed file goes out.
            const ProgramRun completed = RunCli(arguments + " > " + Quoted(out), dir);
            EXPECT_EQ(completed.status, 0) << completed.err;
            EXPECT_GT(fs::file_size(out), 54u);
        }
    }
}

bool HaveStrace(const ScratchDir& dir) {
    return RunArgv({"/bin/sh", "-c", "strace -o /dev/null true"}, dir).status == 0;
}

// A read that fails partway through the rows: no command writes anything into standard output.
TEST(ReadErrors, NothingReachesStandardOutputBeforeTheInputWasReadInFull) {
    ScratchDir dir;
    if (!HaveStrace(dir)) GTEST_SKIP() << "strace is not available to inject read errors";
    // 1200 x 900 at 24 bits: about 3 MiB, read in several reads after the headers.
    const std::string input = dir.File("mid.bmp");
    ASSERT_TRUE(PatternImage(1200, 900, 24, 5).Save(input.c_str()).ok());
    const std::string commands[] = {
        "highlight IN - --percent 150",
        "highlight IN /dev/fd/1 --percent 50 --x 3",
        "convert IN - --depth 8",
        "convert IN - --depth 24",
        "convert IN /dev/stdout --depth 1",
        "rescale IN - --mode P --amount 50",
        "paste IN IN -",
    };
    for (std::string command : commands) {
        SCOPED_TRACE(command);
        for (std::size_t at = command.find("IN"); at != std::string::npos;
             at = command.find("IN", at + 1)) {
            command.replace(at, 2, Quoted(input));
        }
        const std::string out = dir.File("stdout.bmp");
        // The first read of the input (the headers) succeeds; the fourth positional read and
        // every later plain read fail.
        const ProgramRun run =
            RunArgv({"/bin/sh", "-c",
                     "strace -f -o /dev/null -P " + Quoted(input) +
                         " -e trace=read,pread64 -e inject=read:error=EIO:when=2+"
                         " -e inject=pread64:error=EIO:when=4+ " +
                         Quoted(VIZIR_CLI_PATH) + " " + command + " > " + Quoted(out)},
                    dir);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("Input/output error"), std::string::npos) << run.err;
        EXPECT_EQ(fs::file_size(out), 0u);
    }
}

}  // namespace
}  // namespace vizir::testing

// A file whose pixel data ends early: refused by the command line under extended rules (the
// default) and --refuse-short, loaded with its missing rows white under --allow-short and
// --strict; LoadOptions::refuseShort refuses it on every path that reads pixels, and nothing
// is written for it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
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
    // The callers rely on 10 rows declared and 7 stored: that difference gives the 3 missing rows
    // they check at every depth.
    BmpFixture fixture;
    fixture.width = 4;
    fixture.height = 10;
    fixture.bitCount = depth;
    // The 8-bit form needs a colour table before its pixels; this one is a gray ramp of 256
    // four-byte entries, the last byte of each being 0.
    if (depth == 8) {
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            fixture.colourTable.insert(fixture.colourTable.end(), {v, v, v, 0});
        }
    }
    // Rows are padded to a multiple of 4 bytes. The literal 4 in the product is the width and has
    // to follow fixture.width: depth 8 gives 63 / 32 * 4 = 4 bytes, depth 16 gives 8 and depth 24
    // gives 12.
    const std::size_t rowBytes = (4 * depth + 31) / 32 * 4;
    for (std::size_t i = 0; i < rowBytes * 7; ++i)
        fixture.pixels.push_back(static_cast<std::uint8_t>(i * 37));
    return MakeBmp(fixture);
}

// The numbers come from ShortFile, so changing its height or stored rows means changing this text.
// The command-line tests search for it inside the error output, where the refusal and the warning
// share the same wording.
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
        // The load succeeds yet still reports 3 missing rows, so a nonzero missingRows alone
        // doesn't mean failure.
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
    std::vector<std::string> arguments;  // IN and OUT stand for the files, DIR for their folder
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
            // The default, and --refuse-short under either set of rules.
            for (const std::vector<std::string>& options :
                 {std::vector<std::string>{},
                  std::vector<std::string>{"--strict", "--refuse-short"}}) {
                SCOPED_TRACE(options.empty() ? "by default" : "--strict --refuse-short");
                std::vector<std::string> refusing = options;
                refusing.insert(refusing.end(), arguments.begin(), arguments.end());
                const ProgramRun refused = RunCli(refusing, dir);
                EXPECT_EQ(refused.status, 1) << refused.err;
                EXPECT_NE(refused.err.find(kRefusal), std::string::npos) << refused.err;
                EXPECT_EQ(refused.err.find("warning"), std::string::npos) << refused.err;
                EXPECT_FALSE(fs::exists(dir.path() / "out/in.bmp"));
                EXPECT_EQ(ReadBytes(dir.File("in.bmp")), bytes);
                EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());
                EXPECT_TRUE(TemporaryFilesIn(dir.path() / "out").empty());
            }

            // With --allow-short the file is completed, with a warning.
            arguments.insert(arguments.begin(), "--allow-short");
            const ProgramRun completed = RunCli(arguments, dir);
            EXPECT_EQ(completed.status, 0) << completed.err;
            EXPECT_NE(completed.err.find("warning: " + std::string(kRefusal)), std::string::npos);
            if (!c.inPlace) {
                EXPECT_TRUE(fs::exists(dir.path() / "out/in.bmp"));
            }
        }
    }
}

// A header may claim far more than the file holds: 154 bytes claiming 16000 x 16000 at 24 bits
// would complete into a file of 768,000,054 bytes. The default refuses it before writing, into
// a file or through a pipe.
TEST(RefuseShort, AFileClaimingFarMoreThanItHoldsIsRefusedBeforeAnythingIsWritten) {
    BmpFixture huge;
    huge.width = 16000;
    huge.height = 16000;
    huge.bitCount = 24;
    huge.pixels.assign(100, 0x80);
    const struct {
        const char* name;
        Bytes bytes;
        std::string reason;
    } files[] = {{"claims 16000 x 16000", MakeBmp(huge),
                  "pixel data ends early: 16000 of 16000 rows missing"},
                 {"holds 7 of 10 rows", ShortFile(24), kRefusal}};
    const std::string lines[] = {
        "highlight - - --percent 150 < IN > OUT",
        "highlight IN OUT --percent 150",
        "--refuse-short highlight - - --percent 150 < IN > OUT",
        "convert - - --depth 8 < IN > OUT",
    };
    for (const auto& file : files) {
        for (const std::string& pattern : lines) {
            SCOPED_TRACE(std::string(file.name) + ": " + pattern);
            ScratchDir dir;
            WriteBytes(dir.File("in.bmp"), file.bytes);
            std::string line = pattern;
            line.replace(line.find("IN"), 2, Quoted(dir.File("in.bmp")));
            line.replace(line.find("OUT"), 3, Quoted(dir.File("out.bmp")));
            const ProgramRun run = RunCli(line, dir);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(": " + file.reason), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
            // The shell makes OUT for a pipe; the command makes it only for a result.
            EXPECT_TRUE(!fs::exists(dir.File("out.bmp")) ||
                        fs::file_size(dir.File("out.bmp")) == 0);
            EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());
        }
    }
}

// Into standard output nothing can be taken back: a refusal must come before the first byte.
TEST(RefuseShort, EveryCommandWritesNothingToStandardOutputForAShortFile) {
    struct StdoutCase {
        const char* name;
        std::string arguments;  // IN is the short file, OTHER a whole one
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
            for (const char* options : {"", "--refuse-short ", "--strict --refuse-short "}) {
                SCOPED_TRACE(options);
                const ProgramRun refused = RunCli(options + arguments + " > " + Quoted(out), dir);
                EXPECT_EQ(refused.status, 1) << refused.err;
                EXPECT_NE(refused.err.find(kRefusal), std::string::npos) << refused.err;
                EXPECT_EQ(fs::file_size(out), 0u);
            }
            // With --allow-short the completed file goes out.
            const ProgramRun completed =
                RunCli("--allow-short " + arguments + " > " + Quoted(out), dir);
            EXPECT_EQ(completed.status, 0) << completed.err;
            EXPECT_GT(fs::file_size(out), 54u);
        }
    }
}

// Forms that only extended rules read (run-length, top-down) go by another reader: it refuses a
// short file all the same.
TEST(RefuseShort, ExtendedOnlyFormsRefuseAShortFileToo) {
    BmpFixture runLength;
    runLength.width = 4;
    runLength.height = 10;
    runLength.bitCount = 8;
    runLength.compression = 1;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        runLength.colourTable.insert(runLength.colourTable.end(), {v, v, v, 0});
    }
    for (std::uint8_t row = 0; row < 7; ++row) {
        // A run of four pixels and the end of the line; no end of the image.
        runLength.pixels.insert(runLength.pixels.end(),
                                {4, static_cast<std::uint8_t>(row * 20), 0, 0});
    }
    Bytes topDown = ShortFile(24);
    topDown[25] = 0xFF;  // biHeight -10: the high bytes of a negative height
    topDown[24] = 0xFF;
    topDown[23] = 0xFF;
    topDown[22] = static_cast<std::uint8_t>(-10);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"run-length", MakeBmp(runLength)}, {"top-down", topDown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const std::byte*>(c.bytes.data());
        LoadOptions options;
        options.rules = ReadRules::Extended;
        BmpImage image;
        const LoadResult completed = LoadBmp({data, c.bytes.size()}, image, options);
        ASSERT_TRUE(completed.ok()) << completed.Message();
        EXPECT_EQ(completed.missingRows, 3);
        options.refuseShort = true;
        const LoadResult refused = LoadBmp({data, c.bytes.size()}, image, options);
        EXPECT_EQ(refused.error, LoadError::ShortPixelData);
        EXPECT_EQ(refused.Message(), kRefusal);
    }
}

// Each command under each set of short-file rules, on a 4 x 10 file holding 7 rows: a refusal
// is status 1 with the reason and writes nothing; an accepted file is completed with a warning.
// info describes either (status 0) unless --check asks for the load's outcome.
TEST(ShortFileRules, EveryCommandFollowsTheRulesInForce) {
    struct Rules {
        const char* before;  // options before the command
        const char* after;   // options after it
        bool refuses;
    };
    const Rules rules[] = {
        {"", "", true},                         // the default: extended rules refuse it
        {"--allow-short", "", false},           //
        {"", "--allow-short", false},           // a global option after the command too
        {"--refuse-short", "", true},           //
        {"--strict", "", false},                // the format's rule: missing rows are white
        {"--strict --refuse-short", "", true},  //
        {"--strict", "--allow-short", false},   //
    };
    enum class Output { File, Stdout, Folder, None };
    struct Command {
        const char* name;
        std::string arguments;  // IN: the short file, OTHER: a whole one, OUT, DIR: the outputs
        Output output;
        std::string refusedText;   // on stderr, or on stdout for info
        std::string acceptedText;  // likewise
        int refusedStatus;
    };
    const std::string warning = std::string("warning: ") + kRefusal;
    const Command commands[] = {
        {"highlight", "highlight IN OUT --percent 150", Output::File, kRefusal, warning, 1},
        {"convert to standard output", "convert IN - --depth 8", Output::Stdout, kRefusal, warning,
         1},
        {"rescale", "rescale IN OUT --mode P --amount 200", Output::File, kRefusal, warning, 1},
        {"paste onto a short file", "paste OTHER IN OUT", Output::File, kRefusal, warning, 1},
        {"a batch", "highlight IN OTHER --out-dir DIR --percent 150", Output::Folder,
         "2 files: 1 done, 1 failed, 0 skipped", "2 files: 2 done, 0 failed, 0 skipped", 1},
        {"info", "info IN", Output::None, std::string("load               refused: ") + kRefusal,
         "load               accepted", 0},
        {"info --brief", "info -b IN", Output::None, std::string("in.bmp refused: ") + kRefusal,
         "in.bmp BMP 4x10 24-bit 138 B, 3 of 10 rows missing", 0},
        {"info --check", "info --check IN", Output::None,
         std::string("load               refused: ") + kRefusal, "load               accepted", 1},
    };
    for (const Rules& r : rules) {
        for (const Command& c : commands) {
            SCOPED_TRACE(std::string(c.name) + " with '" + r.before + "' / '" + r.after + "'");
            ScratchDir dir;
            const Bytes bytes = ShortFile(24);
            WriteBytes(dir.File("in.bmp"), bytes);
            ASSERT_TRUE(PatternImage(5, 4, 24, 3).Save(dir.File("other.bmp").c_str()).ok());
            const std::string out = dir.File("out.bmp");
            const std::string folder = dir.File("folder");
            const std::string standardOutput = dir.File("stdout.bmp");
            std::string arguments = c.arguments;
            const std::pair<const char*, std::string> names[] = {
                {"IN", "in.bmp"}, {"OTHER", "other.bmp"}, {"OUT", out}, {"DIR", folder}};
            for (const auto& [name, path] : names) {
                if (const std::size_t at = arguments.find(name); at != std::string::npos)
                    arguments.replace(at, std::strlen(name), Quoted(path));
            }
            const ProgramRun run = RunArgv(
                {"/bin/sh", "-c",
                 "cd " + Quoted(dir.path().string()) + " && " + Quoted(VIZIR_CLI_PATH) + " " +
                     r.before + " " + arguments + " " + r.after + " > " + Quoted(standardOutput)},
                dir);
            const Bytes printedBytes = ReadBytes(standardOutput);
            const std::string printed(printedBytes.begin(), printedBytes.end());
            const bool info = c.output == Output::None;
            const std::string& text = info ? printed : run.err;
            EXPECT_EQ(run.status, r.refuses ? c.refusedStatus : 0) << run.err;
            EXPECT_NE(text.find(r.refuses ? c.refusedText : c.acceptedText), std::string::npos)
                << text;
            if (info) {
                EXPECT_EQ(run.err, "");
            } else if (r.refuses) {
                EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
                EXPECT_NE(run.err.find("in.bmp: " + std::string(kRefusal)), std::string::npos)
                    << run.err;
            }
            // What was written: nothing for a refused file.
            std::uintmax_t written = 0;
            switch (c.output) {
                case Output::File:
                    written = fs::exists(out) ? fs::file_size(out) : 0;
                    break;
                case Output::Stdout:
                    written = printed.size();
                    break;
                case Output::Folder:
                    written =
                        fs::exists(folder + "/in.bmp") ? fs::file_size(folder + "/in.bmp") : 0;
                    EXPECT_TRUE(fs::exists(folder + "/other.bmp"));
                    break;
                case Output::None:
                    break;
            }
            if (!info) {
                EXPECT_EQ(written == 0, r.refuses) << written;
                if (!r.refuses) {
                    EXPECT_GT(written, 54u);
                }
            }
            EXPECT_EQ(ReadBytes(dir.File("in.bmp")), bytes);
            EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());
        }
    }
}

// The two options that decide about short files cannot both be given, in either place.
TEST(ShortFileRules, AllowShortWithRefuseShortIsAUsageError) {
    ScratchDir dir;
    WriteBytes(dir.File("in.bmp"), ShortFile(24));
    const std::string in = Quoted(dir.File("in.bmp"));
    const std::string out = Quoted(dir.File("out.bmp"));
    const std::string lines[] = {
        "--allow-short --refuse-short highlight " + in + " " + out + " --percent 150",
        "--refuse-short highlight " + in + " " + out + " --percent 150 --allow-short",
        "info " + in + " --allow-short --refuse-short",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const ProgramRun run = RunCli(line, dir);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("--allow-short"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--refuse-short"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(dir.File("out.bmp")));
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

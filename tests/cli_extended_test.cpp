// The command line reads by extended rules unless --strict asks for the export's: every
// subcommand takes the forms only extended rules read, --strict gives strict rules' messages and
// exit statuses, piped input in those forms is read once, info tells both outcomes, and convert
// writes run-length encoded and 2-bit files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bmpfile/bmp_load.h"
#include "image/bmp_image.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::Put16;
using testing::Put32;
using testing::Quoted;
using testing::RunCli;

// A 4 x 3 RLE8 file: encoded runs, an absolute run and the end-of-bitmap marker.
Bytes RunLengthFile() {
    testing::BmpFixture f;
    f.width = 4;
    f.height = 3;
    f.bitCount = 8;
    f.compression = 1;
    // Each table entry is four bytes in blue, green, red, reserved order, so 256 entries make 1024
    // bytes. Entry 10, for example, is blue 10, green 245, red 5.
    for (int i = 0; i < 256; ++i) {
        f.colourTable.push_back(static_cast<std::uint8_t>(i));
        f.colourTable.push_back(static_cast<std::uint8_t>(255 - i));
        f.colourTable.push_back(static_cast<std::uint8_t>(i / 2));
        f.colourTable.push_back(0);
    }
    // Rows are stored bottom first. 2,10 and 2,20 give two pixels of index 10 and two of index 20,
    // and 0,0 ends the row; 4,30 fills the next row; 0,4 announces the four literal indices 1 to
    // 4, an even count that needs no fill byte; 0,1 ends the bitmap. Each row comes to exactly the
    // width of 4.
    f.pixels = {2, 10, 2, 20, 0, 0, 4, 30, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1};
    return testing::MakeBmp(f);
}

// A 3 x 2 top-down 24-bit file.
Bytes TopDownFile() {
    testing::BmpFixture f;
    f.width = 3;
    // A negative height marks the rows as stored top first; there are still two of them, which the
    // six pixels below fill.
    f.height = -2;
    f.bitCount = 24;
    for (int i = 0; i < 6; ++i) {
        f.pixels.push_back(static_cast<std::uint8_t>(40 * i));
        f.pixels.push_back(static_cast<std::uint8_t>(200 - 30 * i));
        f.pixels.push_back(static_cast<std::uint8_t>(7 * i));
        // Three pixels take 9 bytes and a BMP row must be a multiple of 4 bytes long, so 3 zero
        // bytes follow pixels 2 and 5 and each row is 12 bytes.
        if (i % 3 == 2) f.pixels.resize(f.pixels.size() + 3, 0);
    }
    return testing::MakeBmp(f);
}

// A 2 x 1 24-bit OS/2 1.x file.
Bytes Os2File() {
    // The 14 bytes of file header and 12 of core header put the pixel data at offset 26. The
    // single row is 6 colour bytes and 2 of fill, so the file size is 26 + 8 = 34.
    Bytes file = {'B', 'M'};
    Put32(file, 26 + 8);
    Put32(file, 0);
    Put32(file, 26);
    Put32(file, 12);
    // Width and height are 16-bit fields in this header, followed by planes and bit count. With
    // the 4-byte size field that makes the 12 bytes announced above.
    Put16(file, 2);
    Put16(file, 1);
    Put16(file, 1);
    Put16(file, 24);
    for (std::uint8_t b : {10, 20, 30, 40, 50, 60, 0, 0}) file.push_back(b);
    return file;
}

// The same 24-bit image as an info header without the file header.
Bytes HeaderlessFile() {
    Bytes file = TopDownFile();
    // The first 14 bytes are the file header, so the result begins at the info header's size field
    // and has neither the BM signature nor a pixel data offset.
    return Bytes(file.begin() + 14, file.end());
}

// GoogleTest builds a new fixture for each test, so every test starts with its own scratch
// directory and freshly written inputs, and what one test writes cannot reach another.
class CliExtended : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::WriteBytes(dir_.File("rle.bmp"), RunLengthFile());
        testing::WriteBytes(dir_.File("down.bmp"), TopDownFile());
        testing::WriteBytes(dir_.File("clip.dib"), HeaderlessFile());
        testing::WriteBytes(dir_.File("os2.bmp"), Os2File());
        testing::BmpFixture plain;
        // One 24-bit pixel and its fill byte. Strict rules read this file too, which makes it the
        // partner for paste and the accepted case for info.
        plain.pixels = {10, 20, 30, 0};
        testing::WriteBytes(dir_.File("plain.bmp"), testing::MakeBmp(plain));
    }
    // For command lines. File system calls, library loads and expected messages use dir_.File()
    // itself, where the quotes would become part of the name.
    std::string File(const char* name) const { return Quoted(dir_.File(name)); }
    testing::ScratchDir dir_;
};

// Runs each command twice on each input, first by the default rules and then with --strict in
// front. The first run must succeed silently and leave an output; the second must exit with 1,
// give the exact message and leave none.
TEST_F(CliExtended, EverySubcommandReadsExtendedFormsAndStrictRefusesThemAsBefore) {
    struct Input {
        const char* name;
        const char* strictMessage;
    };
    const Input inputs[] = {
        {"rle.bmp", "unsupported compression 1 (RLE8)"},
        {"down.bmp", "top-down bitmaps (negative height) are not supported"},
        {"clip.dib", "not a BMP file"},
    };
    for (const Input& input : inputs) {
        const std::string in = File(input.name);
        const std::string out = File("out.bmp");
        // Paste appears twice so that the input is tried both as source and as destination. In
        // either role the strict message has to name this input and not plain.bmp.
        const std::string commands[] = {
            "highlight " + in + " " + out + " --percent 150",
            "rescale " + in + " " + out + " --mode P --amount 200",
            "convert " + in + " " + out + " --depth 24",
            "paste " + in + " " + File("plain.bmp") + " " + out,
            "paste " + File("plain.bmp") + " " + in + " " + out,
        };
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            std::filesystem::remove(dir_.File("out.bmp"));
            const testing::ProgramRun extended = RunCli(command, dir_);
            EXPECT_EQ(extended.status, 0) << extended.err;
            EXPECT_EQ(extended.err, "");
            EXPECT_TRUE(std::filesystem::exists(dir_.File("out.bmp")));

            // The run above has just written this file; left in place, it would make the check
            // that a strict refusal writes nothing fail.
            std::filesystem::remove(dir_.File("out.bmp"));
            const testing::ProgramRun strict = RunCli("--strict " + command, dir_);
            EXPECT_EQ(strict.status, 1);
            EXPECT_EQ(strict.err,
                      "vizir: " + dir_.File(input.name) + ": " + input.strictMessage + "\n");
            EXPECT_FALSE(std::filesystem::exists(dir_.File("out.bmp")));
        }
    }
}

// Highlights each input by name and again through a pipe, and wants the same bytes from both. A
// pipe cannot be rewound, so a program that opened its input a second time or sought back to the
// headers would come out differently here.
TEST_F(CliExtended, PipedInputInExtendedFormsIsHighlightedAsTheFileIs) {
    for (const char* name : {"rle.bmp", "down.bmp", "clip.dib"}) {
        SCOPED_TRACE(name);
        const testing::ProgramRun fromFile =
            RunCli("highlight " + File(name) + " " + File("a.bmp") + " --percent 150", dir_);
        ASSERT_EQ(fromFile.status, 0) << fromFile.err;
        // The double quotes hand the whole pipeline to sh as one argument of -c, while the single
        // quotes inside protect the program's path. VIZIR_CLI_PATH has to be a string literal,
        // because it is joined to its neighbours by literal concatenation.
        const testing::ProgramRun fromPipe = testing::RunProgram(
            "/bin/sh",
            "-c \"cat " + File(name) + " | '" VIZIR_CLI_PATH "' highlight /dev/stdin " +
                File("b.bmp") + " --percent 150\"",
            dir_);
        ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
        EXPECT_EQ(testing::ReadBytes(dir_.File("a.bmp")), testing::ReadBytes(dir_.File("b.bmp")));
        // The result is the image the library loads, brightened by half (at 24 bits, where no
        // palette stands between).
        BmpImage loaded;
        LoadOptions options;
        // The inputs are in forms that strict rules refuse, so the rules are asked for explicitly.
        options.rules = ReadRules::Extended;
        ASSERT_TRUE(loaded.Load(dir_.File(name).c_str(), options).ok());
        BmpImage result;
        ASSERT_TRUE(result.LoadFile(dir_.File("a.bmp").c_str()));
        ASSERT_EQ(result.Width(), loaded.Width());
        ASSERT_EQ(result.Height(), loaded.Height());
        if (loaded.BitDepth() != 24) continue;
        for (int x = 0; x < loaded.Width(); ++x) {
            const BgraPixel before = loaded.ReadPixel(x, 0);
            const BgraPixel after = result.ReadPixel(x, 0);
            // The product is computed as int before the cap, so nothing wraps: green 200 gives 300
            // and then 255, 170 gives exactly 255, and 140 gives 210.
            EXPECT_EQ(after.green, std::min(255, before.green * 3 / 2)) << x;
        }
    }
}

// Checks info in three runs per file: as text, as JSON, and as JSON under --strict. Both outcomes
// are reported each time; the option decides which one is called the load.
TEST_F(CliExtended, InfoTellsTheFormAndWhatEachSetOfRulesMakesOfIt) {
    struct Case {
        const char* name;
        const char* form;
        const char* strictOutcome;  // its start
        int depth;                  // the file's bit depth, as extended rules read it
    };
    // An outcome that ends in a line break is matched to the end of its line. The OS/2 case gives
    // just the start, so the wording of that refusal is left open.
    const Case cases[] = {
        {"rle.bmp", "Windows 3.x header (40 bytes), 8 bits, RLE8, bottom-up",
         "refused: unsupported compression 1 (RLE8)\n", 8},
        {"down.bmp", "Windows 3.x header (40 bytes), 24 bits, top-down",
         "refused: top-down bitmaps (negative height) are not supported\n", 24},
        {"clip.dib", "Windows 3.x header (40 bytes), 24 bits, top-down, no file header",
         "refused: not a BMP file\n", 24},
        {"plain.bmp", "Windows 3.x header (40 bytes), 24 bits, bottom-up", "read\n", 24},
        {"os2.bmp", "OS/2 1.x header (12 bytes), 24 bits, bottom-up", "refused: ", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ProgramRun text = RunCli("info " + File(c.name), dir_);
        // Describing a file counts as success even where strict rules refuse it.
        EXPECT_EQ(text.status, 0);
        EXPECT_NE(text.out.find(std::string("form               ") + c.form + "\n"),
                  std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("extended rules     read\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(std::string("strict rules       ") + c.strictOutcome),
                  std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("load               accepted\n"), std::string::npos);
        // The header fields as extended rules read them.
        EXPECT_NE(text.out.find("file bit depth     " + std::to_string(c.depth) + "\n"),
                  std::string::npos)
            << text.out;

        const testing::ProgramRun json = RunCli("info --json " + File(c.name), dir_);
        EXPECT_NE(json.out.find("\"rules\": \"extended\""), std::string::npos);
        EXPECT_NE(json.out.find("\"load\": {\"ok\": true"), std::string::npos) << json.out;
        // The comparison is exact, so a new case that strict rules accept must be spelled "read"
        // plus a line break, or the JSON checks below will expect a refusal.
        const bool strictReads = std::string(c.strictOutcome) == "read\n";
        EXPECT_NE(
            json.out.find(std::string("\"strict\": {\"ok\": ") + (strictReads ? "true" : "false")),
            std::string::npos)
            << json.out;
        // The roles swap here: "load" now carries the strict outcome, and the extended one moves
        // to a key of its own, where it is true for every case.
        const testing::ProgramRun strict = RunCli("--strict info --json " + File(c.name), dir_);
        EXPECT_NE(strict.out.find("\"rules\": \"strict\""), std::string::npos);
        EXPECT_NE(strict.out.find("\"extended\": {\"ok\": true"), std::string::npos) << strict.out;
        EXPECT_NE(
            strict.out.find(std::string("\"load\": {\"ok\": ") + (strictReads ? "true" : "false")),
            std::string::npos)
            << strict.out;
    }
}

// Converts the top-down 24-bit file and reads the header bytes of the result directly, then checks
// that option combinations which make no sense are refused as usage errors.
TEST_F(CliExtended, ConvertWritesRunLengthAndTwoBitFiles) {
    struct Case {
        const char* options;
        std::uint16_t bitCount;
        std::uint32_t compression;
    };
    // In the header, compression 1 is RLE8, 2 is RLE4 and 0 is uncompressed.
    const Case cases[] = {
        {"--depth 8 --compress rle", 8, 1},
        {"--depth 4 --compress rle", 4, 2},
        {"--depth 2", 2, 0},
        {"--depth 8 --compress none", 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const testing::ProgramRun run =
            RunCli("convert " + File("down.bmp") + " " + File("c.bmp") + " " + c.options, dir_);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes bytes = testing::ReadBytes(dir_.File("c.bmp"));
        // These are fixed offsets in a file with a 40-byte info header: the bit count at 28, the
        // compression at 30 and the total file size at 2. The size has to match the real length,
        // which for run-length data is known once the rows are encoded.
        EXPECT_EQ(testing::U16At(bytes, 28), c.bitCount);
        EXPECT_EQ(testing::U32At(bytes, 30), c.compression);
        EXPECT_EQ(testing::U32At(bytes, 2), bytes.size());
        const testing::ProgramRun info = RunCli("info " + File("c.bmp"), dir_);
        // Asks for the extended outcome because strict rules refuse RLE8 and 2-bit files.
        EXPECT_NE(info.out.find("extended rules     read\n"), std::string::npos) << info.out;
    }
    struct Refusal {
        const char* options;
        const char* message;
    };
    const Refusal refusals[] = {
        {"--depth 24 --compress rle", "vizir: --compress rle needs --depth 4 or 8, not 24\n"},
        {"--depth 8 --compress zip", "vizir: --compress: expected none or rle, not 'zip'\n"},
        {"--depth 3", "vizir: --depth: unsupported bit depth 3; use 1, 2, 4, 8, 16, 24 or 32\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.options);
        const testing::ProgramRun run =
            RunCli("convert " + File("down.bmp") + " " + File("d.bmp") + " " + r.options, dir_);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, r.message);
        // The loop above writes c.bmp, so a d.bmp could come from nothing but a refused command.
        EXPECT_FALSE(std::filesystem::exists(dir_.File("d.bmp")));
    }
}

}  // namespace
}  // namespace vizir

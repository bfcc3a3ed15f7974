// The command line taken literally: every integer option is read as a decimal number or
// refused with a usage error that names it, and file names reach the terminal and the JSON
// output of info in a form that cannot drive the terminal or break a strict JSON reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::ProgramRun;

// 12 x 2 pixels, 24 bits, every channel of column x at 20 + 10x: a brightness, a column or a
// limit read in another base changes the bytes written.
Bytes GradientBmp() {
    testing::BmpFixture fixture;
    fixture.width = 12;
    fixture.height = 2;
    for (int y = 0; y < fixture.height; ++y) {
        for (int x = 0; x < fixture.width; ++x) {
            fixture.pixels.insert(fixture.pixels.end(), 3, static_cast<std::uint8_t>(20 + 10 * x));
        }
    }
    return testing::MakeBmp(fixture);
}

using testing::Quoted;

// `text` with every "{in}" and "{out}" replaced.
std::string Expand(std::string text, const std::string& in, const std::string& out) {
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"{in}", in},
                                       std::pair<std::string, std::string>{"{out}", out}}) {
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
            text.replace(at, token.size(), value);
        }
    }
    return text;
}

class OptionSafety : public ::testing::Test {
  protected:
    void SetUp() override {
        input_ = dir_.File("in.bmp");
        testing::WriteBytes(input_, GradientBmp());
    }

    // Runs `arguments` with {in} and {out} expanded to the input and to `output`, which is
    // removed first.
    ProgramRun Run(const std::string& arguments, const std::string& output) {
        std::filesystem::remove(output);
        return testing::RunProgram(VIZIR_CLI_PATH,
                                   Expand(arguments, Quoted(input_), Quoted(output)), dir_);
    }

    testing::ScratchDir dir_;
    std::string input_;
};

TEST_F(OptionSafety, IntegerOptionsAreDecimalAndRefusalsNameTheOption) {
    struct Case {
        std::string arguments;
        int status;
        std::string err;         // expected within stderr
        std::string equivalent;  // accepted rows: the same command written plainly
    };
    const std::string highlight = "highlight {in} {out} ";
    const std::string convert = "convert {in} {out} ";
    const std::string rescale = "rescale {in} {out} --mode W ";
    const std::string paste = "paste {in} {in} {out} ";
    const std::string notDecimal = ": expected a decimal integer, got ";
    const std::string int32Range = ": expected a decimal integer from -2147483648 to 2147483647";
    const std::string pixelRange =
        "vizir: --max-pixels: expected a decimal integer from 1 to "
        "18446744073709551615, got ";
    const std::vector<Case> cases = {
        // Leading zeros are decimal, for signed, unsigned and optional values alike.
        {highlight + "--percent 010", 0, "", highlight + "--percent 10"},
        {highlight + "--percent 50 --x 010", 0, "", highlight + "--percent 50 --x 10"},
        {highlight + "--percent 50 --x-span=-01 --y 00", 0, "",
         highlight + "--percent 50 --x-span=-1"},
        {highlight + "--percent 50 -j 02", 0, "", highlight + "--percent 50 -j 2"},
        {rescale + "--amount 010", 0, "", rescale + "--amount 10"},
        {paste + "--right 0 --to-x 010", 0, "", paste + "--right 0 --to-x 10"},
        {convert + "--depth 8 --dpi 0300,072", 0, "", convert + "--depth 8 --dpi 300,72"},
        {"--max-pixels 024 info {in}", 0, "", "--max-pixels 24 info {in}"},
        // Base prefixes, signs, spaces and empty values are not numbers.
        {highlight + "--percent 0x10", 2, "vizir: --percent" + notDecimal + "\"0x10\"", ""},
        {highlight + "--percent ''", 2, "vizir: --percent" + notDecimal + "\"\"", ""},
        {highlight + "--percent +5", 2, "vizir: --percent" + notDecimal + "\"+5\"", ""},
        {highlight + "--percent ' 5'", 2, "vizir: --percent" + notDecimal + "\" 5\"", ""},
        {highlight + "--percent 5 --x-span ''", 2, "vizir: --x-span" + notDecimal + "\"\"", ""},
        {highlight + "--percent 5 -j 0x2", 2, "vizir: --jobs" + notDecimal + "\"0x2\"", ""},
        {convert + "--depth 0x18", 2, "vizir: --depth" + notDecimal + "\"0x18\"", ""},
        {rescale + "--amount ''", 2, "vizir: --amount" + notDecimal + "\"\"", ""},
        {paste + "--left ''", 2, "vizir: --left" + notDecimal + "\"\"", ""},
        {paste + "--key 0x10,0,0", 2, "vizir: --key: expected R,G,B", ""},
        {paste + "--key ''", 2, "vizir: --key: expected R,G,B", ""},
        {convert + "--depth 8 --dpi ''", 2, "vizir: --dpi: expected H or H,V", ""},
        // Out of range, and signs on unsigned options.
        {highlight + "--percent 2147483648", 2, "vizir: --percent" + int32Range, ""},
        {highlight + "--percent=-2147483649", 2, "vizir: --percent" + int32Range, ""},
        {highlight + "--percent 5 -j 0", 2,
         "vizir: --jobs: expected a decimal integer from 1 to 1024", ""},
        {highlight + "--percent 5 -j -1", 2,
         "vizir: --jobs: expected a decimal integer from 1 to 1024", ""},
        {"--max-pixels -1 info {in}", 2, pixelRange + "\"-1\"", ""},
        {"--max-pixels -851 info {in}", 2, pixelRange + "\"-851\"", ""},
        {"--max-pixels 99999999999999999999999 info {in}", 2,
         pixelRange + "\"99999999999999999999999\"", ""},
        {"--max-pixels 0 info {in}", 2, pixelRange + "\"0\"", ""},
        // A decimal reading that is no depth is refused rather than read in octal as 8.
        {convert + "--depth 010", 2, "vizir: --depth: unsupported bit depth 10", ""},
    };
    const std::string output = dir_.File("out.bmp");
    const std::string plainOutput = dir_.File("plain.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = Run(c.arguments, output);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
            EXPECT_FALSE(std::filesystem::exists(output));
            continue;
        }
        EXPECT_EQ(run.err, "");
        const ProgramRun plain = Run(c.equivalent, plainOutput);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(run.out, plain.out);
        if (std::filesystem::exists(plainOutput)) {
            EXPECT_EQ(testing::ReadBytes(output), testing::ReadBytes(plainOutput));
        }
    }
    // The equivalents above must tell the readings apart: 8 % is not 10 %, column 8 is not 10,
    // a limit of 20 pixels refuses what 24 accepts.
    for (const auto& [first, second] :
         {std::pair<std::string, std::string>{highlight + "--percent 10",
                                              highlight + "--percent 8"},
          {highlight + "--percent 50 --x 10", highlight + "--percent 50 --x 8"},
          {paste + "--right 0 --to-x 10", paste + "--right 0 --to-x 8"},
          {"--max-pixels 24 info {in}", "--max-pixels 20 info {in}"}}) {
        const ProgramRun a = Run(first, output);
        const ProgramRun b = Run(second, plainOutput);
        ASSERT_EQ(a.status, 0);
        ASSERT_EQ(b.status, 0);
        EXPECT_TRUE(a.out != b.out || testing::ReadBytes(output) != testing::ReadBytes(plainOutput))
            << first << " and " << second << " have the same effect";
    }
}

bool HavePython() {
    return std::system("command -v python3 >/dev/null 2>&1") == 0;
}

TEST_F(OptionSafety, InfoJsonIsStrictUtf8ForAnyFileName) {
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed: no strict JSON reader";
    // Bytes that are no UTF-8, a valid two-byte character, and controls.
    const std::string name = "n-\xc3\xa9-\xff\xfe-\x1b]0;TITLE\x07.bmp";
    const std::string path = dir_.File(name);
    testing::WriteBytes(path, GradientBmp());
    const ProgramRun run = Run("info --json " + Quoted(path), dir_.File("unused.bmp"));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string json = dir_.File("info.json");
    testing::WriteBytes(json, Bytes(run.out.begin(), run.out.end()));

    // Decoding refuses anything but well-formed UTF-8; the name comes back with U+FFFD for
    // each stray byte and everything else as it was.
    const std::string script =
        "import json, sys\n"
        "data = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8', 'strict'))\n"
        "expected = sys.argv[2].encode('utf-8', 'surrogateescape')"
        ".replace(b'\\xff\\xfe', '\\ufffd\\ufffd'.encode()).decode('utf-8')\n"
        "assert data['file'] == expected, (data['file'], expected)\n"
        "assert data['load']['ok'] is True and data['load']['width'] == 12\n";
    const std::string scriptPath = dir_.File("check.py");
    testing::WriteBytes(scriptPath, Bytes(script.begin(), script.end()));
    const ProgramRun check = testing::RunProgram(
        "python3", Quoted(scriptPath) + " " + Quoted(json) + " " + Quoted(path), dir_);
    EXPECT_EQ(check.status, 0) << check.err << "\n" << run.out;
}

TEST_F(OptionSafety, FileNamesReachTheTerminalEscaped) {
    // A name that sets the window title, with bytes that are no UTF-8; the file is no BMP.
    const std::string name = "evil-\x1b]0;TITLE\x07-\xff.bmp";
    const std::string evil = dir_.File(name);
    const std::string shown = "evil-\\e]0;TITLE\\a-\\xff.bmp";
    testing::WriteBytes(evil, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p'});
    std::filesystem::create_directory(dir_.File("out"));
    const std::string q = Quoted(evil);
    const std::string commands[] = {
        "highlight " + q + " {out} --percent 50",                                 // refused input
        "highlight {in} " + Quoted(dir_.File("none/" + name)) + " --percent 50",  // output
        "highlight " + q + " {in} --out-dir " + Quoted(dir_.File("out")) + " --percent 5 -j 1",
        "info " + q,  // stdout
        "highlight {in} {out} --percent \"$(printf '\\033]0;TITLE\\007-\\377')\"",
        "info {in} " + q,  // an argument too many
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const ProgramRun run = Run(command, dir_.File("result.bmp"));
        EXPECT_NE(run.status, -1);
        const std::string all = run.out + run.err;
        for (const char c : all) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE((byte >= 0x20 && byte != 0x7F && byte != 0xFF) || c == '\n')
                << "raw byte " << int{byte} << " in:\n"
                << all;
        }
        EXPECT_NE(all.find("\\e]0;TITLE\\a"), std::string::npos) << all;
    }
    // Each path is shown whole, in the one escaped form.
    const ProgramRun refused = Run("highlight " + q + " {out} --percent 50", dir_.File("r.bmp"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vizir: " + dir_.File(shown) + ": not a BMP file\n");
}

}  // namespace
}  // namespace vizir

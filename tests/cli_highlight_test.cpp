// vizir highlight, run as a user runs it: exit statuses, messages and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "highlight/highlight.h"
#include "image/bmp_image.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::ReadBytes;

using CliRun = testing::ProgramRun;
using testing::RunCli;

// Runs highlight as a separate program and checks its exit status, both output streams and the
// files it leaves. Before each test the fixture writes a small image into a scratch directory, and
// the expected bytes come from applying the library's own scaling to that same image. The tests
// cover successful runs, refused inputs and arguments, a file whose pixel data is cut short, and
// the help text.
class CliHighlight : public ::testing::Test {
  protected:
    void SetUp() override {
        BmpImage image;
        image.Resize(8, 6);
        // Every pixel gets its own colour, since one channel grows with the column and another
        // with the row; a rectangle applied in the wrong place therefore shows in the bytes. The
        // largest values, 20 * 7 = 140 and 30 * 5 = 150, fit in a byte.
        for (int x = 0; x < 8; ++x) {
            for (int y = 0; y < 6; ++y)
                image.WritePixel(x, y,
                                 BgraPixel{static_cast<std::uint8_t>(20 * x), 100,
                                           static_cast<std::uint8_t>(30 * y), 0});
        }
        input_ = dir_.File("in.bmp");
        // A fatal failure in SetUp keeps the test body from running, so no test works on an input
        // that was not written.
        ASSERT_TRUE(image.SaveFile(input_.c_str()));
    }
    // What the library writes for the same job.
    Bytes Expected(const Rectangle& rectangle, int percent) {
        // Starts from the saved file rather than the image in memory, and saves the result again,
        // so whole files are compared, headers included. EXPECT is used because ASSERT cannot
        // return from a function that has a result.
        BmpImage image;
        EXPECT_TRUE(image.LoadFile(input_.c_str()));
        ScaleRectangle(image, rectangle, percent);
        const std::string path = dir_.File("expected.bmp");
        EXPECT_TRUE(image.SaveFile(path.c_str()));
        return ReadBytes(path);
    }
    testing::ScratchDir dir_;
    std::string input_;
};

TEST_F(CliHighlight, WritesTheResultSilently) {
    struct Case {
        const char* options;
        Rectangle rectangle;
        int percent;
    };
    // A span that is left out reaches to the last column or row of the 8 x 6 image: --x 5 --y 4
    // gives 7-5 = 2 and 5-4 = 1, and --x=-2 gives 7+2 = 9. A span of -1 that is given stays -1 and
    // is not taken as left out.
    const Case cases[] = {
        {"--x 1 --y 2 --x-span 3 --y-span 1 --percent 150", {1, 2, 3, 1}, 150},
        {"--percent -20", {0, 0, 7, 5}, -20},
        {"--x=-2 --percent 50", {-2, 0, 9, 5}, 50},
        {"--percent 70 --x 5 --y 4", {5, 4, 2, 1}, 70},
        {"--percent 70 --x-span -1", {0, 0, -1, 5}, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = dir_.File("out.bmp");
        const CliRun run = RunCli("highlight '" + input_ + "' '" + out + "' " + c.options, dir_);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ReadBytes(out), Expected(c.rectangle, c.percent));
    }
}

// Status 1 stands for an input that cannot be used, 2 for wrong arguments and 3 for an output that
// cannot be written.
TEST_F(CliHighlight, ExitStatusesAndMessages) {
    testing::WriteBytes(dir_.File("text.bmp"), Bytes{'n', 'o', 'p', 'e'});
    testing::WriteBytes(dir_.File("rle.bmp"), testing::MakeBmp({.bitCount = 8, .compression = 1}));
    testing::WriteBytes(dir_.File("two.bmp"), testing::MakeBmp({.bitCount = 2}));
    testing::WriteBytes(dir_.File("down.bmp"), testing::MakeBmp({.height = -1}));
    testing::WriteBytes(dir_.File("narrow.bmp"), testing::MakeBmp({.width = 0}));
    // Five bytes with the right signature, so the complaint is about the header's length. The four
    // bytes of text.bmp are too short as well, but there the missing signature is reported.
    testing::WriteBytes(dir_.File("header.bmp"), Bytes{'B', 'M', 1, 2, 3});
    // 1000 x 1000 is 1000000 pixels, just one more than the limit of 999999 set in its case below.
    testing::WriteBytes(dir_.File("big.bmp"), testing::MakeBmp({.width = 1000, .height = 1000}));
    const std::string out = dir_.File("out.bmp");
    struct Case {
        std::string arguments;
        int status;
        std::string message;  // the first line of stderr
    };
    // An empty message means that the wording is left open and stderr only has to say something.
    // /dev/full is the Linux device on which every write fails for lack of space, which tests a
    // failure after the output was opened.
    const Case cases[] = {
        {"highlight '" + dir_.File("missing.bmp") + "' o.bmp --percent 5", 1,
         "vizir: " + dir_.File("missing.bmp") + ": No such file or directory"},
        {"highlight '" + dir_.File("text.bmp") + "' o.bmp --percent 5", 1,
         "vizir: " + dir_.File("text.bmp") + ": not a BMP file"},
        {"highlight '" + dir_.File("rle.bmp") + "' o.bmp --percent 5", 1,
         "vizir: " + dir_.File("rle.bmp") + ": unsupported compression 1 (RLE8)"},
        {"highlight '" + dir_.File("two.bmp") + "' o.bmp --percent 5", 1,
         "vizir: " + dir_.File("two.bmp") + ": unsupported bit depth 2"},
        {"highlight '" + dir_.File("down.bmp") + "' o.bmp --percent 5", 1,
         "vizir: " + dir_.File("down.bmp") +
             ": top-down bitmaps (negative height) are not supported"},
        {"highlight '" + dir_.File("narrow.bmp") + "' o.bmp --percent 5", 1,
         "vizir: " + dir_.File("narrow.bmp") + ": invalid width 0"},
        {"highlight '" + dir_.File("header.bmp") + "' o.bmp --percent 5", 1,
         "vizir: " + dir_.File("header.bmp") +
             ": truncated header (the file is shorter than its 54 header bytes)"},
        {"--max-pixels 999999 highlight '" + dir_.File("big.bmp") + "' o.bmp --percent 5", 1,
         "vizir: " + dir_.File("big.bmp") +
             ": image of 1000 x 1000 pixels exceeds the limit of 999999 pixels"},
        {"highlight '" + input_ + "' '" + dir_.File("no/dir/out.bmp") + "' --percent 5", 3,
         "vizir: " + dir_.File("no/dir/out.bmp") + ": No such file or directory"},
        {"highlight '" + input_ + "' /dev/full --percent 5", 3,
         "vizir: /dev/full: No space left on device"},
        {"highlight '" + input_ + "' '" + out + "'", 2, "vizir: --percent is required"},
        {"highlight '" + input_ + "' --percent 5", 2, ""},
        {"highlight '" + input_ + "' '" + out + "' --percent many", 2, ""},
        {"frobnicate", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The messages of strict rules, which --strict gives on the command line.
        const CliRun run = RunCli("--strict " + c.arguments, dir_);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(run.err.empty());
        if (!c.message.empty()) {
            EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.message);
        }
    }
    // The cases with a bad input all name o.bmp as their output, so this one check after the loop
    // shows that none of them left a file there.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "o.bmp"));
}

// With --allow-short (the default refuses such a file).
TEST_F(CliHighlight, WarnsAboutPixelDataThatEndsEarlyButWritesTheResult) {
    Bytes file = ReadBytes(input_);
    // 30 bytes are one whole row and 6 bytes of the next. The partly present row counts as missing
    // too, hence "2 of 6" in the warning.
    file.resize(file.size() - 30);  // rows of 24 bytes: the top two rows are incomplete
    testing::WriteBytes(dir_.File("cut.bmp"), file);
    const CliRun run = RunCli("--allow-short highlight '" + dir_.File("cut.bmp") + "' '" +
                                  dir_.File("out.bmp") + "' --percent 120",
                              dir_);
    EXPECT_EQ(run.status, 0);
    // The whole of stderr is compared, newline included, so the warning must be the only thing
    // printed.
    EXPECT_EQ(run.err, "vizir: " + dir_.File("cut.bmp") +
                           ": warning: pixel data ends early: 2 of 6 rows missing (processed as "
                           "the format defines)\n");
    EXPECT_TRUE(std::filesystem::exists(dir_.File("out.bmp")));
}

// Help and version are answers to a request, not errors, so they are expected on standard output
// with status 0. Only fragments are searched for, which leaves the rest of the wording free to
// change.
TEST_F(CliHighlight, HelpAndVersion) {
    CliRun run = RunCli("--version", dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("1.0.0.1"), std::string::npos);
    run = RunCli("highlight --help", dir_);
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--percent", "--x", "--y", "--x-span", "--y-span"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    run = RunCli("--help", dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Exit status"), std::string::npos);
    EXPECT_NE(run.out.find("highlight"), std::string::npos);
}

}  // namespace
}  // namespace vizir

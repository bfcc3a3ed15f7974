// A rectangle given as WxH+X+Y (highlight --region, paste --block): the files written are those
// of the same rectangle given by its edges, whichever way the output is written, the rectangle
// is the one ImageMagick reads from the same string, and geometry that is malformed, negative,
// out of range or mixed with the edges is a usage error that says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "highlight/highlight.h"
#include "image/bmp_image.h"
#include "tests/support/cli_images.h"
#include "tests/support/peer_decoders.h"
#include "tests/test_files.h"
#include "tests/utility_images.h"
#include "utilities/pixel_copy.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::ReadBytes;

using CliRun = testing::ProgramRun;

// Checks that a rectangle typed as WxH+X+Y selects the same pixels as one given by separate
// options, for both highlight and paste. The tests run the program through the fixture and compare
// output bytes with what the library calls produce and with a second run that uses the older
// options. Another test compares paste's block with ImageMagick's crop, and the last two pin the
// exit status and the error text of refused geometry. Runs share output_, so a result has to be
// read into memory before the next run replaces it.
class CliGeometry : public testing::CliImages {
  protected:
    CliGeometry() : CliImages(100) {}

    // The bytes of `highlight` with `options`, written to a regular file (rows streamed from the
    // input), to standard output (the image loaded first) and into an --out-dir.
    struct Written {
        // The three results stay apart so that a failed comparison tells which way of writing the
        // output differs.
        Bytes file, standardOutput, batch;
    };
    // Runs the same job three times and collects the bytes of each. The checks are EXPECT, so a
    // failed run is reported and the remaining ones still take place. The percentage is fixed at
    // 150 here, and callers that compute an expected image have to use the same value.
    Written Highlight(const std::string& options) {
        Written written;
        CliRun run = Run("highlight '" + input_ + "' '" + output_ + "' --percent 150 " + options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        written.file = ReadBytes(output_);
        const std::string piped = dir_.File("piped.bmp");
        // The output name "-" sends the image to standard output, which the shell redirects into a
        // file so that the bytes can be read back like the others.
        run = Run("highlight '" + input_ + "' - --percent 150 " + options + " > '" + piped + "'");
        EXPECT_EQ(run.status, 0) << run.err;
        written.standardOutput = ReadBytes(piped);
        const std::string folder = dir_.File("batch");
        // An earlier call in the same test leaves its folder behind. Removing it means the bytes
        // read below can only come from this run.
        std::filesystem::remove_all(folder);
        run = Run("highlight '" + input_ + "' --out-dir '" + folder + "' --quiet --percent 150 " +
                  options);
        EXPECT_EQ(run.status, 0) << run.err;
        // The batch output is looked up under the name in.bmp inside the folder, so this path
        // depends on the file name of input_.
        written.batch = ReadBytes(folder + "/in.bmp");
        return written;
    }

    // The three names in the order paste takes them: source, destination, output. Each is in
    // single quotes because the result goes into a command line.
    std::string Files() const {
        return "'" + input_ + "' '" + destination_ + "' '" + output_ + "'";
    }
};

// A span counts the steps from the first to the last column or row, so it is one less than the
// size: 3x2+1+2 is x 1, y 2, x-span 2 and y-span 1, which covers columns 1 to 3 and rows 2 to 3.
TEST_F(CliGeometry, HighlightRegionWritesTheBytesOfTheSameSpans) {
    struct Case {
        const char* region;
        const char* spans;
        Rectangle rectangle;
    };
    // Left-out offsets count as 0. The "010X03+002+001" case shows that a capital X is accepted
    // and that leading zeros do not mean octal: 010 gives span 9, not 7. The large cases approach
    // the 32-bit limit: 2147483641x1+6+3 ends at column 6 + 2147483640 = 2147483646, and
    // 1x1+2147483647+2147483647 ends exactly on 2147483647.
    const Case cases[] = {
        {"3x2+1+2", "--x 1 --y 2 --x-span 2 --y-span 1", {1, 2, 2, 1}},
        {"3x2", "--x-span 2 --y-span 1", {0, 0, 2, 1}},
        {"1x1+8+6", "--x 8 --y 6 --x-span 0 --y-span 0", {8, 6, 0, 0}},
        {"010X03+002+001", "--x 2 --y 1 --x-span 9 --y-span 2", {2, 1, 9, 2}},
        {"20x20+5+4", "--x 5 --y 4 --x-span 19 --y-span 19", {5, 4, 19, 19}},
        {"3x3+9+0", "--x 9 --y 0 --x-span 2 --y-span 2", {9, 0, 2, 2}},
        {"2147483647x2147483647",
         "--x-span 2147483646 --y-span 2147483646",
         {0, 0, 2147483646, 2147483646}},
        {"2147483641x1+6+3", "--x 6 --y 3 --x-span 2147483640 --y-span 0", {6, 3, 2147483640, 0}},
        {"1x1+2147483647+2147483647",
         "--x 2147483647 --y 2147483647 --x-span 0 --y-span 0",
         {2147483647, 2147483647, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        // The library result is a third opinion: if both option forms were misread in the same
        // way, they would still match each other but not this.
        const Bytes expected =
            Expected(input_, [&](BmpImage& image) { ScaleRectangle(image, c.rectangle, 150); });
        const Written region = Highlight(std::string("--region ") + c.region);
        const Written spans = Highlight(c.spans);
        EXPECT_EQ(region.file, expected);
        EXPECT_EQ(region.file, spans.file);
        EXPECT_EQ(region.standardOutput, expected);
        EXPECT_EQ(region.standardOutput, spans.standardOutput);
        EXPECT_EQ(region.batch, expected);
        EXPECT_EQ(region.batch, spans.batch);
    }
}

// The edges are inclusive, so right is X+W-1 and bottom is Y+H-1: 4x3+1+2 gives right 1+4-1 = 4
// and bottom 2+3-1 = 4.
TEST_F(CliGeometry, PasteBlockWritesTheBytesOfTheSameEdges) {
    struct Case {
        const char* block;
        const char* edges;
        // The initializers below are positional, and bottom comes before top, as in the call to
        // ExpectedPaste. Swapping the two would turn the rectangle upside down without a compile
        // error.
        std::int32_t left, right, bottom, top, toX, toY;
        bool keyed;
    };
    const Case cases[] = {
        {"4x3+1+2", "--left 1 --right 4 --top 2 --bottom 4", 1, 4, 4, 2, 0, 0, false},
        {"4x3", "--left 0 --right 3 --top 0 --bottom 2", 0, 3, 2, 0, 1, 1, false},
        {"5x5+1+1", "--left 1 --right 5 --top 1 --bottom 5", 1, 5, 5, 1, 0, 0, true},
        {"9x7", "--left 0 --right 8 --top 0 --bottom 6", 0, 8, 6, 0, 3, 2, true},
        {"3x3+7+5", "--left 7 --right 9 --top 5 --bottom 7", 7, 9, 7, 5, -1, -1, false},
        {"2147483647x2147483647", "--left 0 --right 2147483646 --top 0 --bottom 2147483646", 0,
         2147483646, 2147483646, 0, 0, 0, false},
        {"2147483640x1+7+6", "--left 7 --right 2147483646 --top 6 --bottom 6", 7, 2147483646, 6, 6,
         0, 0, false},
        {"1x1+2147483647+2147483647",
         "--left 2147483647 --right 2147483647 --top 2147483647 --bottom 2147483647", 2147483647,
         2147483647, 2147483647, 2147483647, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const Bytes expected =
            ExpectedPaste(c.left, c.right, c.bottom, c.top, c.toX, c.toY, c.keyed);
        // Both runs get the same placement and key, so the way the block is given is the only
        // difference between them. The = form keeps a value such as -1 in one argument with its
        // option.
        const std::string placement = " --to-x=" + std::to_string(c.toX) +
                                      " --to-y=" + std::to_string(c.toY) +
                                      (c.keyed ? " --key 255,0,0" : "");
        CliRun run = Run("paste " + Files() + " --block " + c.block + placement);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Read before the second run, which writes to the same output_.
        const Bytes block = ReadBytes(output_);
        run = Run("paste " + Files() + " " + c.edges + placement);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(block, ReadBytes(output_));
        EXPECT_EQ(block, expected);
    }
}

// ImageMagick reads the same string as the same rectangle: what it crops is what paste copies
// into a destination of the rectangle's size.
TEST_F(CliGeometry, PasteBlockCopiesWhatImageMagickCrops) {
    if (!testing::Installed(testing::kMagick)) GTEST_SKIP() << "ImageMagick is not installed";
    const std::string& peer = testing::NameAndVersion(testing::kMagick);
    std::printf("peer: %s\n", peer.c_str());
    struct Case {
        const char* block;
        std::int32_t width, height;
    };
    const Case cases[] = {
        {"3x2+1+2", 3, 2}, {"2x5+6+1", 2, 5}, {"9x1+0+6", 9, 1}, {"1x7+8+0", 1, 7}, {"9x7", 9, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        // The destination has exactly the block's size, so the pasted block should cover all of it
        // and leave none of the target's own pixels in the comparison.
        BmpImage target;
        ASSERT_TRUE(target.Resize(c.width, c.height));
        const std::string small = dir_.File("small.bmp");
        ASSERT_TRUE(target.SaveFile(small.c_str()));
        const CliRun run =
            Run("paste '" + input_ + "' '" + small + "' '" + output_ + "' --block " + c.block);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string cropped = dir_.File("cropped.bmp");
        // After -crop, ImageMagick remembers where the piece lay on the original canvas; +repage
        // drops that offset, so the file holds just the cropped pixels.
        const std::string crop = "/usr/bin/convert 'bmp:" + input_ + "' -crop " + c.block +
                                 " +repage 'bmp3:" + cropped + "' 2>/dev/null";
        if (std::system(crop.c_str()) != 0) {
            std::printf("%s does not crop %s; not compared\n", peer.c_str(), c.block);
            continue;
        }
        // Both files go through the same decoder and the decoded results are compared, so
        // differences in the BMP headers of the two writers do not matter.
        const std::optional<Bytes> theirs = testing::Decode(testing::kMagick, cropped);
        const std::optional<Bytes> ours = testing::Decode(testing::kMagick, output_);
        ASSERT_TRUE(theirs && ours) << peer << " could not read the files";
        EXPECT_EQ(*ours, *theirs) << peer;
    }
}

TEST_F(CliGeometry, GeometryThatIsNoRectangleIsAUsageErrorThatQuotesIt) {
    const std::string malformed =
        "expected WxH or WxH+X+Y (W columns and H rows from column X, "
        "row Y, such as 64x32+10+5), got ";
    const std::string negative = "the offsets X and Y must be 0 or more, written +X+Y, got ";
    const std::string range = "every value must lie from 0 to 2147483647, got ";
    const std::string empty = "the width and the height must be at least 1, got ";
    const std::string overflow =
        "the last column X+W-1 and the last row Y+H-1 must lie within 2147483647, got ";
    struct Case {
        const char* geometry;
        std::string reason;
    };
    // The groups also fix which message wins. A minus sign in an offset is reported as negative
    // even for -0 or for a number beyond the range, while a sign before the width is malformed.
    // Overflow applies when each value is in range but the last column or row is not:
    // 2x1+2147483647+0 ends at 2147483647+2-1 = 2147483648, one too far.
    const Case cases[] = {
        {"", malformed},
        {"3", malformed},
        {"3x", malformed},
        {"x2", malformed},
        {"3x2+1", malformed},
        {"3x2+1+", malformed},
        {"3x2++1+1", malformed},
        {"3x2+1+1+1", malformed},
        {"3x2-+1+1", malformed},
        {"3x2--1+1", malformed},
        {"-3x2", malformed},
        {"+3x2", malformed},
        {"3x-2", malformed},
        {"3*2", malformed},
        {"3x2 +1+1", malformed},
        {" 3x2", malformed},
        {"3x2+1+1 ", malformed},
        {"3x2%", malformed},
        {"3x2!+1+1", malformed},
        {"3x2+1+1@", malformed},
        {"0x10x2", malformed},
        {"3x2+1.5+1", malformed},
        {"3x2+1e2+1", malformed},
        {"3x2-1+1", negative},
        {"3x2+1-1", negative},
        {"3x2+-1+1", negative},
        {"3x2-0-0", negative},
        {"3x2+0+-2147483648", negative},
        {"2147483648x1", range},
        {"1x2147483648", range},
        {"1x1+2147483648+0", range},
        {"1x1+0+4294967296", range},
        {"1x1+0+99999999999999999999999", range},
        {"1x1+18446744073709551615+0", range},  // 2^64 - 1, which 64 bits wrap to -1
        {"99999999999999999999999x1", range},
        {"0x5", empty},
        {"5x0+1+1", empty},
        {"00x00", empty},
        {"2x1+2147483647+0", overflow},
        {"1x2+0+2147483647", overflow},
        {"2147483647x1+2+0", overflow},
        {"2147483647x2147483647+2147483647+2147483647", overflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        const std::string quoted = std::string("\"") + c.geometry + "\"";
        // The single quotes let the shell pass spaces, * and ! unchanged, and make the empty
        // geometry an argument of its own.
        CliRun run = Run("highlight '" + input_ + "' '" + output_ + "' --percent 150 --region '" +
                         c.geometry + "'");
        EXPECT_EQ(run.status, 2);
        // Only the first line of the message is compared. Were there no newline, find would return
        // npos and substr would give the whole text.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "vizir: --region: " + c.reason + quoted);
        EXPECT_FALSE(std::filesystem::exists(output_));
        run = Run("paste " + Files() + " --block '" + c.geometry + "'");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "vizir: --block: " + c.reason + quoted);
        EXPECT_FALSE(std::filesystem::exists(output_));
    }
}

// Giving an edge option at all is the conflict, whatever its value: --y 0 is refused although a
// geometry without offsets means 0 too. The order on the command line does not matter either.
TEST_F(CliGeometry, GeometryWithTheEdgesItReplacesIsAUsageErrorNamingThem) {
    const std::string highlight = "highlight '" + input_ + "' '" + output_ + "' --percent 150 ";
    const std::string region =
        "vizir: --region: give the rectangle either as WxH+X+Y or by --x, --y, --x-span and "
        "--y-span, not both (also given: ";
    const std::string block =
        "vizir: --block: give the rectangle either as WxH+X+Y or by --left, --right, --top and "
        "--bottom, not both (also given: ";
    struct Case {
        std::string arguments;
        std::string message;
    };
    // The message lists the options in its own fixed order: --y-span=-1 comes before --x 0 in the
    // arguments, yet --x is named first.
    const Case cases[] = {
        {highlight + "--region 3x2+1+1 --x 1", region + "--x)"},
        {highlight + "--y 0 --region 3x2", region + "--y)"},
        {highlight + "--region 3x2 --x-span 2", region + "--x-span)"},
        {highlight + "--y-span=-1 --region 3x2 --x 0", region + "--x, --y-span)"},
        {"paste " + Files() + " --block 3x2 --left 1", block + "--left)"},
        {"paste " + Files() + " --right 4 --block 3x2", block + "--right)"},
        {"paste " + Files() + " --block 3x2 --top 0 --bottom 2", block + "--top, --bottom)"},
        // The geometry is read first: a malformed one is reported as such.
        {"paste " + Files() + " --bottom 2 --block 3x", "vizir: --block: expected WxH or"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = Run(c.arguments);
        EXPECT_EQ(run.status, 2);
        // Compared as a prefix, because the last case gives only the start of its message.
        EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
        EXPECT_FALSE(std::filesystem::exists(output_));
    }
}

}  // namespace
}  // namespace vizir

// vizir info, rescale, convert and paste, run as a user runs them: the files
// they write match what the library writes for the same job, and usage
// errors, unreadable inputs and unwritable outputs give their exit statuses.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/bmp_image.h"
#include "tests/support/cli_images.h"
#include "tests/test_files.h"
#include "tests/utility_images.h"
#include "utilities/gray_palette.h"
#include "utilities/pixel_copy.h"
#include "utilities/rescale.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::ReadBytes;

using CliRun = testing::ProgramRun;

// Adds nothing to its base; TEST_F takes the class name as the suite name, so the tests below
// report as CliUtilities. The helpers and paths used without a declaration here (Run, Quoted,
// Expected, dir_, input_, destination_, output_) are inherited.
class CliUtilities : public testing::CliImages {};

TEST_F(CliUtilities, InfoDescribesABmpFileInTextAndJson) {
    // Resolution 0 (unset) and one row missing at the end of the file.
    testing::BmpFixture fixture;
    // Two 24-bit pixels take 6 bytes, padded to a row of 8. Three rows need 24 bytes and only 16
    // are given, so exactly one row is missing and the file is 54 + 16 = 70 bytes, the bfSize
    // expected in the JSON below.
    fixture.width = 2;
    fixture.height = 3;
    // An unset resolution must still give a usable dots-per-inch figure, 96. The vertical one is
    // 11811 x 0.0254 = 299.9994, expected as 299 because the fraction is dropped, not rounded.
    fixture.xPelsPerMeter = 0;
    fixture.yPelsPerMeter = 11811;
    fixture.pixels = Bytes(16, 0x40);  // two of the three 8-byte rows
    const std::string path = dir_.File("short.bmp");
    testing::WriteBytes(path, testing::MakeBmp(fixture));
    // Kept so that the end of the test can prove that neither the text run nor the JSON run
    // changed the file it described.
    const Bytes before = ReadBytes(path);

    // Loaded with --allow-short (by default the load is refused, the headers shown all the same).
    CliRun run = Run("info --allow-short " + Quoted(path));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The fragments include the run of spaces between label and value, so a change to the column
    // layout of the text output fails here as well as a wrong value.
    for (const char* text :
         {"bfType           19778 \"BM\"", "bfOffBits        54", "biWidth          2",
          "biHeight         3", "biBitCount       24", "biXPelsPerMeter  0",
          "biYPelsPerMeter  11811", "file bit depth     24", "accepted", "size             2 x 3",
          "0 (unset) x 11811", "dots per inch    96 x 299", "ends early: 1 of 3 rows missing"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }

    run = Run("info --json --allow-short " + Quoted(path));
    EXPECT_EQ(run.status, 0) << run.err;
    // The two header objects are matched whole, which fixes the order of their members and the
    // spacing. The load object carries the same facts a reader of the text form gets: 96 and 299
    // dpi, one missing row.
    for (const char* text :
         {"\"fileHeader\": {\"bfType\": 19778, \"bfSize\": 70, \"bfReserved1\": 0, "
          "\"bfReserved2\": 0, \"bfOffBits\": 54}",
          "\"infoHeader\": {\"biSize\": 40, \"biWidth\": 2, \"biHeight\": 3, \"biPlanes\": 1, "
          "\"biBitCount\": 24, \"biCompression\": 0, \"biSizeImage\": 16, \"biXPelsPerMeter\": "
          "0, \"biYPelsPerMeter\": 11811, \"biClrUsed\": 0, \"biClrImportant\": 0}",
          "\"fileBitDepth\": 24",
          "\"load\": {\"ok\": true, \"reason\": null, \"width\": 2, \"height\": 3, "
          "\"bitDepth\": 24, \"paletteSize\": 0, \"xPelsPerMeter\": 0, \"yPelsPerMeter\": "
          "11811, \"horizontalDpi\": 96, \"verticalDpi\": 299, \"truncated\": true, "
          "\"missingRows\": 1}"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
    EXPECT_EQ(ReadBytes(path), before);

    // The 8-bit destination image covers the palette case: 256 entries are reported, where the
    // 24-bit file above reports a paletteSize of 0.
    run = Run("info --json " + Quoted(destination_));
    EXPECT_NE(run.out.find("\"bitDepth\": 8, \"paletteSize\": 256"), std::string::npos) << run.out;
}

// A refused load is part of the description, not a failure of the command: even with --strict,
// info exits with 0 and puts the reason on standard output.
TEST_F(CliUtilities, InfoDescribesFilesTheCodecRefuses) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* expected;
    };
    // Run-length encoded 8-bit data is refused, yet its header is readable. The depth must
    // therefore come from the header (fileBitDepth 8) while the load object has no measures.
    testing::BmpFixture compressed;
    compressed.bitCount = 8;
    compressed.compression = 1;
    const std::string text = "just \"words\"\n";
    const Case cases[] = {
        {"empty.bmp", {}, "\"bfType\": null"},
        {"words.txt", Bytes(text.begin(), text.end()), "\"reason\": \"not a BMP file\""},
        {"rle.bmp", testing::MakeBmp(compressed), "\"fileBitDepth\": 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(c.name);
        testing::WriteBytes(path, c.bytes);
        CliRun run = Run("--strict info --json " + Quoted(path));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\"load\": {\"ok\": false, \"reason\": \""), std::string::npos)
            << run.out;
        // The opening quote belongs to the pattern: it keeps a null biWidth from matching, so only
        // the load object's own width can satisfy this.
        EXPECT_NE(run.out.find("\"width\": null"), std::string::npos) << run.out;
        run = Run("--strict info " + Quoted(path));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("refused: "), std::string::npos) << run.out;
    }
}

// What `info` shows of a header field the file does not hold, and of a file in another format.
TEST_F(CliUtilities, InfoShowsOnlyTheHeaderFieldsTheFileHolds) {
    // Sixteen bits with compression 3 means bit fields, whose masks follow the 40-byte header.
    // That lets the cuts below fall inside the header or inside the masks. The built file must be
    // at least 55 bytes long, or the iterator ranges taken from it would run past its end.
    testing::BmpFixture sixteen;
    sixteen.width = 2;
    sixteen.height = 2;
    sixteen.bitCount = 16;
    sixteen.compression = 3;
    const Bytes whole = testing::MakeBmp(sixteen);
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::string> json;  // in the --json output
        std::vector<std::string> text;  // in the text output
    };
    // These arrays hold just the leading bytes of each format, enough to recognise it. None is a
    // complete image, so the answer cannot depend on reading further.
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                       0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    const Bytes jpeg = {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0};
    const Bytes icon = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
    const Bytes tiff = {'I', 'I', '*', 0, 8, 0, 0, 0};
    // The 18-byte cut keeps the 14-byte file header and the 4 bytes of biSize, so biSize is 40 and
    // each later field is null. At 55 bytes the whole 40-byte header is there with one byte of
    // masks, so all its fields are shown and the form line is still given.
    const Case cases[] = {
        {"cut after biSize (18 bytes)",
         Bytes(whole.begin(), whole.begin() + 18),
         {"\"biSize\": 40,", "\"biWidth\": null", "\"biPlanes\": null", "\"biXPelsPerMeter\": null",
          "\"fileBitDepth\": null"},
         {"  biPlanes         (not in the file)\n", "  biSize           40\n"}},
        {"masks cut off after one byte (55 bytes)",
         Bytes(whole.begin(), whole.begin() + 55),
         {"\"form\": \"Windows 3.x header (40 bytes), 16 bits, bit fields, bottom-up\"",
          "\"biClrImportant\": 0}"},
         {"form               Windows 3.x header (40 bytes), 16 bits, bit fields, bottom-up\n"}},
        {"PNG",
         png,
         {"\"format\": \"PNG\"", "\"bfType\": null", "a PNG file, not a BMP file"},
         {"format             a PNG file, not a BMP file\n"}},
        {"GIF", gif, {"\"format\": \"GIF\""}, {"a GIF file, not a BMP file"}},
        {"JPEG", jpeg, {"\"format\": \"JPEG\""}, {"a JPEG file, not a BMP file"}},
        {"ICO", icon, {"\"format\": \"ICO\""}, {"an ICO file, not a BMP file"}},
        {"TIFF", tiff, {"\"format\": \"TIFF\""}, {"a TIFF file, not a BMP file"}},
        {"a BMP file", whole, {"\"format\": null", "\"biPlanes\": 1,"}, {"  biPlanes         1\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same .bmp name, so the format that info reports has to come
        // from the contents and not from the extension.
        const std::string path = dir_.File("file.bmp");
        testing::WriteBytes(path, c.bytes);
        CliRun run = Run("info --json " + Quoted(path));
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& want : c.json)
            EXPECT_NE(run.out.find(want), std::string::npos) << want << "\n" << run.out;
        run = Run("info " + Quoted(path));
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& want : c.text)
            EXPECT_NE(run.out.find(want), std::string::npos) << want << "\n" << run.out;
        // Converted to std::string because comparing the const char* name with a literal would
        // compare addresses. For a PNG the text form leaves the BMP header fields out altogether,
        // while the JSON form keeps them as null.
        if (std::string(c.name) == "PNG") {
            EXPECT_EQ(run.out.find("bfType"), std::string::npos) << run.out;
            // A command that reads the file names the format in its refusal.
            run = Run("highlight " + Quoted(path) + " " + Quoted(dir_.File("out.bmp")) +
                      " --percent 120");
            // The options are valid and the input is at fault, so the status is 1 and not the 2 of
            // a usage error.
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "vizir: " + path + ": a PNG file, not a BMP file\n");
        }
    }
    // A header-less file has no file header; an OS/2 1.x header has five fields.
    const std::string os2 = dir_.File("os2.bmp");
    // Needs ImageMagick to make an OS/2 file. Where the tool is absent or fails, system() returns
    // non-zero and this part is passed over without failing the test. The short header ends at the
    // bit count, so biCompression must be null.
    if (std::system(
            ("/usr/bin/convert -size 4x4 xc:red bmp2:" + Quoted(os2) + " 2>/dev/null").c_str()) ==
        0) {
        const CliRun run = Run("info --json " + Quoted(os2));
        EXPECT_NE(run.out.find("\"biBitCount\": 24, \"biCompression\": null"), std::string::npos)
            << run.out;
    }
    // Dropping the first 14 bytes removes the file header, so the data begins at biSize. The
    // fields of the info header must still be found at their new place: biWidth is 2 although
    // bfType is null.
    Bytes dib(whole.begin() + 14, whole.end());
    const std::string headerless = dir_.File("file.dib");
    testing::WriteBytes(headerless, dib);
    const CliRun run = Run("info --json " + Quoted(headerless));
    EXPECT_NE(run.out.find("\"fileHeader\": {\"bfType\": null"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"biWidth\": 2,"), std::string::npos) << run.out;
}

TEST_F(CliUtilities, InfoDescribesManyFilesInOneLineEachOrOneJsonArray) {
    testing::BmpFixture fixture;
    fixture.width = 2;
    fixture.height = 3;
    fixture.pixels = Bytes(16, 0x40);  // two of the three 8-byte rows
    const std::string shortFile = dir_.File("short.bmp");
    testing::WriteBytes(shortFile, testing::MakeBmp(fixture));
    const std::string png = dir_.File("logo.bmp");
    // PNG contents under a .bmp name, so that the brief line has to name the format found in the
    // bytes.
    testing::WriteBytes(png, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13});
    const std::string words = dir_.File("words.bmp");
    testing::WriteBytes(words, {'h', 'i', '\n'});
    const std::string missing = dir_.File("missing.bmp");
    const std::string all = Quoted(input_) + " " + Quoted(shortFile) + " " + Quoted(png) + " " +
                            Quoted(words) + " " + Quoted(missing);

    CliRun run = Run("info --brief " + all);
    // The missing file comes last and sets the status to 1, but the four readable files before it
    // are still described.
    EXPECT_EQ(run.status, 1) << "a file that cannot be opened";
    EXPECT_EQ(run.err, "vizir: " + missing + ": No such file or directory\n");
    const std::string first = run.out.substr(0, run.out.find('\n'));
    // rfind with position 0 only tries the start of the string, so this is a starts-with test: the
    // line must begin with the path as it was given.
    EXPECT_EQ(first.rfind(input_ + " BMP ", 0), 0u) << first;
    EXPECT_NE(first.find("-bit "), std::string::npos) << first;
    EXPECT_NE(first.find(", complete"), std::string::npos) << first;
    // Without --allow-short a file with a missing row is refused, and the brief line gives the
    // reason in place of size and depth.
    EXPECT_NE(run.out.find(shortFile + " refused: pixel data ends early: 1 of 3 rows missing\n"),
              std::string::npos)
        << run.out;
    // Here the option stands before the subcommand, where elsewhere it follows it; both places
    // must work. The 70 B is the size of the whole file, 54 bytes of headers and 16 of pixels.
    EXPECT_EQ(Run("--allow-short info --brief " + Quoted(shortFile)).out,
              shortFile + " BMP 2x3 24-bit 70 B, 1 of 3 rows missing\n");
    EXPECT_NE(run.out.find(png + " PNG, not a BMP file\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(words + " refused: "), std::string::npos) << run.out;
    // Five files give four lines: the one that cannot be opened appears on standard error only.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;

    // Status 0 once every file was described; with --check 1 when one does not load (the
    // short file by default).
    const std::string described = Quoted(input_) + " " + Quoted(shortFile) + " ";
    // The four runs separate describing from loading. Without --check two files that do not load
    // still give 0. With it the short file gives 1, --allow-short turns that into 0, and a PNG
    // brings back 1 because no option makes it loadable.
    EXPECT_EQ(Run("info -b " + described + Quoted(png)).status, 0);
    EXPECT_EQ(Run("info -b --check " + described).status, 1);
    EXPECT_EQ(Run("info -b --check --allow-short " + described).status, 0);
    EXPECT_EQ(Run("info -b --check --allow-short " + described + Quoted(png)).status, 1);

    // Several files: one JSON array; one file: one object, as before.
    run = Run("info --json " + described + Quoted(png));
    EXPECT_EQ(run.status, 0);
    // Only the number of files decides the outer shape: three give an array, the single file below
    // a bare object, so a script that reads one file needs no array handling.
    EXPECT_EQ(run.out.rfind("[\n{\n  \"file\": ", 0), 0u) << run.out;
    // Equal numbers of opening and closing braces are a cheap check that each object in the array
    // is closed; the shape of the two ends is tested separately.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '{') -
                  std::count(run.out.begin(), run.out.end(), '}'),
              0);
    EXPECT_NE(run.out.find("\"format\": \"PNG\""), std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 4), "}\n]\n");
    run = Run("info --json " + Quoted(input_));
    EXPECT_EQ(run.out.rfind("{\n", 0), 0u) << run.out;
    // Blocks of several files are apart by one blank line.
    run = Run("info " + described);
    EXPECT_NE(run.out.find("\n\n" + shortFile + "\nfile header\n"), std::string::npos) << run.out;
}

// The extension never changes what is written or the exit status, it only adds a warning. Upper
// case counts too (OUT.JPG), and a file named just "png" has no extension and so gets no warning.
TEST_F(CliUtilities, AnOutputNamedForAnotherFormatIsWrittenWithAWarning) {
    struct Case {
        const char* name;
        // An entry that ends in a newline is the whole of standard error, with OUT standing for
        // the real path. One without a newline is a fragment to be found in it.
        const char* warning;  // empty: none
    };
    const Case cases[] = {
        {"out.png",
         "vizir: OUT: warning: the file holds a BMP image, not PNG, whatever its name says\n"},
        {"OUT.JPG",
         "vizir: OUT: warning: the file holds a BMP image, not JPEG, whatever its name says\n"},
        {"out.tiff", "not TIFF"},
        {"out.bmp", ""},
        {"out.dib", ""},
        {"png", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir_.File(c.name);
        for (const std::string& command :
             {"convert " + Quoted(input_) + " " + Quoted(out) + " --depth 8",
              "paste " + Quoted(input_) + " " + Quoted(destination_) + " " + Quoted(out)}) {
            // Both commands write to the same path. Removing the file first makes sure that the
            // bytes read below come from this command and not from the one before it.
            std::filesystem::remove(out);
            const CliRun run = Run(command);
            EXPECT_EQ(run.status, 0) << run.err;
            const Bytes written = ReadBytes(out);
            // The first two bytes are the BMP signature, so the contents are BMP for out.png as
            // much as for out.bmp.
            EXPECT_TRUE(written.size() > 2 && written[0] == 'B' && written[1] == 'M');
            std::string expected = c.warning;
            const std::size_t at = expected.find("OUT");
            if (at != std::string::npos) expected.replace(at, 3, out);
            if (expected.empty() || expected.back() != '\n') {
                EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
                // An empty string is found in any text, so the search above proves nothing for the
                // cases without a warning; they need this exact comparison.
                if (expected.empty()) {
                    EXPECT_EQ(run.err, "");
                }
            } else {
                EXPECT_EQ(run.err, expected);
            }
        }
    }
}

TEST_F(CliUtilities, InfoFailsOnlyWhenTheFileCannotBeOpened) {
    const std::string missing = dir_.File("missing.bmp");
    CliRun run = Run("info " + Quoted(missing));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vizir: " + missing + ": No such file or directory\n");
    // A directory is refused with its own reason and status 1, like a missing file. Only leaving
    // the file out, below, is a usage error.
    run = Run("info " + Quoted(dir_.path().string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": Is a directory\n"), std::string::npos) << run.err;
    run = Run("info");
    EXPECT_EQ(run.status, 2);
}

TEST_F(CliUtilities, RescaleWritesWhatTheLibraryWrites) {
    struct Case {
        const char* mode;
        int amount;
    };
    // Each mode appears in both letter cases, and the last two amounts are the edges 0 and -3.
    // Those are not usage errors: the command must exit with 0 and write what the library makes of
    // them.
    const Case cases[] = {{"P", 150}, {"p", 50}, {"W", 20}, {"w", 1}, {"H", 3},
                          {"h", 30},  {"F", 12}, {"f", 4},  {"P", 0}, {"W", -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.amount);
        // The amount is joined with "=" so that -3 is read as the value of --amount and not as
        // another option.
        const CliRun run = Run("rescale " + Quoted(input_) + " " + Quoted(output_) + " --mode " +
                               c.mode + " --amount=" + std::to_string(c.amount));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // The same job is done through the library and the files are compared byte for byte,
        // headers included. The lambda returns nothing, as ASSERT_TRUE demands of the function it
        // is used in.
        EXPECT_EQ(ReadBytes(output_), Expected(input_, [&](BmpImage& image) {
                      ASSERT_TRUE(RescaleImage(image, c.mode[0], c.amount));
                  }));
    }
}

TEST_F(CliUtilities, RescaleRefusesUnknownModesAndSizesBeyondTheLimit) {
    // The quoted empty string reaches the program as an empty argument, since the shell removes
    // the quotes. PW shows that a valid first letter is not enough.
    for (const char* mode : {"X", "x", "PW", "''", "1"}) {
        SCOPED_TRACE(mode);
        const CliRun run = Run("rescale " + Quoted(input_) + " " + Quoted(output_) + " --mode " +
                               mode + " --amount 50");
        // A bad mode is a usage error, and the message must explain all four valid modes. It has
        // to be found before the output is opened, since no file may be left behind.
        EXPECT_EQ(run.status, 2);
        for (const char* meaning :
             {"P (amount is a percentage", "W (amount is the new width",
              "H (amount is the new height", "F (amount is the new length of the longer side"}) {
            EXPECT_NE(run.err.find(meaning), std::string::npos) << run.err;
        }
        EXPECT_FALSE(OutputExists());
    }
    CliRun run = Run("rescale " + Quoted(input_) + " " + Quoted(output_) + " --mode P");
    EXPECT_EQ(run.status, 2) << "without --amount";
    run = Run("rescale " + Quoted(input_) + " --mode P --amount 5");
    EXPECT_EQ(run.status, 2) << "without OUTPUT";

    // The largest 32-bit int still parses as an amount, so this gets past the usage checks and is
    // refused for the size of the result: status 1, with the input named.
    run =
        Run("rescale " + Quoted(input_) + " " + Quoted(output_) + " --mode P --amount 2147483647");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("vizir: " + input_ + ": refused"), std::string::npos) << run.err;
    EXPECT_FALSE(OutputExists());
    // 7 x 11 / 9 is 8.56, cut to 8, so the result has 11 x 8 = 88 pixels. A limit of 87 refuses it
    // and 88 admits it: the limit itself is allowed.
    run = Run("--max-pixels 87 rescale " + Quoted(input_) + " " + Quoted(output_) +
              " --mode W --amount 11");
    EXPECT_EQ(run.status, 1) << "9 x 7 at width 11 is 11 x 8";
    run = Run("--max-pixels 88 rescale " + Quoted(input_) + " " + Quoted(output_) +
              " --mode W --amount 11");
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(CliUtilities, ConvertChangesDepthPaletteAndResolution) {
    struct Case {
        const char* options;
        // The library calls that the options stand for, in the order the command must perform
        // them.
        std::function<void(BmpImage&)> job;
    };
    const Case cases[] = {
        {"--depth 8 --gray --dpi 300",
         [](BmpImage& image) {
             // The depth changes first, because the gray palette is filled for the palette the
             // image has at its new depth. A single --dpi number applies to both directions.
             image.ChangeBitDepth(8);
             FillGrayscalePalette(image);
             image.SetDpi(300, 300);
         }},
        {"--depth 4 --dpi 72,150",
         [](BmpImage& image) {
             // With two numbers the first is horizontal and the second vertical. No --gray here,
             // so the palette stays the one the depth change made.
             image.ChangeBitDepth(4);
             image.SetDpi(72, 150);
         }},
        {"--depth 1 --gray",
         [](BmpImage& image) {
             image.ChangeBitDepth(1);
             FillGrayscalePalette(image);
         }},
        {"--depth 16", [](BmpImage& image) { image.ChangeBitDepth(16); }},
        {"--depth 32 --dpi=-96",
         [](BmpImage& image) {
             // A negative resolution is accepted and goes to the library unchanged; the "=" keeps
             // it from being read as an option.
             image.ChangeBitDepth(32);
             image.SetDpi(-96, -96);
         }},
        // --dpi alone keeps the depth.
        {"--dpi 300,150", [](BmpImage& image) { image.SetDpi(300, 150); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const CliRun run =
            Run("convert " + Quoted(input_) + " " + Quoted(output_) + " " + c.options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadBytes(output_), Expected(input_, c.job));
    }
}

TEST_F(CliUtilities, ConvertUsageErrors) {
    // The groups are: a depth that is not offered, --gray at 16 or 24 bits where there is no
    // palette to fill, a malformed --dpi, 3000000000 being beyond a 32-bit int, and nothing to
    // convert to. --gray needs a --depth beside it; --dpi does not supply one.
    for (const char* options :
         {"--depth 12", "--depth 0", "--depth 24 --gray", "--depth 16 --gray", "--depth 8 --dpi x",
          "--depth 8 --dpi 1,2,3", "--depth 8 --dpi 96,", "--depth 8 --dpi 3000000000", "--gray",
          "--depth", "", "--gray --dpi 300", "--compress rle --dpi 300", "--depth 0 --dpi 3"}) {
        SCOPED_TRACE(options);
        const CliRun run = Run("convert " + Quoted(input_) + " " + Quoted(output_) + " " + options);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("vizir: "), std::string::npos) << run.err;
        // Each of these must be caught before the output is created, so a mistyped option cannot
        // leave or replace a file.
        EXPECT_FALSE(OutputExists());
    }
}

TEST_F(CliUtilities, PasteWritesWhatTheLibraryWritesAtTheDestinationsDepth) {
    struct Case {
        const char* options;
        // In source pixels, both edges included: the 9 x 7 input has the defaults left 0, right 8,
        // top 0, bottom 6. Note the order, bottom before top, which is also that of ExpectedPaste.
        std::int32_t left, right, bottom, top, toX, toY;
        bool keyed;
    };
    // The second case copies columns 1 to 4 and rows 2 to 5 to column 2, row 1 of the destination.
    // The others swap the edges, start left of the source, or land partly outside the destination;
    // such rectangles are passed on as given and are not errors. The two key cases write the same
    // red in decimal and in mixed-case hex, quoted because an unquoted # starts a shell comment.
    const Case cases[] = {
        {"", 0, 8, 6, 0, 0, 0, false},
        {"--left 1 --right 4 --top 2 --bottom 5 --to-x 2 --to-y 1", 1, 4, 5, 2, 2, 1, false},
        {"--top 5 --bottom 2", 0, 8, 2, 5, 0, 0, false},
        {"--to-x=-3 --to-y=-1", 0, 8, 6, 0, -3, -1, false},
        {"--left=-2 --right 3 --key 255,0,0", -2, 3, 6, 0, 0, 0, true},
        {"--left=-2 --right 3 --key '#fF0000'", -2, 3, 6, 0, 0, 0, true},
        {"--right 0 --left 3", 3, 0, 6, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const CliRun run = Run("paste " + Quoted(input_) + " " + Quoted(destination_) + " " +
                               Quoted(output_) + " " + c.options);
        EXPECT_EQ(run.status, 0) << run.err;
        const Bytes expected =
            ExpectedPaste(c.left, c.right, c.bottom, c.top, c.toX, c.toY, c.keyed);
        EXPECT_EQ(ReadBytes(output_), expected);
        // The result is loaded again to show that it has the destination's 8 bits and not the
        // source's depth, independently of how the expected bytes were made.
        BmpImage written;
        ASSERT_TRUE(written.LoadFile(output_.c_str()));
        EXPECT_EQ(written.BitDepth(), 8);
    }
}

TEST_F(CliUtilities, PasteErrors) {
    const std::string files = Quoted(input_) + " " + Quoted(destination_) + " " + Quoted(output_);
    struct Case {
        std::string arguments;
        int status;
    };
    // Status 2 covers arguments that cannot be understood: a key with two parts, four hex digits,
    // a letter beyond f, or a part outside 0 to 255, and a missing OUTPUT. Status 1 covers either
    // input file being absent.
    const Case cases[] = {
        {"paste " + files + " --key 1,2", 2},
        {"paste " + files + " --key '#ff00'", 2},
        {"paste " + files + " --key '#gg0000'", 2},
        {"paste " + files + " --key 256,0,0", 2},
        {"paste " + files + " --key=-1,0,0", 2},
        {"paste " + files + " --left x", 2},
        {"paste " + Quoted(input_) + " " + Quoted(destination_), 2},
        {"paste " + Quoted(dir_.File("none.bmp")) + " " + Quoted(destination_) + " " +
             Quoted(output_),
         1},
        {"paste " + Quoted(input_) + " " + Quoted(dir_.File("none.bmp")) + " " + Quoted(output_),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = Run(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find("vizir: "), std::string::npos) << run.err;
        EXPECT_FALSE(OutputExists());
    }
}

TEST_F(CliUtilities, UnwritableOutputsExitWithThree) {
    // The parent folders do not exist, so opening the output fails. Inputs and options are valid,
    // which leaves the write as the only cause of status 3.
    const std::string nowhere = Quoted(dir_.File("no/such/folder/out.bmp"));
    const std::string commands[] = {
        "rescale " + Quoted(input_) + " " + nowhere + " --mode P --amount 50",
        "convert " + Quoted(input_) + " " + nowhere + " --depth 8",
        "paste " + Quoted(input_) + " " + Quoted(destination_) + " " + nowhere,
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const CliRun run = Run(command);
        EXPECT_EQ(run.status, 3);
        EXPECT_NE(run.err.find("vizir: " + dir_.File("no/such/folder/out.bmp") + ": "),
                  std::string::npos)
            << run.err;
    }
}

TEST_F(CliUtilities, HelpDocumentsEveryOptionAndTheExitStatuses) {
    struct Case {
        const char* command;
        std::vector<const char*> words;
    };
    const Case cases[] = {
        {"info", {"FILE", "--json", "fileHeader", "Exit status"}},
        {"rescale", {"INPUT", "OUTPUT", "--mode", "--amount", "Exit status"}},
        {"convert", {"INPUT", "OUTPUT", "--depth", "--gray", "--dpi", "Exit status"}},
        {"paste",
         {"SOURCE", "DESTINATION", "OUTPUT", "--left", "--right", "--top", "--bottom", "--to-x",
          "--to-y", "--key", "Exit status"}},
    };
    const CliRun top = Run("--help");
    EXPECT_EQ(top.status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The two spaces before and the one after match the command's row in the list of
        // subcommands, not a chance mention of the word in running text.
        EXPECT_NE(top.out.find(std::string("  ") + c.command + " "), std::string::npos) << top.out;
        const CliRun run = Run(std::string(c.command) + " --help");
        EXPECT_EQ(run.status, 0);
        for (const char* word : c.words)
            EXPECT_NE(run.out.find(word), std::string::npos) << word << "\n" << run.out;
    }
}

// The "load" line `info --json` gives for `path`, from what the library's own load makes of it.
std::string LoadLineOf(const std::string& path, std::uint64_t maxPixels) {
    BmpImage image;
    LoadOptions options;
    options.maxPixels = maxPixels;
    const LoadResult result = image.Load(path.c_str(), options);
    if (!result.ok()) {
        // A refused load has no measures, so they are all null. truncated stays false and
        // missingRows 0 even when missing rows were the reason for the refusal; only the message
        // tells that.
        return "  \"load\": {\"ok\": false, \"reason\": \"" + result.Message() +
               "\", \"width\": null, \"height\": null, \"bitDepth\": null, \"paletteSize\": null, "
               "\"xPelsPerMeter\": null, \"yPelsPerMeter\": null, \"horizontalDpi\": null, "
               "\"verticalDpi\": null, \"truncated\": false, \"missingRows\": 0}";
    }
    // The dpi figures are read from a second image that was given nothing but the two resolutions,
    // so they depend on those numbers alone.
    BmpImage resolution;
    resolution.SetPelsPerMeter(image.XPelsPerMeter(), image.YPelsPerMeter());
    const auto n = [](std::int64_t value) { return std::to_string(value); };
    return "  \"load\": {\"ok\": true, \"reason\": null, \"width\": " + n(image.Width()) +
           ", \"height\": " + n(image.Height()) + ", \"bitDepth\": " + n(image.BitDepth()) +
           ", \"paletteSize\": " + n(image.HasPalette() ? image.PaletteSize() : 0) +
           ", \"xPelsPerMeter\": " + n(image.XPelsPerMeter()) +
           ", \"yPelsPerMeter\": " + n(image.YPelsPerMeter()) +
           ", \"horizontalDpi\": " + n(resolution.HorizontalDpi()) +
           ", \"verticalDpi\": " + n(resolution.VerticalDpi()) +
           ", \"truncated\": " + (result.truncated() ? "true" : "false") +
           ", \"missingRows\": " + n(result.missingRows) + "}";
}

TEST_F(CliUtilities, InfoTellsWhatALoadMakesOfTheFileReadFromAFileOrAPipe) {
    struct Case {
        const char* name;
        testing::BmpFixture fixture;
        std::uint64_t maxPixels = DefaultMaxPixels;
        // The default is larger than any file built here, so a case that sets no cut is written
        // whole.
        std::size_t cut = SIZE_MAX;  // the file ends here
    };
    // The last two arguments are byte counts, not entries or rows, so a case can stop anywhere in
    // its data. For example 5 x 4 at 24 bits has rows of 15 bytes padded to 16: 64 bytes are
    // complete and 40 end halfway through the third row.
    const auto fixture = [](std::int32_t width, std::int32_t height, std::uint16_t bitCount,
                            std::size_t tableBytes, std::size_t pixelBytes) {
        testing::BmpFixture s;
        s.width = width;
        s.height = height;
        s.bitCount = bitCount;
        s.colourTable = Bytes(tableBytes, 0x33);
        s.pixels = Bytes(pixelBytes, 0x5A);
        return s;
    };
    // The numbers sit next to a boundary. Three 16-bit pixels need 6 bytes in a row of 8, so 22
    // bytes lack only the last fill and 21 cut into the last pixel. 100 x 100 is one pixel over
    // 9999. A cut at 58 leaves one of two table entries, and one at 30 ends inside the 40-byte
    // header.
    std::vector<Case> cases = {
        {"24-bit, complete", fixture(5, 4, 24, 0, 64)},
        {"24-bit, ends inside the third row", fixture(5, 4, 24, 0, 40)},
        {"32-bit, headers only", fixture(3, 9, 32, 0, 0)},
        {"8-bit, a table of 10 entries and the rows right after it", fixture(6, 3, 8, 40, 20)},
        {"4-bit, full table", fixture(9, 5, 4, 64, 17)},
        {"1-bit, ends inside its table", fixture(40, 3, 1, 8, 0), DefaultMaxPixels, 58},
        {"16-bit, the last row without its fill", fixture(3, 3, 16, 0, 22)},
        {"16-bit, one pixel word short", fixture(3, 3, 16, 0, 21)},
        {"too many pixels for --max-pixels", fixture(100, 100, 24, 0, 0), 9999},
        {"truncated header", fixture(4, 4, 24, 0, 0), DefaultMaxPixels, 30},
    };
    Case masks{"16-bit bit fields, ends inside the masks", fixture(3, 3, 16, 12, 24)};
    masks.fixture.compression = 3;
    // The headers take 54 bytes and the three masks 12 more, so 60 ends in the middle of the
    // second mask.
    masks.cut = 60;
    cases.push_back(masks);
    Case masked{"16-bit bit fields and a gap", fixture(3, 3, 16, 12, 20)};
    masked.fixture.compression = 3;
    masked.fixture.gap = Bytes(7, 0);
    cases.push_back(masked);
    Case gap{"24-bit, the pixel data would start past the end", fixture(2, 2, 24, 0, 16)};
    // The offset 154 lies beyond a file of 54 + 16 = 70 bytes, so not a single pixel byte can be
    // found there.
    gap.fixture.bfOffBits = 54 + 100;
    cases.push_back(gap);
    Case low{"8-bit, pixel data offset below the headers", fixture(4, 6, 8, 0, 13)};
    // Offset 20 points into the info header, which occupies bytes 14 to 53.
    low.fixture.bfOffBits = 20;
    cases.push_back(low);
    Case rle{"8-bit run-length encoded", fixture(4, 4, 8, 1024, 16)};
    rle.fixture.compression = 1;
    cases.push_back(rle);
    // A negative height marks an image stored from the top row down.
    Case topDown{"top-down", fixture(4, -4, 24, 0, 64)};
    cases.push_back(topDown);
    Case notBmp{"not a BMP file", fixture(4, 4, 24, 0, 64)};
    notBmp.fixture.bfType = 0x5958;
    cases.push_back(notBmp);

    const std::string path = dir_.File("case.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = testing::MakeBmp(c.fixture);
        if (c.cut < bytes.size()) bytes.resize(c.cut);
        testing::WriteBytes(path, bytes);
        // Both runs read /dev/stdin, so the name shown is the same and whole outputs can be
        // compared. One is a file that can be seeked, the other a pipe that can only be read
        // forward.
        const std::string command =
            "--strict --max-pixels " + std::to_string(c.maxPixels) + " info --json /dev/stdin";
        const CliRun fromFile = Run(command + " < " + Quoted(path));
        EXPECT_EQ(fromFile.status, 0) << fromFile.err;
        // The newline directly after the closing brace requires the load object to be the last
        // member, with no comma behind it.
        EXPECT_NE(fromFile.out.find(LoadLineOf(path, c.maxPixels) + "\n"), std::string::npos)
            << LoadLineOf(path, c.maxPixels) << "\n"
            << fromFile.out;
        // The status of a pipeline is that of its last command, so the 0 checked below is the
        // program's own and not that of cat.
        const CliRun fromPipe = testing::RunProgram(
            "/bin/sh", "-c \"cat " + Quoted(path) + " | '" VIZIR_CLI_PATH "' " + command + "\"",
            dir_);
        EXPECT_EQ(fromPipe.status, 0) << fromPipe.err;
        EXPECT_EQ(fromPipe.out, fromFile.out);
        // The text form is compared the same way, this time without --strict.
        EXPECT_EQ(Run("--max-pixels " + std::to_string(c.maxPixels) + " info /dev/stdin < " +
                      Quoted(path))
                      .out,
                  testing::RunProgram("/bin/sh",
                                      "-c \"cat " + Quoted(path) +
                                          " | '" VIZIR_CLI_PATH "' --max-pixels " +
                                          std::to_string(c.maxPixels) + " info /dev/stdin\"",
                                      dir_)
                      .out);
    }
}

// Runs the program with `arguments`; the peak resident size of the run in KiB, or -1.
long PeakKiBOfRun(const std::vector<std::string>& arguments) {
    // Forked by hand because the peak memory is wanted for this one process, and wait4 returns the
    // resource usage of exactly the child it waits for.
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        // The pointers refer to the caller's strings, which outlive the execv call. execv does not
        // search PATH, so the first argument must be a path to the program.
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // The description is thrown away so that it does not mix with the test's output. The child
        // leaves with _exit, not exit, so that it neither flushes buffers copied from the parent
        // nor runs its exit handlers.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
    // A run that failed or was killed has a meaningless peak, perhaps a very low one, so it gives
    // -1 and not a figure that would pass as good.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

TEST_F(CliUtilities, InfoOnAFileClaimingAHugeImageHoldsNoPixels) {
    // 54 bytes that claim 16384 x 16384 pixels: a load would take a grid of 1 GiB.
    testing::BmpFixture fixture;
    fixture.width = 16384;
    fixture.height = 16384;
    const std::string path = dir_.File("claims.bmp");
    testing::WriteBytes(path, testing::MakeBmp(fixture));

    // By default its load is refused; --allow-short shows what a load would make of it.
    const CliRun refused = Run("info " + Quoted(path));
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_NE(refused.out.find(
                  "load               refused: pixel data ends early: 16384 of 16384 rows missing"),
              std::string::npos)
        << refused.out;
    const CliRun run = Run("info --allow-short " + Quoted(path));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* text : {"load               accepted\n", "size             16384 x 16384\n",
                             "pixel data       ends early: 16384 of 16384 rows missing\n"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
    const long peakKiB = PeakKiBOfRun({VIZIR_CLI_PATH, "info", "--json", "--allow-short", path});
    // Must come before the upper limit: the -1 of a failed run would satisfy that limit too.
    ASSERT_GT(peakKiB, 0);
    // ru_maxrss is in KiB on Linux, so the limit is 256 MiB: ample for the program itself, and a
    // quarter of the 1 GiB that 16384 x 16384 pixels of 4 bytes would take.
    EXPECT_LT(peakKiB, 256 * 1024) << "the description held the image's pixels";
}

}  // namespace
}  // namespace vizir

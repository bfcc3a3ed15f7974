// ConvertFile and RescaleFile, the library's whole jobs from input to output: from a path and
// from bytes they write what `vizir convert` and `vizir rescale` write and what a load, the
// operation in memory and a save write, whether the rows stream or go through the grid, and
// they refuse what the command refuses, writing nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "highlight/highlight.h"
#include "image/bmp_image.h"
#include "tests/test_files.h"
#include "tests/utility_images.h"
#include "utilities/convert_operation.h"
#include "utilities/gray_palette.h"
#include "utilities/rescale.h"
#include "utilities/rescale_operation.h"

namespace vizir {
namespace {

using testing::Bytes;

std::vector<std::byte> AsBytes(const Bytes& bytes) {
    std::vector<std::byte> out(bytes.size());
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

Bytes FromBytes(const std::vector<std::byte>& bytes) {
    Bytes out(bytes.size());
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// A noisy image of `width` x `height` at `depth` bits, as the file a save writes.
Bytes NoisyFile(std::int32_t width, std::int32_t height, std::int32_t depth, unsigned seed) {
    BmpImage image;
    image.Resize(width, height);
    std::mt19937 random(seed);
    testing::FillRandom(image, random);
    if (depth != 24) image.ChangeBitDepth(depth);
    std::vector<std::byte> bytes;
    EXPECT_TRUE(SaveBmp(image, bytes).ok());
    return FromBytes(bytes);
}

// Rows stored top-down (a negative height): only the extended rules read it, and no streamed
// pass takes it.
Bytes TopDownFile() {
    testing::BmpFixture fixture;
    fixture.width = 3;
    fixture.height = -4;
    for (int i = 0; i < 4 * 12; ++i) fixture.pixels.push_back(static_cast<std::uint8_t>(i * 5));
    return testing::MakeBmp(fixture);
}

// Headers of a very wide one-row image, and no pixel data.
Bytes WideHeaders(std::int32_t width) {
    testing::BmpFixture fixture;
    fixture.width = width;
    fixture.height = 1;
    fixture.bitCount = 1;
    fixture.colourTable = Bytes(8, 0);
    return testing::MakeBmp(fixture);
}

LoadOptions CommandOptions(std::uint64_t maxPixels = DefaultMaxPixels) {
    LoadOptions options;  // the command reads by extended rules
    options.rules = ReadRules::Extended;
    options.maxPixels = maxPixels;
    return options;
}

// What one job gives: the bytes written (none when nothing was) and whether it succeeded.
struct Outcome {
    bool ok = false;
    Bytes bytes;
};

class FileOperations : public ::testing::Test {
  protected:
    // The outcome of `vizir --max-pixels N COMMAND INPUT OUTPUT ARGUMENTS`; its standard
    // error in `err`.
    Outcome Command(std::uint64_t maxPixels, const std::string& command, const std::string& input,
                    const std::string& arguments, std::string& err) {
        const std::string output = dir_.File("command.bmp");
        std::filesystem::remove(output);
        const testing::ProgramRun run = testing::RunCli(
            "--max-pixels " + std::to_string(maxPixels) + " " + command + " " +
                testing::Quoted(input) + " " + testing::Quoted(output) + " " + arguments,
            dir_);
        err = run.err;
        Outcome outcome;
        outcome.ok = run.status == 0;
        if (std::filesystem::exists(output)) outcome.bytes = testing::ReadBytes(output);
        EXPECT_TRUE(outcome.ok || outcome.bytes.empty()) << run.err;
        return outcome;
    }

    // The library operation from a path into a path that does not exist yet.
    Outcome FromPath(const std::function<OperationResult(const char*, const char*)>& job,
                     const std::string& input) {
        const std::string output = dir_.File("library.bmp");
        std::filesystem::remove(output);
        const OperationResult result = job(input.c_str(), output.c_str());
        Outcome outcome;
        outcome.ok = result.ok() && result.saveAttempted;
        if (std::filesystem::exists(output)) outcome.bytes = testing::ReadBytes(output);
        EXPECT_TRUE(outcome.ok || outcome.bytes.empty());
        return outcome;
    }

    // The library operation on memory.
    static Outcome FromMemory(const std::function<OperationResult(std::span<const std::byte>,
                                                                  std::vector<std::byte>&)>& job,
                              const Bytes& input) {
        const std::vector<std::byte> in = AsBytes(input);
        std::vector<std::byte> out(3, std::byte{1});  // replaced, or emptied on a refusal
        const OperationResult result = job(in, out);
        Outcome outcome;
        outcome.ok = result.ok() && result.saveAttempted;
        outcome.bytes = FromBytes(out);
        EXPECT_TRUE(outcome.ok || outcome.bytes.empty());
        return outcome;
    }

    testing::ScratchDir dir_;
};

TEST_F(FileOperations, ConvertWritesWhatTheCommandAndTheGridWrite) {
    struct Case {
        const char* name;
        Bytes input;
        const char* arguments;
        ConvertRequest request;
        std::uint64_t maxPixels;
        bool written;
    };
    const Case cases[] = {
        // Streamed: a plain file to a depth the pass writes.
        {"streamed to 8 bits with grays and a resolution", NoisyFile(61, 37, 24, 1),
         "--depth 8 --gray --dpi 300,72", ConvertRequest{8, true, false, DotsPerInch{300, 72}},
         DefaultMaxPixels, true},
        {"streamed from 16 to 4 bits", NoisyFile(19, 7, 16, 2), "--depth 4",
         ConvertRequest{4, false, false, {}}, DefaultMaxPixels, true},
        // The grid: depths and forms the pass does not write or read.
        {"2 bits through the grid", NoisyFile(13, 9, 8, 3), "--depth 2",
         ConvertRequest{2, false, false, {}}, DefaultMaxPixels, true},
        {"run-length coded through the grid", NoisyFile(23, 11, 24, 4), "--depth 8 --compress rle",
         ConvertRequest{8, false, true, {}}, DefaultMaxPixels, true},
        {"top-down rows through the grid", TopDownFile(), "--depth 24 --dpi 96",
         ConvertRequest{24, false, false, DotsPerInch{96, 96}}, DefaultMaxPixels, true},
        {"the depth kept, a new resolution", NoisyFile(5, 5, 4, 5), "--dpi 600",
         ConvertRequest{0, false, false, DotsPerInch{600, 600}}, DefaultMaxPixels, true},
        // Refused: rows too long for the new depth (from the headers), too many pixels, and
        // no BMP at all.
        {"rows too long at 32 bits", WideHeaders(100'000'000), "--depth 32",
         ConvertRequest{32, false, false, {}}, 200'000'000, false},
        {"more pixels than allowed", NoisyFile(40, 30, 24, 6), "--depth 8",
         ConvertRequest{8, false, false, {}}, 1000, false},
        {"not a BMP file", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, "--depth 8",
         ConvertRequest{8, false, false, {}}, DefaultMaxPixels, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir_.File("input.bmp");
        testing::WriteBytes(input, c.input);
        const LoadOptions options = CommandOptions(c.maxPixels);
        std::string err;
        const Outcome command = Command(c.maxPixels, "convert", input, c.arguments, err);
        const Outcome path =
            FromPath([&](const char* in,
                         const char* out) { return ConvertFile(in, out, c.request, options); },
                     input);
        const Outcome memory = FromMemory(
            [&](std::span<const std::byte> in, std::vector<std::byte>& out) {
                return ConvertBmp(in, out, c.request, options);
            },
            c.input);
        EXPECT_EQ(command.ok, c.written) << err;
        EXPECT_EQ(path.ok, c.written);
        EXPECT_EQ(memory.ok, c.written);
        EXPECT_EQ(path.bytes, command.bytes);
        EXPECT_EQ(memory.bytes, command.bytes);
        if (!c.written) {
            EXPECT_TRUE(command.bytes.empty());
            continue;
        }
        // Load, change the depth and the palette, set the resolution, save.
        BmpImage image;
        ASSERT_TRUE(LoadBmp(AsBytes(c.input), image, options).ok());
        if (c.request.depth != 0 && c.request.depth != 2) image.ChangeBitDepth(c.request.depth);
        if (c.request.gray) FillGrayscalePalette(image);
        if (c.request.dpi) image.SetDpi(c.request.dpi->horizontal, c.request.dpi->vertical);
        SaveOptions save;
        save.depth = c.request.depth == 2 ? 2 : 0;
        save.runLength = c.request.runLength;
        std::vector<std::byte> expected;
        ASSERT_TRUE(SaveBmp(image, expected, save).ok());
        EXPECT_EQ(command.bytes, FromBytes(expected));
    }
}

TEST_F(FileOperations, ConvertReportsWhyNothingWasWritten) {
    const std::string input = dir_.File("input.bmp");
    testing::WriteBytes(input, WideHeaders(100'000'000));
    const std::string output = dir_.File("kept.bmp");
    testing::WriteBytes(output, Bytes{1, 2, 3});
    // The rows are refused as the save refuses them, before any is read.
    OperationResult result =
        ConvertFile(input.c_str(), output.c_str(), ConvertRequest{32, false, false, {}},
                    CommandOptions(200'000'000));
    EXPECT_TRUE(result.load.ok());
    EXPECT_TRUE(result.saveAttempted);
    EXPECT_EQ(result.save.error, SaveError::RowTooLong);
    EXPECT_EQ(result.save.width, 100'000'000);
    EXPECT_EQ(testing::ReadBytes(output), (Bytes{1, 2, 3}));
    // A request the conversion does not do is refused before the input is opened.
    for (const ConvertRequest& request :
         {ConvertRequest{24, true, false, {}}, ConvertRequest{16, false, true, {}},
          ConvertRequest{3, false, false, {}}, ConvertRequest{0, false, false, {}}}) {
        result = ConvertFile("no such file.bmp", output.c_str(), request);
        EXPECT_EQ(result.refusal, OperationRefusal::InvalidRequest);
        EXPECT_TRUE(result.load.ok());
        EXPECT_FALSE(result.saveAttempted);
    }
    result = ConvertFile("no such file.bmp", output.c_str(), ConvertRequest{8, false, false, {}});
    EXPECT_EQ(result.load.error, LoadError::CannotOpen);
    EXPECT_EQ(testing::ReadBytes(output), (Bytes{1, 2, 3}));
}

TEST_F(FileOperations, RescaleWritesWhatTheCommandAndTheGridWrite) {
    struct Case {
        const char* name;
        Bytes input;
        RescaleRequest request;
        std::uint64_t maxPixels;
        OperationRefusal refusal;
    };
    const Case cases[] = {
        // From the rows of a plain 24-bit file where this processor has the pass; the grid
        // otherwise, with the same bytes.
        {"24 bits from the rows", NoisyFile(97, 61, 24, 7), RescaleRequest{'W', 40},
         DefaultMaxPixels, OperationRefusal::None},
        {"24 bits enlarged", NoisyFile(33, 20, 24, 8), RescaleRequest{'p', 170}, DefaultMaxPixels,
         OperationRefusal::None},
        // The loaded image: an indexed file and top-down rows.
        {"8 bits through the grid", NoisyFile(31, 17, 8, 9), RescaleRequest{'F', 50},
         DefaultMaxPixels, OperationRefusal::None},
        {"top-down rows through the grid", TopDownFile(), RescaleRequest{'H', 9}, DefaultMaxPixels,
         OperationRefusal::None},
        // Refused: a new size above the bound.
        {"more pixels than allowed", NoisyFile(40, 30, 24, 10), RescaleRequest{'P', 400}, 5000,
         OperationRefusal::TooManyPixels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir_.File("input.bmp");
        testing::WriteBytes(input, c.input);
        const LoadOptions options = CommandOptions(c.maxPixels);
        std::string err;
        const Outcome command = Command(c.maxPixels, "rescale", input,
                                        "--mode " + std::string(1, c.request.mode) + " --amount " +
                                            std::to_string(c.request.amount),
                                        err);
        OperationResult result;
        const Outcome path = FromPath(
            [&](const char* in, const char* out) {
                result = RescaleFile(in, out, c.request, options);
                return result;
            },
            input);
        EXPECT_EQ(result.refusal, c.refusal);
        const Outcome memory = FromMemory(
            [&](std::span<const std::byte> in, std::vector<std::byte>& out) {
                result = RescaleBmp(in, out, c.request, options);
                return result;
            },
            c.input);
        EXPECT_EQ(result.refusal, c.refusal);
        const bool written = c.refusal == OperationRefusal::None;
        EXPECT_EQ(command.ok, written) << err;
        EXPECT_EQ(path.ok, written);
        EXPECT_EQ(memory.ok, written);
        EXPECT_EQ(path.bytes, command.bytes);
        EXPECT_EQ(memory.bytes, command.bytes);
        if (!written) {
            EXPECT_TRUE(command.bytes.empty());
            EXPECT_NE(err.find("refused: the rescaled image would have more than"),
                      std::string::npos)
                << err;
            continue;
        }
        BmpImage image;
        ASSERT_TRUE(LoadBmp(AsBytes(c.input), image, options).ok());
        ASSERT_TRUE(RescaleImage(image, c.request.mode, c.request.amount, c.maxPixels));
        std::vector<std::byte> expected;
        ASSERT_TRUE(SaveBmp(image, expected).ok());
        EXPECT_EQ(command.bytes, FromBytes(expected));
    }
}

// What each operation says it will hold, from the file's start or its path: the streamed
// passes' tiles where they take the file, the grid otherwise, nothing for headers a load
// refuses, and the most there is for an input whose size is known only once read.
TEST_F(FileOperations, MemoryNeededFollowsThePathTheOperationTakes) {
    const Bytes large = NoisyFile(1500, 1200, 24, 11);  // a 7 MB grid
    const std::string input = dir_.File("large.bmp");
    testing::WriteBytes(input, large);
    const std::string output = dir_.File("out.bmp");
    const std::span<const std::byte> start(reinterpret_cast<const std::byte*>(large.data()), 256);
    const LoadOptions options = CommandOptions();
    const ConvertRequest toEight{8, false, false, {}};
    const ConvertRequest toTwo{2, false, false, {}};
    const std::uint64_t grid = ConvertMemoryNeeded(start, toEight, options, false);
    EXPECT_GE(grid, std::uint64_t{1500} * 1200 * 4);
    // The grid path whatever the output for 2 bits; the pass's tiles for 8 bits into a file.
    EXPECT_EQ(ConvertMemoryNeeded(start, toTwo, options, true), grid);
    EXPECT_LT(ConvertMemoryNeeded(start, toEight, options, true), grid);
    EXPECT_EQ(ConvertMemoryNeeded(input.c_str(), output.c_str(), toEight, options),
              ConvertMemoryNeeded(start, toEight, options, true));
    EXPECT_EQ(ConvertMemoryNeeded(input.c_str(), nullptr, toEight, options), grid);
    // The start holds few of the rows: refusing short files does not make it one.
    LoadOptions refusing = options;
    refusing.refuseShort = true;
    EXPECT_EQ(ConvertMemoryNeeded(start, toTwo, refusing, true), grid);
    EXPECT_EQ(HighlightMemoryNeeded(start, refusing, false), grid);
    EXPECT_LT(HighlightMemoryNeeded(start, options, true), grid);
    EXPECT_EQ(HighlightMemoryNeeded(start, options, false), grid);
    EXPECT_EQ(HighlightMemoryNeeded(input.c_str(), output.c_str(), options),
              HighlightMemoryNeeded(start, options, true));
    // Rescale counts the loaded image and a grid of the new size.
    EXPECT_GT(RescaleMemoryNeeded(start, RescaleRequest{'P', 200}, options),
              grid + std::uint64_t{3000} * 2400 * 4 - grid / 8);
    EXPECT_EQ(RescaleMemoryNeeded(input.c_str(), RescaleRequest{'P', 200}, options),
              RescaleMemoryNeeded(start, RescaleRequest{'P', 200}, options));
    // Refused headers hold nothing; a device is unknown until read.
    const Bytes gif{'G', 'I', 'F', '8', '9', 'a', 0, 0};
    const std::span<const std::byte> refused(reinterpret_cast<const std::byte*>(gif.data()),
                                             gif.size());
    EXPECT_EQ(ConvertMemoryNeeded(refused, toEight, options, true), 0u);
    EXPECT_EQ(RescaleMemoryNeeded(refused, RescaleRequest{'P', 50}, options), 0u);
    EXPECT_EQ(HighlightMemoryNeeded(refused, options, true), 0u);
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(ConvertMemoryNeeded("/dev/zero", output.c_str(), toEight, options), kMost);
    EXPECT_EQ(RescaleMemoryNeeded("/dev/zero", RescaleRequest{'P', 50}, options), kMost);
    EXPECT_EQ(HighlightMemoryNeeded("/dev/zero", output.c_str(), options), kMost);
}

}  // namespace
}  // namespace vizir

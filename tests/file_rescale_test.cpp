// The rescale straight from a 24-bit file's rows against loading the file and
// writing its rescale (SaveRescaled): the same bytes through every row kernel
// over generated files of awkward sizes, fill bytes and gaps; the files it
// must leave to the loaded path, with nothing written; the input as its own
// target; and a cancel that leaves the target.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bmpfile/bmp_save.h"
#include "image/bmp_image.h"
#include "tests/support/generated_bmp.h"
#include "tests/support/scratch_files.h"
#include "utilities/file_rescale.h"
#include "utilities/streamed_rescale.h"

namespace vizir {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Whether this system reads a file at given places, which the threads need.
#if defined(__unix__) || defined(__APPLE__)
constexpr bool kReadsAtPlaces = true;
#else
constexpr bool kReadsAtPlaces = false;
#endif

// A generated file of the depth: garbage in the fill bytes, a gap before the rows.
Bytes GeneratedFile(int depth, std::int32_t width, std::int32_t height, std::uint32_t seed) {
    return testing::GeneratedFileOfDepth(depth, width, height, seed, true);
}

// What the command wrote before: the file loaded, then its rescale saved.
Bytes LoadedPathBytes(const std::string& input, char mode, std::int32_t amount,
                      const std::string& target) {
    BmpImage image;
    EXPECT_TRUE(image.Load(input.c_str()).ok());
    SaveResult saved;
    EXPECT_TRUE(SaveRescaled(image, mode, amount, kNoLimit, target.c_str(), saved));
    EXPECT_TRUE(saved.ok()) << saved.Message();
    return ReadBytes(target);
}

std::vector<NamedRowKernel> RowKernels() {
    NamedRowKernel kernels[kMaxColumnKernels];
    const int count = AvailableRowKernels(kernels);
    return std::vector<NamedRowKernel>(kernels, kernels + count);
}

FileRescale Rescale(const std::string& input, char mode, std::int32_t amount,
                    const std::string& output, SaveResult& saved, RowKernel kernel,
                    const LoadOptions& options = LoadOptions{}) {
    int readError = 0;
    const FileRescale outcome = RescaleFileWith(input.c_str(), mode, amount, options,
                                                output.c_str(), saved, readError, kernel);
    EXPECT_EQ(readError, 0);
    return outcome;
}

// Whether the pass runs here; where it cannot, it declines, writing nothing.
bool PassRuns(const std::string& input, const std::string& target) {
    if (kReadsAtPlaces) return true;
    SaveResult saved;
    EXPECT_EQ(Rescale(input, 'P', 150, target, saved, RowKernels().front().kernel),
              FileRescale::Declined);
    EXPECT_TRUE(target == input || !fs::exists(target));
    return false;
}

constexpr const char* kNoPlacedReads = "this system reads files only in order: the pass declines";

TEST(RescaleFile, WritesTheBytesOfTheLoadedPathThroughEveryRowKernel) {
    struct Case {
        std::int32_t width, height;
        char mode;
        std::int32_t amount;
    };
    const Case cases[] = {
        {2, 2, 'P', 100},
        {2, 2, 'P', 250},
        {5, 3, 'P', 300},
        {13, 11, 'h', 17},
        {37, 23, 'P', 67},
        {7, 6, 'F', 13},
        {300, 200, 'P', 150},
        {300, 200, 'P', 33},
        // Several tiles on several threads, the last one partial.
        {1500, 400, 'P', 150},
        {2501, 37, 'W', 20001},
        // A tile spanning more old rows than a thread holds: two rows at a time.
        {2000, 600, 'P', 20},
    };
    ScratchDir dir;
    const std::string input = dir.File("in.bmp");
    const std::string expectedFile = dir.File("expected.bmp");
    const std::string target = dir.File("out.bmp");
    WriteBytes(input, GeneratedFile(24, 40, 30, 99));
    if (!PassRuns(input, target)) GTEST_SKIP() << kNoPlacedReads;
    std::uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.mode +
                     std::to_string(c.amount));
        WriteBytes(input, GeneratedFile(24, c.width, c.height, seed++));
        const Bytes expected = LoadedPathBytes(input, c.mode, c.amount, expectedFile);
        for (const NamedRowKernel& kernel : RowKernels()) {
            SCOPED_TRACE(kernel.name);
            SaveResult saved;
            ASSERT_EQ(Rescale(input, c.mode, c.amount, target, saved, kernel.kernel),
                      FileRescale::Written)
                << saved.Message();
            EXPECT_TRUE(ReadBytes(target) == expected);
        }
    }
}

TEST(RescaleFile, LeavesToTheLoadedPathWhatItMustReportOrReadOtherwise) {
    ScratchDir dir;
    const std::string target = dir.File("out.bmp");
    const RowKernel plain = RowKernels().front().kernel;
    const Bytes whole = GeneratedFile(24, 300, 200, 7);
    struct Case {
        const char* name;
        Bytes file;
        char mode;
        std::int32_t amount;
        std::uint64_t maxPixels;
    };
    const Case cases[] = {
        {"8 bits", GeneratedFile(8, 40, 30, 1), 'P', 150, kNoLimit},
        {"32 bits", GeneratedFile(32, 40, 30, 2), 'P', 150, kNoLimit},
        {"one row", GeneratedFile(24, 40, 1, 3), 'P', 150, kNoLimit},
        {"one column", GeneratedFile(24, 1, 40, 4), 'P', 150, kNoLimit},
        {"rows of over 1 MiB", GeneratedFile(24, 350000, 2, 4), 'P', 50, kNoLimit},
        {"a result one pixel wide", GeneratedFile(24, 40, 30, 5), 'W', 1, kNoLimit},
        {"unknown letter", GeneratedFile(24, 40, 30, 6), 'X', 150, kNoLimit},
        {"over the pixel limit", whole, 'P', 150, 1000},
        {"rows ending early", Bytes(whole.begin(), whole.end() - 1000), 'P', 150, kNoLimit},
        {"rows ending in the first tile", Bytes(whole.begin(), whole.begin() + 2000), 'P', 150,
         kNoLimit},
        {"not a BMP file", Bytes(100, 0x42), 'P', 150, kNoLimit},
    };
    const std::string input = dir.File("in.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(input, c.file);
        LoadOptions options;
        options.maxPixels = c.maxPixels;
        SaveResult saved;
        EXPECT_EQ(Rescale(input, c.mode, c.amount, target, saved, plain, options),
                  FileRescale::Declined);
        EXPECT_TRUE(saved.ok());
        EXPECT_FALSE(fs::exists(target));
    }
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1u);  // the input, and no temporary file

    WriteBytes(input, whole);
    SaveResult saved;
    EXPECT_EQ(Rescale(dir.File("missing.bmp"), 'P', 150, target, saved, plain),
              FileRescale::Declined);
    EXPECT_EQ(Rescale(input, 'P', 150, dir.path().string(), saved, plain), FileRescale::Declined);
#ifndef _WIN32
    EXPECT_EQ(Rescale(input, 'P', 150, "/dev/null", saved, plain), FileRescale::Declined);
#endif
}

TEST(RescaleFile, ReplacesItsOwnInputAndACancelLeavesTheTarget) {
    ScratchDir dir;
    const std::string input = dir.File("in.bmp");
    const Bytes file = GeneratedFile(24, 500, 300, 21);
    WriteBytes(input, file);
    const Bytes expected = LoadedPathBytes(input, 'P', 150, dir.File("expected.bmp"));
    const RowKernel kernel = RowKernels().back().kernel;
    if (!PassRuns(input, input)) GTEST_SKIP() << kNoPlacedReads;

    SaveResult saved;
    RequestCancel();
    EXPECT_EQ(Rescale(input, 'P', 150, input, saved, kernel), FileRescale::SaveFailed);
    ClearCancel();
    EXPECT_EQ(saved.error, SaveError::Cancelled);
    EXPECT_TRUE(ReadBytes(input) == file);

    ASSERT_EQ(Rescale(input, 'P', 150, input, saved, kernel), FileRescale::Written);
    EXPECT_TRUE(ReadBytes(input) == expected);
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 2u);  // the input and the expected file, no temporary one
}

}  // namespace
}  // namespace vizir

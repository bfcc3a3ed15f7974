// The rescale written as it is computed against RescaleImage followed by a
// save: the same bytes over generated images of every depth, mode and awkward
// size, the same refusals, and failures and cancels that leave the target.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "tests/support/generated_bmp.h"
#include "tests/support/scratch_files.h"
#include "utilities/rescale.h"
#include "utilities/streamed_rescale.h"
#ifdef __linux__
#include "tests/reliability_support.h"
#endif

namespace vizir {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadBytes;
using testing::ScratchDir;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// A loaded generated file of the depth: a random palette at 1, 4 and 8 bits, 5-6-5 at 16.
BmpImage Generated(int depth, std::int32_t width, std::int32_t height, std::uint32_t seed) {
    const auto file = testing::GeneratedFileOfDepth(depth, width, height, seed, false);
    BmpImage image;
    const auto* bytes = reinterpret_cast<const std::byte*>(file.data());
    EXPECT_TRUE(LoadBmp(std::span<const std::byte>(bytes, file.size()), image).ok());
    return image;
}

// The bytes the grid path gives: RescaleImage on a copy, then a save into memory.
std::vector<std::byte> GridBytes(BmpImage& source, char mode, std::int32_t amount) {
    BmpImage copy(source);
    // A copy carries the resolution in whole dots per inch; the command rescales its own image.
    copy.SetPelsPerMeter(source.XPelsPerMeter(), source.YPelsPerMeter());
    EXPECT_TRUE(RescaleImage(copy, mode, amount, kNoLimit));
    std::vector<std::byte> bytes;
    EXPECT_TRUE(SaveBmp(copy, bytes).ok());
    return bytes;
}

std::vector<std::byte> AsBytes(const Bytes& file) {
    std::vector<std::byte> out(file.size());
    for (std::size_t i = 0; i < file.size(); ++i) out[i] = static_cast<std::byte>(file[i]);
    return out;
}

struct SizeCase {
    std::int32_t width;
    std::int32_t height;
    char mode;
    std::int32_t amount;
};

TEST(StreamedRescale, WritesTheBytesOfRescaleAndSave) {
    const SizeCase cases[] = {
        {1, 1, 'P', 100},
        {1, 1, 'W', 7},
        {1, 9, 'P', 250},
        {9, 1, 'p', 250},
        {1, 40, 'H', 3},
        {40, 1, 'w', 3},
        {5, 3, 'P', 10},
        {5, 3, 'H', 0},
        {5, 3, 'W', -4},
        {7, 6, 'F', 13},
        {6, 7, 'f', 13},
        {8, 8, 'F', 5},
        {3, 2, 'P', 300},
        {13, 11, 'h', 17},
        {2, 2, 'W', 1},
        {37, 23, 'P', 67},
        {64, 48, 'W', 3001},
        {300, 200, 'P', 150},
        {300, 200, 'P', 33},
        // Several tiles, the last one partial, on several threads.
        {3000, 700, 'P', 150},
        {3000, 700, 'P', 49},
        {2501, 37, 'W', 20001},
        {700, 90, 'W', 1024},  // a whole number of column blocks
    };
    ScratchDir dir;
    const std::string target = dir.File("out.bmp");
    std::uint32_t seed = 1;
    for (const int depth : {1, 4, 8, 16, 24, 32}) {
        for (const SizeCase& c : cases) {
            // The largest sources once, at 24 bits, to keep the run short.
            if (c.width >= 1000 && depth != 24 && depth != 32) continue;
            SCOPED_TRACE(std::to_string(depth) + " bits, " + std::to_string(c.width) + "x" +
                         std::to_string(c.height) + " " + c.mode + std::to_string(c.amount));
            BmpImage source = Generated(depth, c.width, c.height, seed++);
            ASSERT_EQ(source.Width(), c.width);
            SaveResult saved;
            ASSERT_TRUE(SaveRescaled(source, c.mode, c.amount, kNoLimit, target.c_str(), saved));
            ASSERT_TRUE(saved.ok()) << saved.Message();
            const std::vector<std::byte> expected = GridBytes(source, c.mode, c.amount);
            const std::vector<std::byte> got = AsBytes(ReadBytes(target));
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }
}

TEST(StreamedRescale, RefusesWhatRescaleRefusesAndCreatesNothing) {
    ScratchDir dir;
    const std::string target = dir.File("out.bmp");
    BmpImage wide = Generated(24, 2000, 1, 7);
    BmpImage small = Generated(24, 4, 3, 8);
    struct Case {
        const char* name;
        BmpImage* source;
        char mode;
        std::int32_t amount;
        std::uint64_t maxPixels;
    };
    const Case cases[] = {
        {"unknown letter", &small, 'X', 50, kNoLimit},
        {"over the pixel limit", &small, 'P', 200, 47},
        {"rows too long for a file", &wide, 'W', 90000000, kNoLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpImage copy(*c.source);
        EXPECT_FALSE(RescaleImage(copy, c.mode, c.amount, c.maxPixels));
        EXPECT_FALSE(RescaleAccepted(*c.source, c.mode, c.amount, c.maxPixels));
        SaveResult saved;
        saved.error = SaveError::ReplaceFailed;  // left alone
        EXPECT_FALSE(SaveRescaled(*c.source, c.mode, c.amount, c.maxPixels, target.c_str(), saved));
        EXPECT_EQ(saved.error, SaveError::ReplaceFailed);
    }
    // Exactly at the limit it is accepted.
    SaveResult saved;
    EXPECT_TRUE(SaveRescaled(small, 'P', 200, 48, target.c_str(), saved));
    EXPECT_TRUE(saved.ok());
    fs::remove(target);

    // A file over 4 GiB is the save's refusal, before anything is created.
    const BmpImage one = Generated(24, 1, 1, 9);
    EXPECT_TRUE(SaveRescaled(one, 'W', 89478485, kNoLimit, target.c_str(), saved));
    EXPECT_EQ(saved.error, SaveError::TooLarge);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(StreamedRescale, FailuresAndCancelsLeaveTheTarget) {
    ScratchDir dir;
    BmpImage source = Generated(24, 400, 300, 11);
    SaveResult saved;
    EXPECT_TRUE(
        SaveRescaled(source, 'P', 150, kNoLimit, dir.File("missing/out.bmp").c_str(), saved));
    EXPECT_EQ(saved.error, SaveError::CannotOpen);
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));

#ifndef _WIN32
    EXPECT_TRUE(SaveRescaled(source, 'P', 150, kNoLimit, "/dev/full", saved));
    EXPECT_EQ(saved.error, SaveError::WriteFailed);
    EXPECT_EQ(saved.systemError, ENOSPC);
#endif

    const std::string existing = dir.File("existing.bmp");
    ASSERT_TRUE(SaveRescaled(source, 'P', 20, kNoLimit, existing.c_str(), saved));
    ASSERT_TRUE(saved.ok());
    const Bytes before = ReadBytes(existing);
    RequestCancel();
    for (const std::string& target : {existing, dir.File("new.bmp")}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(SaveRescaled(source, 'P', 150, kNoLimit, target.c_str(), saved));
        EXPECT_EQ(saved.error, SaveError::Cancelled);
    }
    ClearCancel();
    EXPECT_EQ(ReadBytes(existing), before);
    EXPECT_FALSE(fs::exists(dir.File("new.bmp")));
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1u);  // no temporary file either
}

#ifdef __linux__
TEST(StreamedRescale, FullFileSystemLeavesNoFile) {
    ScratchDir dir;
    const fs::path mountPoint = dir.path() / "small";
    testing::ScopedTmpfs tmpfs(mountPoint, 256 * 1024);
    if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Reason();
    BmpImage source = Generated(24, 400, 300, 12);
    const std::string target = (mountPoint / "out.bmp").string();
    SaveResult saved;
    EXPECT_TRUE(SaveRescaled(source, 'P', 150, kNoLimit, target.c_str(), saved));  // 810 KB
    EXPECT_EQ(saved.error, SaveError::WriteFailed);
    EXPECT_EQ(saved.systemError, ENOSPC);
    EXPECT_TRUE(fs::is_empty(mountPoint));
}
#endif

}  // namespace
}  // namespace vizir

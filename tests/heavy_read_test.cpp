// Rows at the limits of the 32-bit sizes, which need hundreds of MiB: the
// widest 1-bit row a file can hold streamed through vizir highlight, and the
// rows too long for a file, which a save, a conversion and a rescale refuse by
// name instead of running out of memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include "image/bmp_image.h"
#include "image/codec_result.h"
#include "tests/reliability_support.h"
#include "tests/test_files.h"
#include "utilities/rescale.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::ScratchDir;

constexpr std::int32_t kMaxWidth = std::numeric_limits<std::int32_t>::max();

using testing::Quoted;
using testing::RunCli;

// A 1-bit file of width x 1 pixels with a black and white table and no pixel
// data: 62 bytes, whose one row loads white (the commands take it with --allow-short).
std::string WriteBlankOneBitFile(const ScratchDir& dir, const std::string& name,
                                 std::int32_t width) {
    testing::BmpFixture fixture;
    fixture.width = width;
    fixture.height = 1;
    fixture.bitCount = 1;
    fixture.colourTable = {0, 0, 0, 0, 255, 255, 255, 0};
    const Bytes bytes = testing::MakeBmp(fixture);
    EXPECT_EQ(bytes.size(), 62u);
    std::string path = dir.File(name);
    testing::WriteBytes(path, bytes);
    return path;
}

// Bytes of `path` at the given offsets, read without loading the whole file.
Bytes BytesAt(const std::string& path, std::initializer_list<std::uint64_t> offsets) {
    Bytes bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    for (const std::uint64_t offset : offsets) {
        unsigned char byte = 0;
        if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
            std::fread(&byte, 1, 1, file) == 1) {
            bytes.push_back(byte);
        }
    }
    std::fclose(file);
    return bytes;
}

// The widest row a file holds, 2^31 - 1 pixels at 1 bit (one 268435456-byte
// row), highlighted at its end: the pass over the row's bytes reaches the
// last column and stops. The rectangle covers columns 2147483636 onward, so
// the last byte but one keeps four white pixels and the last byte is black.
TEST(HeavyRead, HighlightOfTheWidestOneBitRowReachesItsEnd) {
    testing::Watchdog watchdog(600);
    ScratchDir dir;
    const std::string input = WriteBlankOneBitFile(dir, "wide.bmp", kMaxWidth);
    const std::string output = dir.File("out.bmp");
    const testing::ProgramRun run =
        RunCli("--allow-short --max-pixels 4294967296 highlight " + Quoted(input) + " " +
                   Quoted(output) + " --percent 0 --x 2147483636",
               dir);
    ASSERT_EQ(run.status, 0) << run.err;

    constexpr std::uint64_t kRowBytes = 268435456;
    constexpr std::uint64_t kPixelOffset = 62;  // 54 header bytes and the 2-entry table
    EXPECT_EQ(std::filesystem::file_size(output), kPixelOffset + kRowBytes);
    const Bytes header = BytesAt(output, {0, 1, 2, 3, 4, 5, 10, 18, 19, 20, 21, 28, 58, 59, 60});
    const Bytes expectedHeader = {'B',  'M',  0x3E, 0x00, 0x00, 0x10, 62, 0xFF,
                                  0xFF, 0xFF, 0x7F, 1,    255,  255,  255};
    EXPECT_EQ(header, expectedHeader) << "bfType, bfSize, bfOffBits, biWidth, depth, entry 1";
    const Bytes row = BytesAt(output, {kPixelOffset, kPixelOffset + 1, kPixelOffset + kRowBytes / 2,
                                       kPixelOffset + kRowBytes - 3, kPixelOffset + kRowBytes - 2,
                                       kPixelOffset + kRowBytes - 1});
    const Bytes expectedRow = {0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x00};
    EXPECT_EQ(row, expectedRow);
    std::filesystem::remove(output);
}

// Save checks the row length before it creates anything: the target that was
// there stays as it was and no temporary file is left beside it.
TEST(HeavyRead, SaveRefusesARowLongerThanAFileCanStore) {
    testing::Watchdog watchdog(300);
    ScratchDir dir;
    const std::string target = dir.File("target.bmp");
    testing::WriteBytes(target, Bytes{1, 2, 3});
    BmpImage image;
    image.ChangeBitDepth(32);
    ASSERT_TRUE(image.Resize(67108864, 1)) << "a 256 MiB grid";
    const SaveResult result = image.Save(target.c_str());
    EXPECT_EQ(result.error, SaveError::RowTooLong);
    EXPECT_EQ(result.Message(),
              "a row of 67108864 pixels at 32 bits is longer than a BMP file can store");
    EXPECT_EQ(testing::ReadBytes(target), (Bytes{1, 2, 3}));
    EXPECT_TRUE(testing::TemporaryFilesIn(dir.path()).empty());
}

// vizir convert names the row length when the new depth makes the row too
// long (exit 3, as for any output that cannot be written) and writes nothing;
// a depth at which the row fits is written.
TEST(HeavyRead, ConvertNamesARowTooLongForTheNewDepth) {
    testing::Watchdog watchdog(600);
    ScratchDir dir;
    const std::string input = WriteBlankOneBitFile(dir, "long.bmp", 100000000);
    struct Case {
        int depth;
        int status;
        const char* message;
        std::uint64_t size;
    };
    const Case cases[] = {
        {24, 3, "a row of 100000000 pixels at 24 bits is longer than a BMP file can store", 0},
        {32, 3, "a row of 100000000 pixels at 32 bits is longer than a BMP file can store", 0},
        {8, 0, "", 54 + 1024 + 100000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const std::string output = dir.File("out.bmp");
        const testing::ProgramRun run =
            RunCli("--allow-short convert " + Quoted(input) + " " + Quoted(output) + " --depth " +
                       std::to_string(c.depth),
                   dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(std::filesystem::file_size(output), c.size);
        } else {
            // Refused from the headers: the input's missing pixel data is never read.
            EXPECT_EQ(run.err, "vizir: " + output + ": " + c.message + "\n");
            EXPECT_FALSE(std::filesystem::exists(output));
        }
        EXPECT_TRUE(testing::TemporaryFilesIn(dir.path()).empty());
        std::filesystem::remove(output);
    }
}

// A rescale to a width whose 24-bit rows a file cannot store is refused with
// that reason (exit 1, like every refused rescale) before it allocates the
// grid; one pixel narrower is rescaled. From 44739243 x 1 pixels, width
// 89478486 gives 2 rows and 89478485 gives 1.
TEST(HeavyRead, RescaleRefusesRowsAFileCannotStore) {
    testing::Watchdog watchdog(600);
    ScratchDir dir;
    const std::string input = WriteBlankOneBitFile(dir, "half.bmp", 44739243);
    const std::string output = dir.File("out.bmp");
    const testing::ProgramRun run = RunCli("--allow-short rescale " + Quoted(input) + " " +
                                               Quoted(output) + " --mode W --amount 89478486",
                                           dir);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("\nvizir: " + input +
                           ": refused: a row of 89478486 pixels at 24 bits is longer than a BMP "
                           "file can store\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(output));

    BmpImage image;
    ASSERT_TRUE(image.LoadFile(input.c_str()));
    EXPECT_FALSE(RescaleImage(image, 'W', 89478486));
    EXPECT_EQ(image.Width(), 44739243);
    EXPECT_EQ(image.BitDepth(), 1);
    EXPECT_TRUE(RescaleImage(image, 'W', 89478485));
    EXPECT_EQ(image.Width(), 89478485);
    EXPECT_EQ(image.Height(), 1);
    EXPECT_EQ(image.BitDepth(), 24);
}

}  // namespace
}  // namespace vizir

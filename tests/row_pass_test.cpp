// The row pass on its own: whatever the threads, the reads (in order or
// positional) and the runs it is given, it writes the transformed tiles in
// file order, hands the transform the bytes each read gave, and keeps the
// in-order step in order; rows computed without input keep zero fill bytes;
// a read that fails at any tile, a cancel, or a transform that stops, fails
// the pass, and the target stays as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bmpfile/bmp_reader.h"
#include "bmpfile/bmp_writer.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/output_file.h"
#include "bmpfile/row_pass.h"
#include "bmpfile/save_controls.h"
#include "bmpfile/streamed_recolour.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeaderBytes = 54;

std::size_t RowBytes24(std::int32_t width) {
    return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
}

// A 24-bit file whose every pixel byte tells its place; `cut` bytes short.
testing::Bytes MakeInput(std::int32_t width, std::int32_t height, std::size_t cut = 0) {
    testing::BmpFixture f;
    f.width = width;
    f.height = height;
    const std::size_t rowBytes = RowBytes24(width);
    f.pixels.resize(rowBytes * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < f.pixels.size(); ++i) {
        f.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / rowBytes);
    }
    testing::Bytes bytes = testing::MakeBmp(f);
    bytes.resize(bytes.size() - cut);
    return bytes;
}

// Output row r: byte j of its input row (repeated over a wider output row)
// plus r; 0xEE where the input did not hold the row. The in-order step
// checks that tiles come in file order and leaves each tile's first row in
// its slot, which the transform checks in turn.
class MarkRows final : public RowTransform {
  public:
    MarkRows(std::size_t inRow, std::size_t outRow, unsigned slots)
        : inRow_(inRow), outRow_(outRow), firsts_(slots, -1) {}

    void InOrder(RowPassTile& tile) override {
        if (tile.first != nextFirst_) outOfOrder_ = true;
        nextFirst_ = tile.first + tile.rows;
        firsts_[tile.slot] = tile.first;
        ++inOrderCalls_;
    }
    bool Transform(RowPassTile& tile) override {
        if (checkSlots_ && firsts_[tile.slot] != tile.first) slotMixedUp_ = true;
        const std::size_t whole = tile.got / inRow_;
        for (std::int32_t t = 0; t < tile.rows; ++t) {
            const auto r = static_cast<std::size_t>(tile.first + t);
            const std::uint8_t* in = tile.in + static_cast<std::size_t>(t) * inRow_;
            std::vector<std::uint8_t> row(outRow_);
            for (std::size_t j = 0; j < outRow_; ++j) {
                row[j] = static_cast<std::size_t>(t) < whole
                             ? static_cast<std::uint8_t>(in[j % inRow_] + r)
                             : std::uint8_t{0xEE};
            }
            std::memcpy(tile.out + static_cast<std::size_t>(t) * outRow_, row.data(), outRow_);
        }
        return true;
    }

    std::size_t inRow_;
    std::size_t outRow_;
    std::vector<std::int32_t> firsts_;
    std::int32_t nextFirst_ = 0;
    bool checkSlots_ = true;
    bool outOfOrder_ = false;
    bool slotMixedUp_ = false;
    int inOrderCalls_ = 0;
};

// What MarkRows gives for `input`.
std::vector<std::uint8_t> Expected(const testing::Bytes& input, std::int32_t height,
                                   std::size_t inRow, std::size_t outRow) {
    std::vector<std::uint8_t> rows;
    for (std::int32_t r = 0; r < height; ++r) {
        const std::size_t start = kHeaderBytes + static_cast<std::size_t>(r) * inRow;
        for (std::size_t j = 0; j < outRow; ++j) {
            rows.push_back(start + inRow <= input.size()
                               ? static_cast<std::uint8_t>(input[start + j % inRow] + r)
                               : std::uint8_t{0xEE});
        }
    }
    return rows;
}

TEST(RowPassTest, ThreadsReadsAndRunsDoNotChangeTheBytes) {
    struct Case {
        const char* name;
        std::int32_t width;
        std::int32_t height;
        std::int32_t tileRows;
        std::int32_t outDepth;  // 24: in place
        bool positional;
        std::size_t cut;  // bytes missing at the end of the data
        int runs;         // the pass given in this many runs
    };
    const Case cases[] = {
        {"small, in place", 37, 29, 4, 24, false, 0, 1},
        {"many tiles, in place", 1024, 1100, 16, 24, false, 0, 1},
        {"many tiles, in place, three runs", 1024, 1100, 16, 24, false, 0, 3},
        {"many tiles, wider output", 1024, 1100, 16, 32, false, 0, 1},
        {"many tiles, positional", 1024, 1100, 16, 32, true, 0, 1},
        {"positional, data cut mid-row", 1024, 1100, 16, 32, true, 40000, 1},
        {"stream, data cut mid-row", 1024, 1100, 16, 24, false, 40000, 2},
        {"one tile shorter than the rest", 1000, 1027, 13, 32, true, 0, 1},
    };
    testing::ScratchDir dir;
    for (const Case& c : cases) {
        const testing::Bytes input = MakeInput(c.width, c.height, c.cut);
        const std::string path = dir.File("in.bmp");
        testing::WriteBytes(path, input);
        const std::size_t inRow = RowBytes24(c.width);
        const auto outRow = static_cast<std::size_t>(StoredRowBytes(c.width, c.outDepth));
        const std::vector<std::uint8_t> expected = Expected(input, c.height, inRow, outRow);
        for (const unsigned maxThreads : {0u, 1u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + ", at most " + std::to_string(maxThreads) +
                         " threads");
            BmpReader reader(path.c_str());
            ASSERT_TRUE(reader.Opened());
            ASSERT_EQ(reader.Headers().error, LoadError::None);
            ASSERT_TRUE(reader.ReadPreamble());
            std::vector<std::byte> bytes;
            ByteSink sink(bytes);
            BmpWriter writer(sink, BmpForm{c.width, c.height, c.outDepth, 0, 0});
            RowPassShape shape;
            shape.width = c.width;
            shape.tileRows = c.tileRows;
            shape.outRowBytes = c.outDepth == 24 ? 0 : static_cast<std::int32_t>(outRow);
            shape.positional = c.positional;
            shape.maxThreads = maxThreads;
            RowPass pass(reader, writer, shape);
            MarkRows mark(inRow, outRow, pass.Slots());
            // Positional reads never call the in-order step.
            mark.checkSlots_ = !(c.positional && maxThreads > 0);
            for (int k = 0; k < c.runs; ++k) {
                const std::int32_t rows = k + 1 == c.runs
                                              ? c.height
                                              : c.height / c.runs * (k + 1) - c.height / c.runs * k;
                ASSERT_TRUE(pass.Run(rows, mark));
            }
            EXPECT_EQ(reader.RowsLeft(), 0);
            EXPECT_EQ(reader.ReadError(), 0);
            const std::size_t held = (input.size() - kHeaderBytes) / inRow;
            EXPECT_EQ(reader.HeldRows(), static_cast<std::int32_t>(held));
            EXPECT_FALSE(mark.outOfOrder_);
            EXPECT_FALSE(mark.slotMixedUp_);
            ASSERT_EQ(bytes.size(), expected.size());
            EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), expected.size()), 0);
        }
    }
}

// Computes rows without input: the pixel bytes of row r are j + r, the fill
// bytes are left alone; returns false from stored row `stopAt` on.
class ComputeRows final : public RowTransform {
  public:
    ComputeRows(std::size_t pixelBytes, std::size_t outRow, std::int32_t stopAt)
        : pixelBytes_(pixelBytes), outRow_(outRow), stopAt_(stopAt) {}
    bool Transform(RowPassTile& tile) override {
        if (tile.in != nullptr || tile.got != 0) inputSeen_ = true;
        if (stopAt_ >= 0 && tile.first + tile.rows > stopAt_) return false;
        for (std::int32_t t = 0; t < tile.rows; ++t) {
            std::uint8_t* row = tile.out + static_cast<std::size_t>(t) * outRow_;
            for (std::size_t j = 0; j < pixelBytes_; ++j) {
                row[j] = static_cast<std::uint8_t>(j + static_cast<std::size_t>(tile.first + t));
            }
        }
        return true;
    }

    std::size_t pixelBytes_;
    std::size_t outRow_;
    std::int32_t stopAt_;
    std::atomic<bool> inputSeen_{false};
};

TEST(RowPassTest, ComputedRowsGetZeroFillAndATransformThatStopsEndsThePass) {
    struct Case {
        const char* name;
        std::int32_t width;  // 24-bit rows
        std::int32_t height;
        std::int32_t tileRows;
        std::int32_t stopAt;  // -1: never
    };
    const Case cases[] = {
        {"small", 33, 21, 4, -1},
        {"many tiles", 1023, 1500, 12, -1},
        {"many tiles, stopped at the first", 1023, 1500, 12, 0},
        {"many tiles, stopped midway", 1023, 1500, 12, 700},
    };
    for (const Case& c : cases) {
        const std::size_t outRow = RowBytes24(c.width);
        const std::size_t pixelBytes = 3 * static_cast<std::size_t>(c.width);
        for (const unsigned maxThreads : {0u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + ", at most " + std::to_string(maxThreads) +
                         " threads");
            std::vector<std::byte> bytes;
            ByteSink sink(bytes);
            BmpWriter writer(sink, BmpForm{c.width, c.height, 24, 0, 0});
            RowPassShape shape;
            shape.width = c.width;
            shape.tileRows = c.tileRows;
            shape.outRowBytes = static_cast<std::int32_t>(outRow);
            shape.maxThreads = maxThreads;
            shape.zeroed = true;
            RowPass pass(writer, c.height, shape);
            ComputeRows compute(pixelBytes, outRow, c.stopAt);
            const bool ran = pass.Run(c.height, compute);
            EXPECT_FALSE(compute.inputSeen_);
            EXPECT_FALSE(pass.OutOfMemory());
            if (c.stopAt >= 0) {
                EXPECT_FALSE(ran);
                // Nothing at or after the stopped tile was written.
                EXPECT_LE(bytes.size(), static_cast<std::size_t>(c.stopAt) * outRow);
                EXPECT_FALSE(pass.Run(c.height, compute)) << "a stopped pass ran again";
                continue;
            }
            ASSERT_TRUE(ran);
            ASSERT_EQ(bytes.size(), outRow * static_cast<std::size_t>(c.height));
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                const std::size_t r = i / outRow;
                const std::size_t j = i % outRow;
                const auto want = j < pixelBytes ? static_cast<std::uint8_t>(j + r) : 0;
                if (std::to_integer<std::uint8_t>(bytes[i]) != want) {
                    ADD_FAILURE() << "row " << r << ", byte " << j;
                    break;
                }
            }
        }
    }
}

#if defined(__GLIBC__)
// A stream over `bytes` whose reads fail with EIO once they reach `failAt`.
struct FailingBytes {
    testing::Bytes bytes;
    std::size_t failAt = 0;
    std::size_t position = 0;
};

ssize_t ReadFailing(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<FailingBytes*>(cookie);
    if (source->position >= source->failAt) {
        errno = EIO;
        return -1;
    }
    std::size_t n = source->failAt - source->position;
    if (n > size) n = size;
    if (n > source->bytes.size() - source->position) n = source->bytes.size() - source->position;
    std::memcpy(buffer, source->bytes.data() + source->position, n);
    source->position += n;
    return static_cast<ssize_t>(n);
}

FileHandle OpenFailing(FailingBytes& source) {
    cookie_io_functions_t io{};
    io.read = ReadFailing;
    return FileHandle(fopencookie(&source, "rb", io));
}
#endif

// Requests a cancel once the pass reaches the tile of a given stored row.
class CancelAt final : public RowTransform {
  public:
    explicit CancelAt(std::int32_t firstRow) : firstRow_(firstRow) {}
    void InOrder(RowPassTile& tile) override {
        if (tile.first + tile.rows > firstRow_) RequestCancel();
    }
    bool Transform(RowPassTile& /*tile*/) override { return true; }

  private:
    std::int32_t firstRow_;
};

TEST(RowPassTest, AFailedReadOrACancelAtAnyTileFailsThePassAndKeepsTheTarget) {
    struct Case {
        const char* name;
        std::int32_t width;  // threads from about 1024 x 1024 on
        std::int32_t height;
        double at;  // where in the pixel data the read fails or the cancel comes
    };
    const Case cases[] = {
        {"one thread, first tile", 64, 64, 0.0},   {"one thread, middle tile", 64, 64, 0.5},
        {"one thread, last row", 64, 64, 0.99},    {"threads, first tile", 2048, 1024, 0.0},
        {"threads, middle tile", 2048, 1024, 0.5}, {"threads, last row", 2048, 1024, 0.999},
    };
    testing::ScratchDir dir;
    const std::string target = dir.File("target.bmp");
    const testing::Bytes old = {'o', 'l', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::Bytes input = MakeInput(c.width, c.height);
        testing::WriteBytes(target, old);
#if defined(__GLIBC__)
        {
            const auto dataBytes = static_cast<double>(input.size() - kHeaderBytes);
            const auto offset = kHeaderBytes + static_cast<std::size_t>(dataBytes * c.at);
            // A read that fails: the highlight fails as a read, writing nothing.
            FailingBytes source{input, offset};
            FileHandle file = OpenFailing(source);
            ASSERT_TRUE(file);
            const BmpHeaders headers = ReadBmpHeaders(file.get());
            StreamedRecolour pass;
            ASSERT_TRUE(pass.Open(file, headers));
            std::uint8_t table[256];
            for (int v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(255 - v);
            LoadResult load;
            EXPECT_FALSE(pass.WriteAccepted(
                target.c_str(), PixelRegion{0, c.width - 1, 0, c.height - 1}, table, load));
            EXPECT_EQ(pass.ReadError(), EIO);
            EXPECT_EQ(testing::ReadBytes(target), old);
        }
#else
        std::printf("no fopencookie here: failed reads are left to the reliability tests\n");
#endif
        {
            // A cancel: the output file fails as cancelled.
            const std::string path = dir.File("in.bmp");
            testing::WriteBytes(path, input);
            BmpReader reader(path.c_str());
            ASSERT_EQ(reader.Headers().error, LoadError::None);
            ASSERT_TRUE(reader.ReadPreamble());
            OutputFile out;
            ASSERT_TRUE(out.Open(target.c_str()).ok());
            ByteSink sink(out);
            BmpWriter writer(sink, BmpForm{c.width, c.height, 24, 0, 0});
            writer.WriteHeaders();
            RowPassShape shape;
            shape.width = c.width;
            shape.tileRows = 16;
            RowPass pass(reader, writer, shape);
            CancelAt cancel(static_cast<std::int32_t>(c.height * c.at));
            const bool ran = pass.Run(c.height, cancel);
            const SaveResult saved = out.Commit();
            ClearCancel();
            EXPECT_FALSE(ran);
            EXPECT_EQ(saved.error, SaveError::Cancelled);
            EXPECT_EQ(testing::ReadBytes(target), old);
        }
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 2u) << "a temporary file was left behind";
        fs::remove(dir.File("in.bmp"));
    }
}

}  // namespace
}  // namespace vizir

// Reading that fails is not the end of a file, and every input is read once.
//
// In process, a stream whose reads fail with EIO after a chosen number of
// bytes (inside the headers, the colour table or masks, the gap, the pixel
// rows) stands for a failing disk: the load and the streamed pass must report
// the failure, never rows that are missing, and the streamed pass must leave
// its target as it was. The same stream ending at that byte instead must
// still load as a short file does. End to end, the CLI under strace's fault
// injection, fed through pipes and FIFOs, and given a directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmpfile/header_rules.h"
#include "bmpfile/streamed_recolour.h"
#include "highlight/highlight.h"
#include "image/bmp_image.h"
#include "image/codec_result.h"
#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir::testing {
namespace {

// The bytes of `bytes` up to `stop`; there the stream fails with EIO, or
// ends when `fail` is false. It cannot seek, as a pipe cannot.
struct CutStream {
    // Borrowed, not owned: the vector behind it must outlive each stream opened on this struct.
    const Bytes* bytes;
    // May lie past the end of `bytes`; the data then simply ends there, whatever `fail` says.
    std::size_t stop;
    bool fail;
    // Moves on with what stdio has fetched, which, as stdio buffers, can be ahead of what the
    // loader has consumed.
    std::size_t position = 0;
};

// Follows the contract of a fopencookie read function: a byte count, 0 at the end of the data, or
// -1 with errno set. The bytes before `stop` are delivered first, so the failure comes on a later
// call. With `stop` at 21, a large first request gets 21 bytes and the next one gets EIO.
ssize_t ReadCut(void* cookie, char* buffer, std::size_t size) {
    auto* s = static_cast<CutStream*>(cookie);
    const std::size_t end = std::min(s->stop, s->bytes->size());
    if (s->position >= end) {
        // The second test matters when `stop` is beyond the data: `position` then halts at the
        // size, below `stop`, and the stream ends normally instead of failing.
        if (s->fail && s->position >= s->stop) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    const std::size_t n = std::min(size, end - s->position);
    std::memcpy(buffer, s->bytes->data() + s->position, n);
    s->position += n;
    return static_cast<ssize_t>(n);
}

// Only the read callback is set, so any seek on the stream fails and closing it has nothing of
// ours to release. The FILE keeps the address of `stream`, so the CutStream has to be declared
// before the handle and destroyed after it.
StreamedRecolour::FileHandle OpenCut(CutStream& stream) {
    cookie_io_functions_t functions{};
    functions.read = ReadCut;
    return StreamedRecolour::FileHandle(fopencookie(&stream, "rb", functions));
}

// A file whose pixel bytes vary, with its colour table (or masks) and a gap.
struct Shape {
    const char* name;
    std::uint16_t depth;
    std::uint32_t compression;
    std::int32_t width;
    std::int32_t height;
    std::size_t gap;
};

// Size of what sits between the headers and the gap. Up to 8 bits it is 4 bytes for each of
// 2^depth colours: 8 bytes at 1 bit, 64 at 4 bits, 1024 at 8 bits. At 16 bits with compression 3
// it is three 4-byte masks. FaultPoints relies on the same number to find the pixel rows.
std::size_t TableBytes(const Shape& s) {
    if (s.depth <= 8) return 4u << s.depth;
    return s.depth == 16 && s.compression == 3 ? 12 : 0;
}

// Deterministic, so the same shape gives the same bytes in every run and a failure can be
// repeated.
Bytes MakeFile(const Shape& s) {
    BmpFixture fixture;
    fixture.bitCount = s.depth;
    fixture.compression = s.compression;
    fixture.width = s.width;
    fixture.height = s.height;
    fixture.colourTable.resize(TableBytes(s));
    for (std::size_t i = 0; i < fixture.colourTable.size(); ++i)
        fixture.colourTable[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Replaces the generated filler, which would make meaningless masks. Read as little-endian
    // words these are 0xF800, 0x07E0 and 0x001F: 5 bits of red, 6 of green, 5 of blue.
    if (s.depth == 16 && s.compression == 3) {
        const std::uint8_t masks[12] = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
        fixture.colourTable.assign(masks, masks + 12);
    }
    fixture.gap.assign(s.gap, 0xA5);
    // Rows are padded to whole 4-byte words. 17 pixels of 24 bits are 408 bits; (408 + 31) / 32 is
    // 13 words, so 52 bytes, the last of them padding.
    const std::size_t rowBytes = (static_cast<std::size_t>(s.width) * s.depth + 31) / 32 * 4;
    fixture.pixels.resize(rowBytes * static_cast<std::size_t>(s.height));
    // The product alone repeats every 256 bytes, which could make rows look alike and hide one
    // read from the wrong place. Mixing in i >> 7 breaks that: byte 0 is 0 and byte 256 is 2.
    for (std::size_t i = 0; i < fixture.pixels.size(); ++i)
        fixture.pixels[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
    return MakeBmp(fixture);
}

// Every depth the tests load appears at a small size, with and without gaps, so that FaultPoints
// has a table, masks or a gap to stop in for some of them.
const Shape kShapes[] = {
    {"1-bit", 1, 0, 37, 9, 6},
    {"4-bit", 4, 0, 13, 7, 0},
    {"8-bit", 8, 0, 21, 11, 10},
    {"16-bit 5-5-5", 16, 0, 15, 8, 4},
    {"16-bit masks", 16, 3, 15, 8, 0},
    {"24-bit", 24, 0, 17, 9, 2},
    {"32-bit", 32, 0, 5, 6, 0},
    // Several tiles: the rows are read while other threads decode.
    {"24-bit, many tiles", 24, 0, 1800, 1200, 0},
};

// Where a read fails: inside the headers, the table or masks, the gap, and
// halfway through the pixel rows (mid-row, mid-word).
std::vector<std::pair<std::string, std::size_t>> FaultPoints(const Shape& s, std::size_t size) {
    std::vector<std::pair<std::string, std::size_t>> points;
    // 54 is the 14-byte file header plus the 40-byte info header. The 1-bit shape has its rows at
    // 54 + 8 + 6 = 68.
    const std::size_t pixelsAt = 54 + TableBytes(s) + s.gap;
    // The wide shape gets only the fault in the rows, the one its size makes different; it has
    // neither table nor gap.
    if (s.width < 100) {
        // The width field takes bytes 18 to 21, so stopping at 21 leaves it one byte short.
        points.emplace_back("in the headers", 21);
        // One whole 4-byte entry or mask arrives, and one byte of the second.
        if (TableBytes(s) > 0) points.emplace_back("in the table", 54 + 5);
        if (s.gap > 0) points.emplace_back("in the gap", 54 + TableBytes(s) + 1);
    }
    // The rows fill a multiple of 4 bytes, so half of them is even and adding 1 always lands
    // inside a word. The small 24-bit shape has 9 rows of 52 bytes: 468 / 2 + 1 = 235, which is
    // four whole rows and 27 bytes of the fifth.
    points.emplace_back("in the rows", pixelsAt + (size - pixelsAt) / 2 + 1);
    return points;
}

// Sizes and depth are compared first, as the column comparison below is only valid when both
// images have the same height. It covers all bytes of a pixel, alpha included.
bool SameGrid(const BmpImage& a, const BmpImage& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitDepth() != b.BitDepth())
        return false;
    for (std::int32_t x = 0; x < a.Width(); ++x) {
        if (std::memcmp(a.Column(x), b.Column(x), sizeof(BgraPixel) * a.Height()) != 0)
            return false;
    }
    return true;
}

TEST(ReadSafety, FailedReadFailsTheLoadWhereEndOfDataLoadsMissingRows) {
    ScratchDir dir;
    for (const Shape& shape : kShapes) {
        const Bytes bytes = MakeFile(shape);
        for (const auto& [where, stop] : FaultPoints(shape, bytes.size())) {
            SCOPED_TRACE(std::string(shape.name) + ", read fails " + where);

            CutStream failing{&bytes, stop, true};
            auto file = OpenCut(failing);
            ASSERT_TRUE(file);
            // Starts as a 3 by 2 image so that the 1 by 1 size checked below can only come from
            // the failed load.
            BmpImage image = PatternImage(3, 2, 24);
            const LoadResult failed = image.Load(file.get());
            EXPECT_EQ(failed.error, LoadError::ReadFailed);
            EXPECT_EQ(failed.systemError, EIO);
            EXPECT_EQ(failed.Message(), std::strerror(EIO));
            // A failure must not also be counted as missing rows, or a caller could take it for a
            // short file.
            EXPECT_EQ(failed.missingRows, 0);
            EXPECT_EQ(image.Width(), 1) << "a failed read keeps nothing of the file";
            EXPECT_EQ(image.Height(), 1);

            // Ending at that byte instead: what a file cut there loads as.
            CutStream ending{&bytes, stop, false};
            auto endingFile = OpenCut(ending);
            BmpImage fromStream;
            const LoadResult ended = fromStream.Load(endingFile.get());
            const std::string cut = dir.File("cut.bmp");
            WriteBytes(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(stop)));
            BmpImage fromFile;
            // The same cut as a regular file, which can seek, sets what the stream must give. The
            // outcome depends on where the cut falls, so it is compared rather than written out
            // here.
            const LoadResult expected = fromFile.Load(cut.c_str());
            EXPECT_NE(ended.error, LoadError::ReadFailed);
            EXPECT_EQ(ended.error, expected.error);
            EXPECT_EQ(ended.missingRows, expected.missingRows);
            // Cuts before the rows may be refused outright, so only here is a count of missing
            // rows certain.
            if (where == "in the rows") {
                EXPECT_GT(ended.missingRows, 0);
            }
            EXPECT_TRUE(SameGrid(fromStream, fromFile));
        }
    }
}

// Depending on the fault point, the error shows up while the headers are read, in Open or in
// Write. `written` starts false, so the checks after them hold for all three.
TEST(ReadSafety, FailedReadFailsTheStreamedPassAndKeepsItsTarget) {
    ScratchDir dir;
    const std::string target = dir.File("target.bmp");
    const Bytes old = {'o', 'l', 'd'};
    for (const Shape& shape : kShapes) {
        const Bytes bytes = MakeFile(shape);
        for (const auto& [where, stop] : FaultPoints(shape, bytes.size())) {
            SCOPED_TRACE(std::string(shape.name) + ", read fails " + where);
            // Written again for each fault point, so that one round cannot pass or fail on what an
            // earlier one left.
            WriteBytes(target, old);
            CutStream failing{&bytes, stop, true};
            auto file = OpenCut(failing);
            // Takes the headers off a stream that cannot go back; Open has to carry on from there
            // with what was parsed.
            const BmpHeaders headers = ReadBmpHeaders(file.get());
            StreamedRecolour stream;
            bool written = false;
            if (stream.Open(file, headers)) {
                std::uint8_t table[256];
                BrightnessTable(150, table);
                LoadResult load;
                written = stream.Write(target.c_str(),
                                       ClipRectangle({0, 0, 4, 4}, shape.width, shape.height),
                                       table, load);
            }
            EXPECT_FALSE(written);
            EXPECT_EQ(stream.ReadError(), EIO) << "a failed read is not a decline";
            EXPECT_EQ(ReadBytes(target), old);
            // The target's folder is this scratch folder, so a half-written file abandoned beside
            // it would be found here.
            EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());
        }
    }
}

// On Linux a directory can be opened for reading and only the first read fails, with EISDIR. That
// is why the expected error is ReadFailed.
TEST(ReadSafety, DirectoryInputReportsTheSystemsReason) {
    ScratchDir dir;
    const std::string out = dir.File("out.bmp");
    BmpImage image;
    const LoadResult loaded = image.Load(dir.path().string().c_str());
    EXPECT_EQ(loaded.error, LoadError::ReadFailed);
    EXPECT_EQ(loaded.Message(), std::strerror(EISDIR));
    const HighlightResult highlighted =
        HighlightFile(dir.path().string().c_str(), out.c_str(), Rectangle{0, 0, 1, 1}, 150);
    EXPECT_EQ(highlighted.load.error, LoadError::ReadFailed);
    EXPECT_EQ(highlighted.load.Message(), std::strerror(EISDIR));
    EXPECT_FALSE(highlighted.saveAttempted);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// --- The command line ---------------------------------------------------------------------

std::string Cli() {
    return Quoted(VIZIR_CLI_PATH);
}

// The status is that of the script's last command, and for a pipeline that of its last member.
// Tests that need the CLI's own status must place it last or save `$?`.
ProgramRun Shell(const std::string& script, const ScratchDir& dir) {
    return RunArgv({"/bin/sh", "-c", script}, dir);
}

// Runs a trivial command under strace, so it is false both when strace is not installed and when
// tracing is not permitted.
bool HaveStrace(const ScratchDir& dir) {
    return Shell("strace -o /dev/null true", dir).status == 0;
}

TEST(ReadSafetyCli, InjectedReadErrorFailsAndKeepsTheInput) {
    ScratchDir dir;
    if (!HaveStrace(dir)) GTEST_SKIP() << "strace is not available to inject read errors";
    // A few MiB, so that the rows take several reads after the one that
    // brings in the headers.
    const Shape shapes[] = {{"24-bit", 24, 0, 1200, 900, 0},
                            {"16-bit", 16, 3, 1400, 900, 0},
                            {"8-bit", 8, 0, 2500, 1000, 0}};
    const std::string input = dir.File("io.bmp");
    const std::string converted = dir.File("converted.bmp");
    for (const Shape& shape : shapes) {
        const Bytes bytes = MakeFile(shape);
        // The first command writes over its own input, so a failure must leave that file whole.
        // The second writes a new file, which must not appear.
        const std::string commands[] = {
            Cli() + " highlight " + Quoted(input) + " " + Quoted(input) + " --percent 150",
            Cli() + " convert " + Quoted(input) + " " + Quoted(converted) + " --depth 24",
        };
        for (const std::string& command : commands) {
            SCOPED_TRACE(std::string(shape.name) + ": " + command);
            WriteBytes(input, bytes);
            WriteBytes(input, bytes);
            std::filesystem::remove(converted);
            // The first read of the input (the headers) succeeds; every later one fails,
            // and so does every positional read of it, on whichever thread it runs.
            const ProgramRun run = Shell("strace -f -o /dev/null -P " + Quoted(input) +
                                             " -e trace=read,pread64"
                                             " -e inject=read:error=EIO:when=2+"
                                             " -e inject=pread64:error=EIO " +
                                             command,
                                         dir);
            // strace exits with the status of the program it traced, so this is the CLI's own.
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find("Input/output error"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("rows missing"), std::string::npos) << run.err;
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
            EXPECT_TRUE(ReadBytes(input) == bytes) << "the input was replaced";
            EXPECT_FALSE(std::filesystem::exists(converted));
            EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());
        }
    }
}

TEST(ReadSafetyCli, PipedInputGivesTheBytesOfTheFile) {
    ScratchDir dir;
    const Shape shapes[] = {{"24-bit", 24, 0, 300, 200, 0},
                            {"8-bit with a gap", 8, 0, 77, 50, 300},
                            {"16-bit masks", 16, 3, 90, 40, 0},
                            {"1-bit", 1, 0, 70, 33, 0}};
    const std::string input = dir.File("in.bmp");
    const std::string reference = dir.File("reference.bmp");
    const std::string out = dir.File("out.bmp");
    const std::string status = dir.File("status");
    // A file cut short is taken with --allow-short, as the default refuses it.
    const std::string args = " --percent 150 --x 3 --y 2 --allow-short";
    for (const Shape& shape : shapes) {
        Bytes bytes = MakeFile(shape);
        for (const bool cut : {false, true}) {
            // Lands in the pixel rows for each shape. The smallest, 1-bit, goes from 458 to 343
            // bytes with its rows at 62, which keeps 23 whole rows of 12 bytes.
            if (cut) bytes.resize(bytes.size() * 3 / 4);
            SCOPED_TRACE(std::string(shape.name) + (cut ? ", cut short" : ""));
            WriteBytes(input, bytes);
            // The same command on a regular file is the reference, so only the way the input
            // arrives differs.
            const ProgramRun expected =
                Shell(Cli() + " highlight " + Quoted(input) + " " + Quoted(reference) + args, dir);
            ASSERT_EQ(expected.status, 0) << expected.err;
            const Bytes want = ReadBytes(reference);
            const std::string wantWarning = cut ? "rows missing" : "";

            // Into a pipe: the load goes on from the stream after the headers.
            std::filesystem::remove(out);
            // The image itself goes to standard output, and the last `cat` would hide the CLI's
            // status. The braces therefore save `$?` to a file while standard error still reaches
            // the test.
            const ProgramRun piped = Shell(
                "{ cat " + Quoted(input) + " | " + Cli() + " highlight /dev/stdin /dev/stdout" +
                    args + "; echo $? >" + Quoted(status) + "; } | cat >" + Quoted(out),
                dir);
            const Bytes statusText = ReadBytes(status);
            EXPECT_EQ(std::string(statusText.begin(), statusText.end()), "0\n") << piped.err;
            EXPECT_TRUE(ReadBytes(out) == want) << "through a pipe";
            // Checked both ways: the warning must appear for a cut file and must not for a whole
            // one.
            EXPECT_EQ(piped.err.find("rows missing") != std::string::npos, cut) << piped.err;

            // Into a file: the rows stream from the pipe.
            std::filesystem::remove(out);
            // The CLI ends this pipeline, so the script's status is its own and needs no file.
            const ProgramRun streamed = Shell("cat " + Quoted(input) + " | " + Cli() +
                                                  " highlight /dev/stdin " + Quoted(out) + args,
                                              dir);
            EXPECT_EQ(streamed.status, 0) << streamed.err;
            EXPECT_TRUE(ReadBytes(out) == want) << "into a file";
            EXPECT_EQ(streamed.err.find("rows missing") != std::string::npos, cut) << streamed.err;
        }
    }
}

TEST(ReadSafetyCli, RefusedPipedInputGivesItsReason) {
    ScratchDir dir;
    const std::string input = dir.File("rle.bmp");
    Bytes bytes = MakeFile({"8-bit", 8, 0, 40, 30, 0});
    // The field starts at 14 + 16 = 30 and is little-endian; its other three bytes are already 0.
    bytes[30] = 1;  // biCompression: RLE8
    WriteBytes(input, bytes);
    for (const std::string& output : {std::string("/dev/stdout"), dir.File("out.bmp")}) {
        SCOPED_TRACE(output);
        const ProgramRun run =
            Shell("cat " + Quoted(input) + " | " + Cli() + " --strict highlight /dev/stdin " +
                      Quoted(output) + " --percent 150 | cat >/dev/null",
                  dir);
        EXPECT_NE(run.err.find("unsupported compression 1 (RLE8)"), std::string::npos) << run.err;
        // The headers can be taken from a pipe only once. The reason has to come from that read,
        // not from a second attempt on what remains.
        EXPECT_EQ(run.err.find("truncated"), std::string::npos) << run.err;
    }
    // Repeated without the trailing `cat`, whose status stood in for the CLI's in the loop above.
    const ProgramRun run =
        Shell("cat " + Quoted(input) + " | " + Cli() + " --strict highlight /dev/stdin " +
                  Quoted(dir.File("out.bmp")) + " --percent 150",
              dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.bmp")));
}

TEST(ReadSafetyCli, FifoInputIsOpenedOnce) {
    // Above the two 20-second limits set in the script, so it ends the test only when something
    // outside `timeout` hangs.
    Watchdog watchdog(120);
    ScratchDir dir;
    const std::string input = dir.File("in.bmp");
    const std::string fifo = dir.File("fifo");
    const std::string reference = dir.File("reference.bmp");
    const std::string out = dir.File("out.bmp");
    WriteBytes(input, MakeFile({"24-bit", 24, 0, 200, 150, 0}));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    ASSERT_EQ(
        Shell(Cli() + " highlight " + Quoted(input) + " " + Quoted(reference) + " --percent 150",
              dir)
            .status,
        0);
    // /dev/null takes the plain path, a regular file the streamed pass.
    for (const std::string& output : {std::string("/dev/null"), out}) {
        SCOPED_TRACE(output);
        // Opening a FIFO waits for the other end, so the writer runs in the background. The status
        // is kept in `s` because `kill` would replace `$?`. The kill ends a writer still waiting
        // for a reader, which would otherwise be left to feed the next round.
        const ProgramRun run =
            Shell("cat " + Quoted(input) + " >" + Quoted(fifo) + " & timeout 20 " + Cli() +
                      " highlight " + Quoted(fifo) + " " + Quoted(output) +
                      " --percent 150; s=$?; kill $! 2>/dev/null; exit $s",
                  dir);
        EXPECT_EQ(run.status, 0) << "124 means the second open of the FIFO hung; " << run.err;
    }
    // Only the regular file can be compared; what went to /dev/null is judged by its status alone.
    EXPECT_TRUE(ReadBytes(out) == ReadBytes(reference));
}

TEST(ReadSafetyCli, DirectoryInputSaysItIsADirectory) {
    ScratchDir dir;
    const std::string out = dir.File("out.bmp");
    const std::string commands[] = {
        Cli() + " highlight " + Quoted(dir.path().string()) + " " + Quoted(out) + " --percent 150",
        Cli() + " convert " + Quoted(dir.path().string()) + " " + Quoted(out) + " --depth 8",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const ProgramRun run = Shell(command, dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

}  // namespace
}  // namespace vizir::testing

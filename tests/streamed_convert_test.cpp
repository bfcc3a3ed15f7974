// The streamed conversion against the grid path (Load, ChangeBitDepth, the
// gray palette, SetDpi, Save) on many generated files: every input depth,
// 16 bits with several masks, odd widths, short and duplicated colour
// tables, gaps, garbage in fill bytes and unused bits, files cut at every
// kind of place, every target depth. The two must write the same bytes and
// report the same missing rows; where the pass declines it writes nothing.
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bmpfile/bmp_save.h"
#include "bmpfile/streamed_convert.h"
#include "image/bmp_image.h"
#include "tests/support/generated_bmp.h"
#include "tests/test_files.h"
#include "utilities/gray_palette.h"

namespace vizir {
namespace {

namespace fs = std::filesystem;

using testing::Put16;
using testing::Put32;

struct FileShape {
    int depth;
    std::uint32_t compression;
    std::int32_t width;
    std::int32_t height;
    int tableEntries;  // colour-table entries stored (indexed depths)
    bool duplicates;   // table entries repeated
    int gap;           // extra bytes before the pixel data
    int masks;         // 16 bits with compression 3: 0 5-6-5, 1 5-5-5, 2 4-4-4, 3 odd
    bool garbage;      // nonzero fill bytes and unused low bits
};

// What the conversion asks for.
struct Request {
    std::int32_t depth;
    bool gray;
    bool dpi;
    std::int32_t horizontal;
    std::int32_t vertical;
};

class FileMaker : public testing::GeneratedBytes {
  public:
    using GeneratedBytes::GeneratedBytes;

    FileShape RandomShape() {
        static const int kDepths[] = {1, 4, 8, 16, 16, 24, 32};
        FileShape s{};
        s.depth = kDepths[Pick(0, 6)];
        s.compression = s.depth == 16 && Pick(0, 1) ? 3 : 0;
        s.width = Pick(1, 70);
        s.height = Pick(1, 12);
        const int full = s.depth <= 8 ? 1 << s.depth : 0;
        s.tableEntries = full == 0 ? 0 : (Pick(0, 3) == 0 ? Pick(0, full) : full);
        s.duplicates = Pick(0, 2) == 0;
        s.gap = Pick(0, 3) == 0 ? Pick(1, 40) : 0;
        s.masks = s.compression == 3 ? Pick(0, 3) : 0;
        s.garbage = Pick(0, 1);
        return s;
    }

    Request RandomRequest() {
        static const int kDepths[] = {1, 4, 8, 8, 16, 24, 32};
        Request r{};
        r.depth = kDepths[Pick(0, 6)];
        r.gray = r.depth <= 8 && Pick(0, 2) == 0;
        r.dpi = Pick(0, 2) == 0;
        r.horizontal = Pick(0, 3) == 0 ? Pick(-100, 2000000000) : Pick(0, 600);
        r.vertical = Pick(0, 1) ? r.horizontal : Pick(0, 600);
        return r;
    }

    std::vector<std::uint8_t> Make(const FileShape& s) {
        std::vector<std::uint8_t> table;
        for (int i = 0; i < s.tableEntries; ++i) {
            if (s.duplicates && i >= 2 && Pick(0, 1)) {
                const std::size_t from = 4 * static_cast<std::size_t>(Pick(0, i - 1));
                table.insert(table.end(), table.begin() + static_cast<std::ptrdiff_t>(from),
                             table.begin() + static_cast<std::ptrdiff_t>(from + 4));
                continue;
            }
            for (int k = 0; k < 4; ++k) table.push_back(Byte());
        }
        if (s.depth == 16 && s.compression == 3) {
            static const std::uint16_t kMasks[4][3] = {{0xF800, 0x07E0, 0x001F},
                                                       {0x7C00, 0x03E0, 0x001F},
                                                       {0x0F00, 0x00F0, 0x000F},
                                                       {0xFC00, 0x03C0, 0x003F}};
            for (std::uint16_t m : kMasks[s.masks]) {
                Put16(table, m);
                Put16(table, static_cast<std::uint16_t>(Pick(0, 65535)));
            }
        }
        return testing::GeneratedBmp({s.depth, s.compression, s.width, s.height, s.gap, s.garbage},
                                     table, *this);
    }
};

// The palette and resolution as the command sets them on the grid.
ConvertTarget TargetOf(const Request& r) {
    BmpImage form;
    form.ChangeBitDepth(r.depth);
    if (r.gray) FillGrayscalePalette(form);
    ConvertTarget target;
    target.depth = r.depth;
    if (form.Palette())
        std::copy(form.Palette(), form.Palette() + form.PaletteSize(), target.palette);
    if (r.dpi) {
        form.SetDpi(r.horizontal, r.vertical);
        target.newResolution = true;
        target.xPelsPerMeter = form.XPelsPerMeter();
        target.yPelsPerMeter = form.YPelsPerMeter();
    }
    return target;
}

std::string Describe(const FileShape& s, std::size_t cut, const Request& r) {
    return "depth " + std::to_string(s.depth) + " compression " + std::to_string(s.compression) +
           " masks " + std::to_string(s.masks) + " " + std::to_string(s.width) + "x" +
           std::to_string(s.height) + " table " + std::to_string(s.tableEntries) +
           (s.duplicates ? " (repeats)" : "") + " gap " + std::to_string(s.gap) + " cut at " +
           std::to_string(cut) + " to depth " + std::to_string(r.depth) + (r.gray ? " gray" : "") +
           (r.dpi ? " dpi " + std::to_string(r.horizontal) + "," + std::to_string(r.vertical) : "");
}

class StreamedConvertTest : public ::testing::Test {
  protected:
    // Runs both paths on `bytes` and compares what they wrote.
    void Compare(const std::vector<std::uint8_t>& bytes, const Request& request,
                 const std::string& what, const LoadOptions& options = LoadOptions{}) {
        testing::WriteBytes(input_, bytes);
        fs::remove(expected_);
        fs::remove(actual_);

        BmpImage image;
        const LoadResult reference = image.Load(input_.c_str(), options);
        if (reference.ok()) {
            image.ChangeBitDepth(request.depth);
            if (request.gray) FillGrayscalePalette(image);
            if (request.dpi) image.SetDpi(request.horizontal, request.vertical);
            ASSERT_TRUE(image.Save(expected_.c_str()).ok()) << what;
        }

        StreamedConvert stream;
        const bool opened = stream.Open(input_.c_str(), request.depth, options);
        if (!reference.ok()) {
            EXPECT_FALSE(opened) << what << ": " << reference.Message();
            return;
        }
        if (!opened) {
            // Only forms that strict rules do not read are left to the grid.
            EXPECT_EQ(options.rules, ReadRules::Extended) << what;
            ++declined_;
            return;
        }
        LoadResult streamed;
        ASSERT_TRUE(stream.Write(actual_.c_str(), TargetOf(request), streamed)) << what;
        EXPECT_EQ(streamed.missingRows, reference.missingRows) << what;
        const std::vector<std::uint8_t> want = testing::ReadBytes(expected_);
        const std::vector<std::uint8_t> got = testing::ReadBytes(actual_);
        ASSERT_EQ(got.size(), want.size()) << what;
        const auto mismatch = std::mismatch(got.begin(), got.end(), want.begin());
        EXPECT_TRUE(mismatch.first == got.end())
            << what << ": first difference at byte " << (mismatch.first - got.begin());
        ++compared_;
    }

    testing::ScratchDir scratch_;
    const std::string input_ = scratch_.File("in.bmp");
    const std::string expected_ = scratch_.File("expected.bmp");
    const std::string actual_ = scratch_.File("actual.bmp");
    int compared_ = 0;
    int declined_ = 0;
};

TEST_F(StreamedConvertTest, WritesTheBytesOfLoadConvertSaveOnGeneratedFiles) {
    FileMaker maker(20240611);
    for (int n = 0; n < 2500; ++n) {
        const FileShape shape = maker.RandomShape();
        std::vector<std::uint8_t> bytes = maker.Make(shape);
        const std::size_t cut = maker.Cut(bytes.size());
        bytes.resize(cut);
        const Request request = maker.RandomRequest();
        Compare(bytes, request, Describe(shape, cut, request));
        if (HasFatalFailure()) return;
    }
    // Most generated files load; a run that compared few would prove little.
    EXPECT_GT(compared_, 1800);
}

TEST_F(StreamedConvertTest, WritesTheBytesOfLoadConvertSaveOnRowsOfManyTilesAndThreads) {
    // Images large enough for several threads, rows longer than a tile, heights that are
    // not a multiple of the tile rows, and files cut inside a batch.
    FileMaker maker(7);
    const FileShape shapes[] = {
        {24, 0, 1201, 700, 0, false, 0, 0, true}, {32, 0, 3001, 200, 0, false, 3, 0, false},
        {8, 0, 9001, 90, 256, true, 0, 0, true},  {4, 0, 10001, 63, 16, false, 0, 0, true},
        {1, 0, 40001, 29, 2, false, 0, 0, true},  {16, 3, 1501, 500, 0, false, 2, 3, true},
        {16, 0, 90001, 5, 0, false, 0, 0, false},
    };
    const Request requests[] = {{8, false, false, 0, 0},  {4, false, true, 300, 72},
                                {1, true, false, 0, 0},   {16, false, false, 0, 0},
                                {24, false, false, 0, 0}, {32, false, false, 0, 0}};
    for (const FileShape& shape : shapes) {
        std::vector<std::uint8_t> bytes = maker.Make(shape);
        for (const Request& request : requests) {
            Compare(bytes, request, Describe(shape, bytes.size(), request));
        }
        bytes.resize(bytes.size() * 2 / 3 + 1);
        Compare(bytes, requests[maker.Pick(0, 5)], Describe(shape, bytes.size(), requests[0]));
        if (HasFatalFailure()) return;
    }
}

TEST_F(StreamedConvertTest, ExtendedRulesLeaveOnlyTheirOwnFormsToTheGrid) {
    // Under extended rules the pass takes what strict rules read the same way and declines
    // top-down rows, run-length encoded data and other forms; whatever it takes it writes as the
    // grid path does.
    FileMaker maker(99);
    LoadOptions extended;
    extended.rules = ReadRules::Extended;
    for (int n = 0; n < 300; ++n) {
        FileShape shape = maker.RandomShape();
        std::vector<std::uint8_t> bytes = maker.Make(shape);
        if (maker.Pick(0, 1)) {
            // Top-down: a negative height.
            const auto height = static_cast<std::uint32_t>(-shape.height);
            for (int k = 0; k < 4; ++k) bytes[22 + k] = static_cast<std::uint8_t>(height >> 8 * k);
        }
        if ((shape.depth == 8 || shape.depth == 4) && maker.Pick(0, 2) == 0) {
            // Run-length encoded pixel data.
            bytes[30] = shape.depth == 8 ? 1 : 2;
        }
        const Request request = maker.RandomRequest();
        Compare(bytes, request, Describe(shape, bytes.size(), request), extended);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(compared_, 100);
    EXPECT_GT(declined_, 100);
}

TEST_F(StreamedConvertTest, DeclinesAndFailuresLeaveTheTargetAsItWas) {
    FileMaker maker(3);
    const std::vector<std::uint8_t> input = maker.Make({24, 0, 300, 300, 0, false, 0, 0, false});
    testing::WriteBytes(input_, input);
    const std::vector<std::uint8_t> before = {'o', 'l', 'd'};
    const ConvertTarget target = StandardTarget(8);
    LoadResult load;

    {
        // A directory is not a target; nothing is read.
        StreamedConvert stream;
        ASSERT_TRUE(stream.Open(input_.c_str(), 8));
        EXPECT_FALSE(stream.Write(scratch_.path().string().c_str(), target, load));
        EXPECT_FALSE(stream.RowsRead());
    }
    {
        // A file Load refuses is declined at Open.
        std::vector<std::uint8_t> refused = input;
        refused[28] = 3;  // 3 bits per pixel
        testing::WriteBytes(input_, refused);
        StreamedConvert stream;
        EXPECT_FALSE(stream.Open(input_.c_str(), 8));
        EXPECT_EQ(stream.ReadError(), 0);
        testing::WriteBytes(input_, input);
    }
#if !defined(_WIN32)
    {
        // A write that fails (the file-size limit) discards the result.
        testing::WriteBytes(actual_, before);
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = 4096;
        void (*handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        StreamedConvert stream;
        bool written = true;
        if (stream.Open(input_.c_str(), 8)) written = stream.Write(actual_.c_str(), target, load);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, handler);
        EXPECT_FALSE(written);
        EXPECT_TRUE(stream.RowsRead());
        EXPECT_EQ(stream.SaveOutcome().error, SaveError::WriteFailed);
        EXPECT_EQ(testing::ReadBytes(actual_), before);
    }
#endif
    {
        // An interrupted save stops, removes what it wrote and keeps the target.
        testing::WriteBytes(actual_, before);
        RequestCancel();
        StreamedConvert stream;
        bool written = true;
        if (stream.Open(input_.c_str(), 8)) written = stream.Write(actual_.c_str(), target, load);
        ClearCancel();
        EXPECT_FALSE(written);
        EXPECT_EQ(stream.SaveOutcome().error, SaveError::Cancelled);
        EXPECT_EQ(testing::ReadBytes(actual_), before);
    }
    // Nothing was left beside the target.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"actual.bmp", "in.bmp"}));
    {
        // The input itself as the target: every row is read before it is replaced.
        BmpImage image;
        ASSERT_TRUE(image.Load(input_.c_str()).ok());
        image.ChangeBitDepth(8);
        ASSERT_TRUE(image.Save(expected_.c_str()).ok());
        StreamedConvert stream;
        ASSERT_TRUE(stream.Open(input_.c_str(), 8));
        ASSERT_TRUE(stream.Write(input_.c_str(), target, load));
        EXPECT_EQ(testing::ReadBytes(input_), testing::ReadBytes(expected_));
    }
}

TEST_F(StreamedConvertTest, RefusingShortFilesWritesNothing) {
    FileMaker maker(5);
    std::vector<std::uint8_t> bytes = maker.Make({24, 0, 30, 20, 0, false, 0, 0, false});
    bytes.resize(bytes.size() - 200);
    testing::WriteBytes(input_, bytes);
    LoadOptions options;
    options.refuseShort = true;
    StreamedConvert stream;
    ASSERT_TRUE(stream.Open(input_.c_str(), 24, options));
    LoadResult load;
    EXPECT_FALSE(stream.Write(actual_.c_str(), StandardTarget(24), load));
    EXPECT_EQ(load.error, LoadError::ShortPixelData);
    EXPECT_GT(load.missingRows, 0);
    EXPECT_FALSE(fs::exists(actual_));
}

}  // namespace
}  // namespace vizir

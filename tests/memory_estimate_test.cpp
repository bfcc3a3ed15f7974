// The batch's memory estimate sizes every form by the image the load makes of it: from the
// first bytes of a file alone, the width and height it finds are the loaded image's, and a
// file the load refuses counts as holding nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "cli/memory_estimate.h"
#include "image/bmp_image.h"
#include "tests/support/read_outcome.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::Put16;
using testing::Put32;

// The shape a batch sees of a regular file with these bytes: at most its first 256.
cli::InputShape ShapeOf(const Bytes& file) {
    cli::InputShape shape;
    shape.known = true;
    shape.startCount = std::min(file.size(), sizeof shape.start);
    std::memcpy(shape.start, file.data(), shape.startCount);
    return shape;
}

bool Loads(const Bytes& file, BmpImage& image, const LoadOptions& options) {
    return LoadBmp(std::as_bytes(std::span<const std::uint8_t>(file)), image, options).ok();
}

// A Windows info header of `size` bytes (40 and up; the fields past 40 are zero, except the
// masks where `masks` gives them).
Bytes InfoHeader(std::uint32_t size, std::int32_t width, std::int32_t height, std::uint16_t depth,
                 std::uint32_t compression, std::uint32_t coloursUsed,
                 const std::vector<std::uint32_t>& masks = {}) {
    Bytes info;
    Put32(info, size);
    Put32(info, static_cast<std::uint32_t>(width));
    Put32(info, static_cast<std::uint32_t>(height));
    Put16(info, 1);
    Put16(info, depth);
    Put32(info, compression);
    Put32(info, 0);
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, coloursUsed);
    Put32(info, 0);
    for (const std::uint32_t mask : masks) Put32(info, mask);
    info.resize(std::max<std::size_t>(info.size(), size), 0);
    return info;
}

// `count` colour-table entries of `entryBytes` each.
Bytes Table(std::uint32_t count, std::uint32_t entryBytes) {
    Bytes table;
    for (std::uint32_t i = 0; i < count; ++i) {
        table.insert(table.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(3 * i),
                                   static_cast<std::uint8_t>(255 - i)});
        if (entryBytes == 4) table.push_back(0);
    }
    return table;
}

// A file of the info header, what follows it before the pixels, and the pixels; with the
// 14-byte file header unless `bare`.
Bytes File(const Bytes& info, const Bytes& preamble, const Bytes& pixels, bool bare = false) {
    Bytes file;
    if (!bare) {
        file = {'B', 'M'};
        const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + preamble.size());
        Put32(file, static_cast<std::uint32_t>(offset + pixels.size()));
        Put32(file, 0);
        Put32(file, offset);
    }
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), preamble.begin(), preamble.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// Rows of `rowBytes` bytes (a multiple of four) holding a pattern.
Bytes Rows(std::uint32_t rowBytes, std::uint32_t rows) {
    Bytes pixels(std::size_t{rowBytes} * rows);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 5);
    return pixels;
}

struct Form {
    const char* name;
    Bytes file;
    // The image a load by extended rules makes; 0 x 0 where it refuses the file.
    std::int64_t width;
    std::int64_t height;
};

std::vector<Form> Forms() {
    std::vector<Form> forms;
    // Wider than tall and not a multiple of four, so that a field read at the wrong offset or
    // width shows.
    constexpr std::int32_t w = 61;
    constexpr std::int32_t h = 3;
    forms.push_back(
        {"8 bits", File(InfoHeader(40, w, h, 8, 0, 0), Table(256, 4), Rows(64, h)), w, h});
    forms.push_back({"8 bits, top-down",
                     File(InfoHeader(40, w, -h, 8, 0, 0), Table(256, 4), Rows(64, h)), w, h});
    forms.push_back({"8 bits, biClrUsed 16",
                     File(InfoHeader(40, w, h, 8, 0, 16), Table(16, 4), Rows(64, h)), w, h});
    forms.push_back(
        {"2 bits", File(InfoHeader(40, w, h, 2, 0, 0), Table(4, 4), Rows(16, h)), w, h});
    forms.push_back(
        {"24 bits, top-down", File(InfoHeader(40, w, -h, 24, 0, 0), {}, Rows(184, h)), w, h});
    {
        Bytes os2;
        Put32(os2, 12);
        Put16(os2, w);
        Put16(os2, h);
        Put16(os2, 1);
        Put16(os2, 8);
        forms.push_back({"OS/2 1.x header", File(os2, Table(256, 3), Rows(64, h)), w, h});
    }
    forms.push_back({"OS/2 2.x header (64 bytes)",
                     File(InfoHeader(64, w, h, 24, 0, 0), {}, Rows(184, h)), w, h});
    forms.push_back({"no file header, 8 bits",
                     File(InfoHeader(40, w, h, 8, 0, 0), Table(256, 4), Rows(64, h), true), w, h});
    forms.push_back({"no file header, 24 bits",
                     File(InfoHeader(40, w, h, 24, 0, 0), {}, Rows(184, h), true), w, h});
    {
        // Each row one run of w pixels and its end, then the end of the bitmap.
        Bytes runs;
        for (std::int32_t y = 0; y < h; ++y) runs.insert(runs.end(), {w, 7, 0, 0});
        runs.insert(runs.end(), {0, 1});
        forms.push_back({"RLE8", File(InfoHeader(40, w, h, 8, 1, 0), Table(256, 4), runs), w, h});
    }
    forms.push_back({"16 bits, bit fields 5-6-5",
                     File(InfoHeader(40, w, h, 16, 3, 0),
                          {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}, Rows(124, h)),
                     w, h});
    forms.push_back({"16 bits, bit fields 4-4-4",
                     File(InfoHeader(40, w, h, 16, 3, 0),
                          {0, 0x0F, 0, 0, 0xF0, 0, 0, 0, 0x0F, 0, 0, 0}, Rows(124, h)),
                     w, h});
    forms.push_back(
        {"32 bits, alpha bit fields (V5 header)",
         File(InfoHeader(124, w, h, 32, 3, 0, {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}),
              {}, Rows(244, h)),
         w, h});
    // biSize 14 is no form's: a file that strict rules read by its first 40 bytes loads by
    // them, the others are refused.
    forms.push_back(
        {"24 bits, biSize 14", File(InfoHeader(14, w, h, 24, 0, 0), {}, Rows(184, h)), w, h});
    forms.push_back({"8 bits, biSize 14",
                     File(InfoHeader(14, w, h, 8, 0, 0), Table(256, 4), Rows(64, h)), 0, 0});
    forms.push_back({"not a BMP file", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13}, 0, 0});
    forms.push_back({"a header cut off", {'B', 'M', 0, 1, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}, 0, 0});
    return forms;
}

TEST(MemoryEstimate, EveryFormIsSizedAsTheLoadMakesIt) {
    for (const Form& form : Forms()) {
        SCOPED_TRACE(form.name);
        const cli::InputShape shape = ShapeOf(form.file);
        for (const ReadRules rules : {ReadRules::Strict, ReadRules::Extended}) {
            for (const bool refuseShort : {false, true}) {
                SCOPED_TRACE(rules == ReadRules::Strict ? "strict" : "extended");
                SCOPED_TRACE(refuseShort ? "refusing short files" : "completing short files");
                LoadOptions options;
                options.rules = rules;
                options.refuseShort = refuseShort;
                BmpImage image;
                const bool loads = Loads(form.file, image, options);
                if (rules == ReadRules::Extended) {
                    EXPECT_EQ(loads, form.width != 0);
                }

                std::int64_t width = -1;
                std::int64_t height = -1;
                ASSERT_EQ(cli::LoadedSize(shape, options, width, height), loads);
                const std::uint64_t bytes = cli::LoadedImageBytes(shape, options);
                if (!loads) {
                    EXPECT_EQ(bytes, 0u);
                    continue;
                }
                EXPECT_EQ(width, image.Width());
                EXPECT_EQ(height, image.Height());
                if (rules == ReadRules::Extended) {
                    EXPECT_EQ(width, form.width);
                    EXPECT_EQ(height, form.height);
                }
                const std::uint64_t grid = 4 * static_cast<std::uint64_t>(width * height);
                EXPECT_GE(bytes, grid);
            }
        }
    }
}

TEST(MemoryEstimate, LimitsAndUnknownInputs) {
    // An input only its job can read counts as the most there is: it runs alone.
    const cli::InputShape unknown;
    EXPECT_EQ(cli::LoadedImageBytes(unknown, LoadOptions{}),
              std::numeric_limits<std::uint64_t>::max());
    std::int64_t width = 0;
    std::int64_t height = 0;
    EXPECT_FALSE(cli::LoadedSize(unknown, LoadOptions{}, width, height));

    // A file above --max-pixels is refused before its grid, by either rules.
    const Bytes os2 = [] {
        Bytes info;
        Put32(info, 12);
        Put16(info, 4000);
        Put16(info, 3000);
        Put16(info, 1);
        Put16(info, 24);
        return File(info, {}, {});
    }();
    const Bytes windows = File(InfoHeader(40, 4000, 3000, 24, 0, 0), {}, {});
    for (const ReadRules rules : {ReadRules::Strict, ReadRules::Extended}) {
        LoadOptions options;
        options.rules = rules;
        options.maxPixels = 4000 * 3000 - 1;
        EXPECT_EQ(cli::LoadedImageBytes(ShapeOf(windows), options), 0u);
        EXPECT_EQ(cli::LoadedImageBytes(ShapeOf(os2), options), 0u);
        options.maxPixels = 4000 * 3000;
        // The grid of a file whose rows are all missing: the load completes them.
        EXPECT_GE(cli::LoadedImageBytes(ShapeOf(windows), options), 4u * 4000 * 3000);
    }
    LoadOptions extended;
    extended.rules = ReadRules::Extended;
    ASSERT_TRUE(cli::LoadedSize(ShapeOf(os2), extended, width, height));
    EXPECT_EQ(width, 4000);
    EXPECT_EQ(height, 3000);
}

// Every file of the public suite: where the load makes an image, the estimate finds its size
// from the first bytes alone.
TEST(MemoryEstimate, SuiteFilesAreSizedAsTheLoadMakesThem) {
    const std::filesystem::path suite = testing::BmpSuiteDir();
    if (suite.empty()) GTEST_SKIP() << "the BMP test suite (../shared/bmpsuite) is not here";
    std::size_t loaded = 0;
    for (const testing::OutcomeFile& file : testing::OutcomeFiles(VIZIR_SOURCE_DIR, suite)) {
        SCOPED_TRACE(file.name);
        const Bytes bytes = testing::ReadBytes(file.path.string());
        const cli::InputShape shape = ShapeOf(bytes);
        for (const ReadRules rules : {ReadRules::Strict, ReadRules::Extended}) {
            LoadOptions options;
            options.rules = rules;
            BmpImage image;
            if (!Loads(bytes, image, options)) continue;
            ++loaded;
            std::int64_t width = 0;
            std::int64_t height = 0;
            ASSERT_TRUE(cli::LoadedSize(shape, options, width, height));
            EXPECT_EQ(width, image.Width());
            EXPECT_EQ(height, image.Height());
        }
    }
    EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace vizir

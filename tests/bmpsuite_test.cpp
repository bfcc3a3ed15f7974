// Every file of the public BMP test suite through the reader and the export: a refusal leaves
// the image as the reader promises, and the export refuses what the reader refuses and writes
// a file of the same size and depth for the rest. What each file reads to is pinned in
// tests/read_outcomes.txt (see read_outcomes_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>

#include "highlight/highlight.h"
#include "image/bmp_image.h"
#include "tests/support/read_outcome.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

TEST(BmpSuite, HighlightRefusesWhatTheReaderRefusesAndWritesTheSameSizeAndDepth) {
    const std::filesystem::path suite = testing::BmpSuiteDir();
    if (suite.empty()) GTEST_SKIP() << "the BMP test suite (../shared/bmpsuite) is not here";
    testing::ScratchDir scratch;
    const std::string out = scratch.File("out.bmp");
    for (const testing::OutcomeFile& file : testing::OutcomeFiles(VIZIR_SOURCE_DIR, suite)) {
        SCOPED_TRACE(file.name);
        const std::string path = file.path.string();
        BmpImage image;
        const LoadResult load = image.Load(path.c_str());
        if (!load.ok()) {
            // A refusal leaves a 1 x 1 image; a foreign file leaves it untouched (24 bits).
            EXPECT_EQ(image.Width(), 1);
            EXPECT_EQ(image.BitDepth(), load.error == LoadError::NotBmp ? 24 : 1);
        } else {
            EXPECT_EQ(image.HasPalette(), image.BitDepth() <= 8);
        }
        std::filesystem::remove(out);
        const HighlightResult result =
            HighlightFile(path.c_str(), out.c_str(), Rectangle{10, 5, 40, 30}, 150);
        ASSERT_EQ(result.load.error, load.error);
        EXPECT_EQ(std::filesystem::exists(out), load.ok());
        if (!load.ok()) continue;
        EXPECT_TRUE(result.save.ok()) << result.save.Message();
        BmpImage back;
        ASSERT_TRUE(back.LoadFile(out.c_str()));
        EXPECT_EQ(back.Width(), image.Width());
        EXPECT_EQ(back.Height(), image.Height());
        EXPECT_EQ(back.BitDepth(), image.BitDepth());
    }
}

}  // namespace
}  // namespace vizir

// Every file of the public BMP test suite through the reader and the export:
// the outcome of each is pinned here (refusal reason, or size, depth, rows
// missing and a digest of the decoded pixels), so any change in behaviour
// shows as a one-line difference.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "highlight/highlight.h"
#include "image/bmp_image.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

// Pins what BmpImage::Load and HighlightFile do with sample bitmaps kept in a folder outside the
// sources. The rows of kSuite drive two tests: one loads each named file and compares the image
// with the row, the other highlights it into a scratch file and reads that back. A third test
// walks the folders the other way, to find files that have no row. The BmpSuite fixture locates
// the folder first and skips the test when it is absent. Both row loops stop at the first
// unexpected load error, because their later checks depend on that outcome.
struct SuiteFile {
    // Path below the suite folder, with a forward slash. It is joined to dir_ to open the file and
    // compared as plain text in EveryFileIsInTheTable, so its spelling must match folder, slash
    // and file name exactly.
    const char* name;
    // None means the load must succeed. With another value the tests check the refusal and go on
    // to the next row, so the zeros in the remaining fields of such a row are not compared with
    // anything.
    LoadError error;
    // Missing rows do not make a load fail: b/shortfile.bmp expects None with 51 of its 64 rows
    // missing, which leaves 13 rows read from the file.
    int width, height, depth, missingRows;
    // Rows with equal digests must decode to the same pixels even when their depths differ:
    // g/rgb24.bmp and g/rgb32.bmp share one value at 24 and 32 bits.
    std::uint64_t digest;  // FNV-1a of blue, green, red, alpha, row by row from the top
};

// clang-format off
const SuiteFile kSuite[] = {
        {"b/badbitcount.bmp", LoadError::UnsupportedBitDepth, 0, 0, 0, 0, 0x0000000000000000ull},
        {"b/badbitssize.bmp", LoadError::None, 127, 64, 1, 0, 0x08e6945238d34aa3ull},
        {"b/baddens1.bmp", LoadError::None, 127, 64, 1, 0, 0x08e6945238d34aa3ull},
        {"b/baddens2.bmp", LoadError::None, 127, 64, 1, 0, 0x08e6945238d34aa3ull},
        {"b/badfilesize.bmp", LoadError::None, 127, 64, 1, 0, 0x08e6945238d34aa3ull},
        {"b/badheadersize.bmp", LoadError::None, 127, 64, 1, 0, 0xb6fe1546f799f783ull},
        {"b/badpalettesize.bmp", LoadError::None, 127, 64, 8, 0, 0xc68e1bf4e7df6fd6ull},
        {"b/badplanes.bmp", LoadError::None, 127, 64, 1, 0, 0x08e6945238d34aa3ull},
        {"b/badrle.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"b/badrle4.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"b/badrle4bis.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"b/badrle4ter.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"b/badrlebis.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"b/badrleter.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"b/badwidth.bmp", LoadError::InvalidWidth, 0, 0, 0, 0, 0x0000000000000000ull},
        {"b/pal8badindex.bmp", LoadError::None, 127, 64, 8, 0, 0xd7221368850207ccull},
        {"b/reallybig.bmp", LoadError::TooManyPixels, 0, 0, 0, 0, 0x0000000000000000ull},
        {"b/rgb16-880.bmp", LoadError::None, 127, 64, 16, 0, 0xa1b5e3269bdc1b9bull},
        {"b/rletopdown.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"b/shortfile.bmp", LoadError::None, 127, 64, 1, 51, 0x4597aca5c7ac99d3ull},
        {"g/pal1.bmp", LoadError::None, 127, 64, 1, 0, 0x08e6945238d34aa3ull},
        {"g/pal1bg.bmp", LoadError::None, 127, 64, 1, 0, 0xb8f29f7105c4db1bull},
        {"g/pal1wb.bmp", LoadError::None, 127, 64, 1, 0, 0x08e6945238d34aa3ull},
        {"g/pal4.bmp", LoadError::None, 127, 64, 4, 0, 0x6ed746d245af2013ull},
        {"g/pal4gs.bmp", LoadError::None, 127, 64, 4, 0, 0x86f1024cca6999b4ull},
        {"g/pal4rle.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"g/pal8-0.bmp", LoadError::None, 127, 64, 8, 0, 0xc68e1bf4e7df6fd6ull},
        {"g/pal8.bmp", LoadError::None, 127, 64, 8, 0, 0xc68e1bf4e7df6fd6ull},
        {"g/pal8gs.bmp", LoadError::None, 127, 64, 8, 0, 0x4d42e30947707d3dull},
        {"g/pal8nonsquare.bmp", LoadError::None, 127, 32, 8, 0, 0xc0a3cfe8431c7256ull},
        {"g/pal8os2.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"g/pal8rle.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"g/pal8topdown.bmp", LoadError::TopDown, 0, 0, 0, 0, 0x0000000000000000ull},
        {"g/pal8v4.bmp", LoadError::None, 127, 64, 8, 0, 0xd605fd2a9c907f5dull},
        {"g/pal8v5.bmp", LoadError::None, 127, 64, 8, 0, 0x0fd8a5733ed4623aull},
        {"g/pal8w124.bmp", LoadError::None, 124, 61, 8, 0, 0x002899b0f6717077ull},
        {"g/pal8w125.bmp", LoadError::None, 125, 62, 8, 0, 0x943f190d55373389ull},
        {"g/pal8w126.bmp", LoadError::None, 126, 63, 8, 0, 0xb774998638dc4c37ull},
        {"g/rgb16-565.bmp", LoadError::None, 127, 64, 16, 0, 0xf1cedd36978f2bf3ull},
        {"g/rgb16-565pal.bmp", LoadError::None, 127, 64, 16, 0, 0xf1cedd36978f2bf3ull},
        {"g/rgb16.bmp", LoadError::None, 127, 64, 16, 0, 0x2785443a7805f5d3ull},
        {"g/rgb16bfdef.bmp", LoadError::None, 127, 64, 16, 0, 0x2785443a7805f5d3ull},
        {"g/rgb24.bmp", LoadError::None, 127, 64, 24, 0, 0x9040977225e50d3dull},
        {"g/rgb24pal.bmp", LoadError::None, 127, 64, 24, 0, 0x9040977225e50d3dull},
        {"g/rgb32.bmp", LoadError::None, 127, 64, 32, 0, 0x9040977225e50d3dull},
        {"g/rgb32bf.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"g/rgb32bfdef.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/pal1huffmsb.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/pal1p1.bmp", LoadError::None, 127, 64, 1, 0, 0xd7139c913b91d583ull},
        {"q/pal2.bmp", LoadError::UnsupportedBitDepth, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/pal2color.bmp", LoadError::UnsupportedBitDepth, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/pal4rlecut.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/pal4rletrns.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/pal8offs.bmp", LoadError::None, 127, 64, 8, 0, 0xc68e1bf4e7df6fd6ull},
        {"q/pal8os2-hs.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/pal8os2-sz.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/pal8os2sp.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/pal8os2v2-16.bmp", LoadError::None, 127, 64, 8, 0, 0xfca3cd1c0c797c41ull},
        {"q/pal8os2v2-40sz.bmp", LoadError::None, 127, 64, 8, 0, 0xc68e1bf4e7df6fd6ull},
        {"q/pal8os2v2-sz.bmp", LoadError::None, 127, 64, 8, 0, 0x297abe752b57d45cull},
        {"q/pal8os2v2.bmp", LoadError::None, 127, 64, 8, 0, 0x297abe752b57d45cull},
        {"q/pal8oversizepal.bmp", LoadError::None, 127, 64, 8, 0, 0xc68e1bf4e7df6fd6ull},
        {"q/pal8rlecut.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/pal8rletrns.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgb16-231.bmp", LoadError::None, 127, 64, 16, 0, 0xaff6529cede5b533ull},
        {"q/rgb16-3103.bmp", LoadError::None, 127, 64, 16, 0, 0x688cb11c352fd6fbull},
        {"q/rgb16faketrns.bmp", LoadError::None, 127, 64, 16, 0, 0x2785443a7805f5d3ull},
        {"q/rgb24jpeg.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgb24largepal.bmp", LoadError::None, 127, 64, 24, 0, 0x9040977225e50d3dull},
        {"q/rgb24lprof.bmp", LoadError::None, 127, 64, 24, 0, 0x9040977225e50d3dull},
        {"q/rgb24png.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgb24prof.bmp", LoadError::None, 127, 64, 24, 0, 0x9040977225e50d3dull},
        {"q/rgb24prof2.bmp", LoadError::None, 127, 64, 24, 0, 0x63016604c6a25b2bull},
        {"q/rgb24rle24.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgb32-111110.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgb32-7187.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgb32-xbgr.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgb32fakealpha.bmp", LoadError::None, 127, 64, 32, 0, 0x000daaf08b1976f1ull},
        {"q/rgb32h52.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgba16-1924.bmp", LoadError::None, 127, 64, 16, 0, 0xd50420fb2669016bull},
        {"q/rgba16-4444.bmp", LoadError::None, 127, 64, 16, 0, 0x21da0f1ac4f744a3ull},
        {"q/rgba16-5551.bmp", LoadError::None, 127, 64, 16, 0, 0x2785443a7805f5d3ull},
        {"q/rgba32-1.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgba32-1010102.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgba32-2.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgba32-61754.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgba32-81284.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgba32abf.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgba32h56.bmp", LoadError::UnsupportedCompression, 0, 0, 0, 0, 0x0000000000000000ull},
        {"q/rgba64.bmp", LoadError::UnsupportedBitDepth, 0, 0, 0, 0, 0x0000000000000000ull},
        {"x/ba-bm.bmp", LoadError::NotBmp, 0, 0, 0, 0, 0x0000000000000000ull},
};
// clang-format on

std::uint64_t PixelDigest(const BmpImage& image) {
    std::uint64_t hash = 1469598103934665603ull;
    // Rows are the outer loop and the bytes go in as blue, green, red, alpha. The hash depends on
    // order, so swapping the loops or the channels would change the digests in the table. A 127 x
    // 64 image feeds in 127 * 64 * 4 = 32512 bytes.
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            // Pixels are read through ReadPixel and not from the stored rows, so the digest covers
            // decoded colours and leaves out row padding and palette order.
            const BgraPixel p = image.ReadPixel(x, y);
            for (std::uint8_t c : {p.blue, p.green, p.red, p.alpha}) {
                // FNV-1a mixes the byte in before it multiplies; the other order is a different
                // hash. The product wraps modulo 2^64, which is well defined because the type is
                // unsigned.
                hash ^= c;
                hash *= 1099511628211ull;
            }
        }
    }
    // The size is not part of the hash: the same bytes arranged as 2 x 3 or 3 x 2 pixels give one
    // digest. That is why LoadOutcomes compares width and height separately.
    return hash;
}

// Shared by the three tests. A new fixture object is built for each test, so the folder is looked
// up again each time.
class BmpSuite : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testing::BmpSuiteDir();
        // A skip inside SetUp also keeps the test body from running, so the bodies can use dir_
        // without checking it for empty.
        if (dir_.empty()) GTEST_SKIP() << "the BMP test suite (../shared/bmpsuite) is not here";
    }
    std::filesystem::path dir_;
};

// Guards against a file being added to the folders without a pinned outcome. It looks in one
// direction only: a row whose file is absent is not noticed here.
TEST_F(BmpSuite, EveryFileIsInTheTable) {
    // Holds std::string and not const char*, so that count() compares text and not pointers.
    std::set<std::string> listed;
    for (const SuiteFile& f : kSuite) listed.insert(f.name);
    for (const char* folder : {"b", "g", "q", "x"}) {
        // The iterator does not descend into subfolders, and it throws if one of the four folders
        // is absent, which fails the test. Every entry counts, whatever its extension, so a stray
        // file here needs a row too.
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / folder)) {
            // The slash is added by hand to get the spelling of the table on every platform, for
            // example "b" and "badrle.bmp" to "b/badrle.bmp".
            const std::string name = std::string(folder) + "/" + entry.path().filename().string();
            // EXPECT and not ASSERT, so one run names all the files without a row.
            EXPECT_TRUE(listed.count(name)) << name << " has no row in the table";
        }
    }
}

TEST_F(BmpSuite, LoadOutcomes) {
    for (const SuiteFile& f : kSuite) {
        // Adds the file name to each failure in this pass; without it a differing digest would not
        // say which row it belongs to.
        SCOPED_TRACE(f.name);
        const std::string path = (dir_ / f.name).string();
        // A new image for each row. The refusal checks below rely on it: after a foreign file they
        // expect the depth of an image nothing was loaded into, and a reused one would still carry
        // the previous file.
        BmpImage image;
        const LoadResult result = image.Load(path.c_str());
        // Fatal, since a wrong outcome makes the comparisons below meaningless. It ends the whole
        // test, so later rows are not looked at in that run.
        ASSERT_EQ(result.error, f.error) << result.Message();
        if (!result.ok()) {
            // A refusal leaves a 1 x 1 image; a foreign file leaves it untouched (24 bits).
            EXPECT_EQ(image.Width(), 1);
            // Of the refused rows only x/ba-bm.bmp expects NotBmp and so 24 bits; b/badwidth.bmp,
            // refused with InvalidWidth, expects 1.
            EXPECT_EQ(image.BitDepth(), f.error == LoadError::NotBmp ? 24 : 1);
            continue;
        }
        // From here on the checks are not fatal, so a change in one file shows all the fields it
        // touches at once.
        EXPECT_EQ(image.Width(), f.width);
        EXPECT_EQ(image.Height(), f.height);
        EXPECT_EQ(image.BitDepth(), f.depth);
        EXPECT_EQ(result.missingRows, f.missingRows);
        EXPECT_EQ(PixelDigest(image), f.digest);
        // Derived from the depth and not stored in the table: 1, 4 and 8 bits must have a palette,
        // while 16, 24 and 32 must report none.
        EXPECT_EQ(image.HasPalette(), f.depth <= 8);
    }
}

// Checks the file-to-file path against the same table, so HighlightFile has to refuse the same
// files for the same reasons as BmpImage::Load. Only size and depth of the result are compared
// here, not its pixels.
TEST_F(BmpSuite, HighlightWritesAFileThatReadsBackAtTheSameSizeAndDepth) {
    testing::ScratchDir scratch;
    // One output path serves all rows, which is why it has to be cleared at the start of each
    // pass.
    const std::string out = scratch.File("out.bmp");
    for (const SuiteFile& f : kSuite) {
        SCOPED_TRACE(f.name);
        // Without this, the output of an earlier row would still be there and a refused input
        // would seem to have written a file. Removing a file that does not exist is not an error,
        // so the first pass needs no special case.
        std::filesystem::remove(out);
        const std::string path = (dir_ / f.name).string();
        const HighlightResult result =
            HighlightFile(path.c_str(), out.c_str(), Rectangle{10, 5, 40, 30}, 150);
        // The result carries the load and the save separately; the load part is settled first
        // because the rest depends on it.
        ASSERT_EQ(result.load.error, f.error);
        // Holds in both directions: a good input must leave an output, and a refused one must
        // leave none, not even an empty file.
        EXPECT_EQ(std::filesystem::exists(out), result.load.ok());
        if (!result.load.ok()) continue;
        EXPECT_TRUE(result.save.ok()) << result.save.Message();
        BmpImage back;
        // Fatal, because the size and depth of an image that failed to load would say nothing
        // about the output.
        ASSERT_TRUE(back.LoadFile(out.c_str()));
        EXPECT_EQ(back.Width(), f.width);
        // For b/shortfile.bmp this expects the full 64 rows, so rows missing from the input must
        // still be present in the output.
        EXPECT_EQ(back.Height(), f.height);
        EXPECT_EQ(back.BitDepth(), f.depth);
    }
}

}  // namespace
}  // namespace vizir

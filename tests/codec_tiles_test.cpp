// Loading and saving in blocks, tiles and threads against plain per-pixel
// reference coders (the support library's decoder, an encoder written here), on
// many generated images: every depth with
// rows, odd widths from 1 pixel up, files cut at many points (inside a row,
// at a row's end, inside a later tile), images large enough to be split over
// several threads, and palettes whose nearest colours tie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "image/bmp_image.h"
#include "tests/support/nearest_colour.h"
#include "tests/support/reference_decoder.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::ScratchDir;

// Rounds the row's bits up to a multiple of 32 and gives the result in bytes. Width 9 at 4 bits is
// 36 bits, so (36 + 31) / 32 = 2 units, or 8 bytes. The product is taken in 64 bits so that it
// can't overflow first.
std::int32_t StoredRowBytes(std::int32_t width, std::int32_t depth) {
    const std::int64_t bits = std::int64_t{width} * depth;
    return static_cast<std::int32_t>((bits + 31) / 32 * 4);
}

// Gives 2, 16 or 256 entries for the indexed depths. At 24 and 32 bits it gives 0, so the palette
// loops in the tests run no rounds and the pixel data start right after the headers.
std::int32_t PaletteEntries(std::int32_t depth) {
    return depth <= 8 ? 1 << depth : 0;
}

// The pixel data Save writes for the image: rows bottom first, indices
// packed from the most significant bit, every unused bit and fill byte 0.
Bytes ReferencePixelData(const BmpImage& image) {
    const std::int32_t width = image.Width();
    const std::int32_t depth = image.BitDepth();
    // Kept as std::size_t so that the buffer size and the row offsets below are computed in that
    // type, not in 32 bits.
    const std::size_t rowBytes = StoredRowBytes(width, depth);
    Bytes data(rowBytes * image.Height(), 0);
    // Two counters run against each other: y goes down from the image's last row while stored goes
    // up from 0, which puts the bottom row first in the data.
    for (std::int32_t y = image.Height() - 1, stored = 0; y >= 0; --y, ++stored) {
        std::uint8_t* row = data.data() + stored * rowBytes;
        for (std::int32_t x = 0; x < width; ++x) {
            const BgraPixel p = image.ReadPixel(x, y);
            if (depth <= 8) {
                // The search sees just the entries this depth has, so the index always fits in
                // depth bits and can't spill into the neighbouring pixel when it is shifted into
                // place.
                const unsigned index = testing::LinearNearest(
                    {image.Palette(), static_cast<std::size_t>(PaletteEntries(depth))}, p);
                const std::int32_t bit = x * depth;
                // The shift puts the leftmost pixel in the highest bits. At depth 4, x = 2 starts
                // at bit 8, so it goes to byte 1 shifted by 4, and x = 3 goes to the same byte
                // shifted by 0. The OR keeps pixels already packed there and relies on the buffer
                // starting as zeros.
                row[bit / 8] =
                    static_cast<std::uint8_t>(row[bit / 8] | (index << (8 - depth - bit % 8)));
            } else if (depth == 24) {
                row[3 * x] = p.blue;
                row[3 * x + 1] = p.green;
                row[3 * x + 2] = p.red;
            } else {
                row[4 * x] = p.blue;
                row[4 * x + 1] = p.green;
                row[4 * x + 2] = p.red;
                row[4 * x + 3] = p.alpha;
            }
        }
    }
    return data;
}

struct Shape {
    std::int32_t width;
    std::int32_t height;
    std::int32_t depth;
};

// Small shapes of every kind, and shapes of several tiles that are loaded
// and saved on more than one thread where the machine has the cores.
std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    // Gives 5 x 14 x 6 = 420 small shapes. Many widths sit on both sides of a byte or row padding
    // edge: at 1 bit, width 31 takes a 4-byte row and width 33 an 8-byte one.
    for (std::int32_t depth : {1, 4, 8, 24, 32}) {
        for (std::int32_t width : {1, 2, 3, 7, 8, 9, 15, 17, 31, 33, 63, 64, 65, 130}) {
            for (std::int32_t height : {1, 2, 15, 16, 17, 40})
                shapes.push_back({width, height, depth});
        }
    }
    // One large shape for each depth. The load tests tell these from the small ones by a height of
    // about 900 or more (the lowest here is 997, the highest small one 40), so a new large shape
    // has to keep to that.
    shapes.push_back({2101, 4003, 1});
    shapes.push_back({1103, 2005, 4});
    shapes.push_back({1031, 2107, 8});
    shapes.push_back({1501, 1103, 24});
    shapes.push_back({1201, 997, 32});
    return shapes;
}

// Stored rows of random bytes, with smooth runs so that neighbouring pixels
// often share a colour or an index.
Bytes RandomRows(const Shape& s, std::mt19937& rng) {
    // Covers the full stored rows, so padding bytes and unused bits are random too, and a loader
    // that let them reach a pixel would differ from the reference.
    Bytes rows(static_cast<std::size_t>(StoredRowBytes(s.width, s.depth)) * s.height);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> run(0, 3);
    std::uint8_t last = 0;
    for (std::uint8_t& b : rows) {
        // A new byte is drawn in three cases out of four; otherwise the previous one is repeated.
        if (run(rng) != 0) last = static_cast<std::uint8_t>(byte(rng));
        b = last;
    }
    return rows;
}

class CodecTiles : public ::testing::Test {
  protected:
    ScratchDir dir_;
};

TEST_F(CodecTiles, LoadMatchesThePlainDecoderOnWholeAndCutFiles) {
    // A fixed seed makes a failing image come up again on the next run with the same library.
    std::mt19937 rng(515);
    int files = 0;
    for (const Shape& s : Shapes()) {
        testing::BmpFixture fixture;
        fixture.width = s.width;
        fixture.height = s.height;
        fixture.bitCount = static_cast<std::uint16_t>(s.depth);
        std::vector<BgraPixel> palette(PaletteEntries(s.depth));
        for (BgraPixel& e : palette) {
            e = BgraPixel{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                          static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
            for (int k = 0; k < 4; ++k) fixture.colourTable.push_back((&e.blue)[k]);
        }
        fixture.pixels = RandomRows(s, rng);
        const Bytes whole = testing::MakeBmp(fixture);
        // Start of the pixel data, from which the cuts below are measured: 54 + 4 * 256 = 1078 for
        // an 8-bit file, 54 for a 24-bit one.
        const std::size_t offset = 54 + 4 * palette.size();
        const std::size_t rowBytes = StoredRowBytes(s.width, s.depth);

        // The whole file, and cuts: no pixel data, inside the first row, at
        // a row's end, inside a late row, one byte short.
        std::vector<std::size_t> lengths = {whole.size(), offset, offset + rowBytes / 2,
                                            offset + rowBytes, whole.size() - 1};
        // Replaces the list, so it has to come before the two late cuts are added. A large image
        // is then loaded four times instead of seven.
        if (s.height > 900) lengths = {whole.size(), whole.size() - 1};
        // With one or two rows these cuts would mostly repeat the ones above. For height 40 the
        // first keeps 26 whole rows and a third of the next, and the second drops exactly the last
        // stored row.
        if (s.height > 2) {
            lengths.push_back(offset + rowBytes * (s.height * 2 / 3) + rowBytes / 3);
            lengths.push_back(offset + rowBytes * (s.height - 1));
        }
        for (std::size_t length : lengths) {
            if (length > whole.size()) continue;
            const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            const std::string path = dir_.File("in.bmp");
            testing::WriteBytes(path, file);
            BmpImage image;
            const LoadResult result = image.Load(path.c_str());
            // A cut file must still load successfully; the loss is reported through missingRows.
            // The test stops here on failure, since the pixel reads below need an image of the
            // right size.
            ASSERT_TRUE(result.ok()) << s.width << "x" << s.height << "@" << s.depth;
            ASSERT_EQ(image.Width(), s.width);
            ASSERT_EQ(image.Height(), s.height);
            const testing::ReferenceImage want =
                testing::ReferenceLoad(file.data(), file.size(), DefaultMaxPixels);
            ASSERT_EQ(want.error, LoadError::None);
            std::int32_t wholeRows = 0;
            // Counts the rows that lie completely inside the file. A row that is cut partway
            // counts as missing: 26 whole rows and a piece of another, out of 40, must give
            // missingRows = 14. Its pixels are still compared with the reference below.
            for (std::int32_t stored = 0; stored < s.height; ++stored) {
                if (offset + (stored + 1) * rowBytes <= file.size()) ++wholeRows;
            }
            EXPECT_EQ(result.missingRows, s.height - wholeRows);
            // Stops after three wrong pixels per file, so that one broken image doesn't flood the
            // log.
            int wrong = 0;
            for (std::int32_t y = 0; y < s.height && wrong < 3; ++y) {
                for (std::int32_t x = 0; x < s.width && wrong < 3; ++x) {
                    const BgraPixel got = image.ReadPixel(x, y);
                    const BgraPixel expected = want.At(x, y);
                    if (!(got == expected)) {
                        ++wrong;
                        ADD_FAILURE()
                            << s.width << "x" << s.height << "@" << s.depth << " cut at " << length
                            << " of " << whole.size() << ": pixel (" << x << ", " << y << ")";
                    }
                }
            }
            ++files;
        }
    }
    // Guards against a change that leaves the loops with little to do. With no cut skipped, the
    // count is 70 x 38 for the small shapes plus 5 x 4 for the large ones, 2680 in all.
    EXPECT_GT(files, 400);
}

// A load from memory, and from a stream that holds other bytes before and
// after the file, reads the same pixels as a load from the file's path
// (checked against the plain decoder above), whole or cut, and leaves the
// stream right after the pixel data, or at its end for a cut file.
TEST_F(CodecTiles, MemoryAndMidStreamLoadsMatchThePathLoad) {
    std::mt19937 rng(717);
    const Bytes before(37, 0xA5);  // 37 bytes
    const Bytes after = {'T', 'A', 'I', 'L'};
    for (const Shape& s : Shapes()) {
        if (s.width % 2 == 0 && s.height < 900) continue;  // fewer small shapes
        testing::BmpFixture fixture;
        fixture.width = s.width;
        fixture.height = s.height;
        fixture.bitCount = static_cast<std::uint16_t>(s.depth);
        for (std::int32_t i = 0; i < 4 * PaletteEntries(s.depth); ++i)
            fixture.colourTable.push_back(static_cast<std::uint8_t>(rng()));
        fixture.pixels = RandomRows(s, rng);
        const Bytes whole = testing::MakeBmp(fixture);
        const std::size_t rowBytes = StoredRowBytes(s.width, s.depth);
        // The second length drops half a row and one more byte, so the cut falls inside the last
        // stored row. With 4-byte rows, 3 bytes go and 1 stays.
        const std::size_t lengths[] = {whole.size(), whole.size() - rowBytes / 2 - 1};
        for (const std::size_t length : lengths) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + "@" +
                         std::to_string(s.depth) + " length " + std::to_string(length));
            const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            const std::string path = dir_.File("in.bmp");
            testing::WriteBytes(path, file);
            BmpImage byPath;
            const LoadResult want = byPath.Load(path.c_str());
            ASSERT_TRUE(want.ok());

            BmpImage inMemory;
            // The span only views the bytes of file, which stays alive until the end of this
            // round.
            const LoadResult memory = LoadBmp(std::as_bytes(std::span(file)), inMemory);
            ASSERT_TRUE(memory.ok());
            EXPECT_EQ(memory.missingRows, want.missingRows);

            const bool cut = length < whole.size();
            // Only a whole file gets bytes after it. Behind a cut file they would stand where the
            // missing pixel data belong and be read as pixels. The 37 and the 4 below must match
            // the sizes of before and after.
            Bytes framed(before.size() + file.size() + (cut ? 0 : after.size()));
            std::copy(before.begin(), before.end(), framed.begin());
            std::copy(file.begin(), file.end(), framed.begin() + 37);
            if (!cut) std::copy(after.begin(), after.end(), framed.end() - 4);
            const std::string framedPath = dir_.File("framed.bin");
            testing::WriteBytes(framedPath, framed);
            std::FILE* stream = std::fopen(framedPath.c_str(), "rb");
            ASSERT_NE(stream, nullptr);
            // The file begins at the stream's current position, not at 0, so a loader that took
            // its offsets from the start of the stream would read the wrong bytes.
            ASSERT_EQ(std::fseek(stream, static_cast<long>(before.size()), SEEK_SET), 0);
            BmpImage fromStream;
            const LoadResult streamed = fromStream.Load(stream);
            char tail[5] = {};
            // Reads on from where Load stopped. Stopping too early or too late would give
            // something other than the four marker bytes, and after a cut file there is nothing
            // left to read.
            const std::size_t tailBytes = std::fread(tail, 1, 4, stream);
            // Closed before the next checks, since a failed ASSERT leaves the test at once.
            std::fclose(stream);
            ASSERT_TRUE(streamed.ok());
            EXPECT_EQ(streamed.missingRows, want.missingRows);
            EXPECT_EQ(std::string(tail, tailBytes), cut ? "" : "TAIL");

            for (const BmpImage* other : {&inMemory, &fromStream}) {
                ASSERT_EQ(other->Width(), s.width);
                ASSERT_EQ(other->Height(), s.height);
                int wrong = 0;
                for (std::int32_t x = 0; x < s.width && wrong < 3; ++x) {
                    for (std::int32_t y = 0; y < s.height && wrong < 3; ++y) {
                        if (!(other->ReadPixel(x, y) == byPath.ReadPixel(x, y))) {
                            ++wrong;
                            ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                        }
                    }
                }
            }
        }
    }
}

// Palettes for the indexed saves: the standard one, random entries, and
// entries repeated or on the edges of the matcher's cells, where the lowest
// index must win a tie.
std::vector<BgraPixel> SavePalette(std::int32_t depth, int kind, std::mt19937& rng) {
    // Three random values are drawn for every entry whatever the kind, so the kind doesn't change
    // how far the generator has moved on for the pixels that follow.
    std::vector<BgraPixel> palette(PaletteEntries(depth));
    BmpImage standard;
    standard.ChangeBitDepth(depth);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const auto r = static_cast<std::uint8_t>(rng());
        const auto g = static_cast<std::uint8_t>(rng());
        const auto b = static_cast<std::uint8_t>(rng());
        switch (kind) {
            case 0:
                palette[i] = standard.Palette()[i];
                break;
            case 1:
                palette[i] = BgraPixel{b, g, r, 0};
                break;
            case 2:
                // Entries 2, 5, 8 and so on copy the one before them, so a pixel nearest to entry
                // 4 is just as near to entry 5 and must be saved as 4. The index i - 1 is valid
                // because i is at least 2 here.
                palette[i] = i % 3 == 2 ? palette[i - 1] : BgraPixel{b, g, r, 7};
                break;
            default:
                // Blue is moved to the low end of a step of 8, green to the high end of one, and
                // red to a multiple of 16. A random 0x5D becomes 0x58 in blue, 0x5F in green and
                // 0x50 in red.
                palette[i] = BgraPixel{static_cast<std::uint8_t>(b & 0xF8),
                                       static_cast<std::uint8_t>((g & 0xF8) | 7),
                                       static_cast<std::uint8_t>(r & 0xF0), 0};
                break;
        }
    }
    return palette;
}

TEST_F(CodecTiles, SaveMatchesThePlainEncoderAtEveryDepth) {
    std::mt19937 rng(616);
    int saves = 0;
    const std::vector<Shape> shapes = Shapes();
    for (std::size_t n = 0; n < shapes.size(); ++n) {
        const Shape& s = shapes[n];
        BmpImage image;
        ASSERT_TRUE(image.Resize(s.width, s.height));
        ASSERT_TRUE(image.ChangeBitDepth(s.depth));
        // The kinds take turns over the list of shapes, so the large 1, 4 and 8 bit images get
        // kinds 0, 1 and 2. At 24 and 32 bits there is no palette and the kind shows up only in
        // the failure message.
        const int kind = static_cast<int>(n % 4);
        if (s.depth <= 8) {
            const std::vector<BgraPixel> palette = SavePalette(s.depth, kind, rng);
            for (std::size_t i = 0; i < palette.size(); ++i) {
                // Set after the depth is chosen, since the depth decides how many entries there
                // are.
                image.SetPaletteEntry(static_cast<std::int32_t>(i), palette[i]);
            }
        }
        // Pixels near palette entries, exact entries and anything at all.
        std::uniform_int_distribution<int> pick(0, 9);
        for (std::int32_t x = 0; x < s.width; ++x) {
            for (std::int32_t y = 0; y < s.height; ++y) {
                BgraPixel p{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                            static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
                // For indexed depths, 0 to 2 pick a palette entry, 3 to 5 copy a neighbour and 6
                // to 9 keep the random colour. Without a palette, 0 to 5 all copy. The depth test
                // also keeps the remainder below from dividing by 0.
                const int k = pick(rng);
                if (s.depth <= 8 && k < 3) {
                    p = image.PaletteEntry(
                        static_cast<std::int32_t>(rng() % PaletteEntries(s.depth)));
                    // Changes red by one step, which gives a colour right beside an entry, not
                    // equal to it.
                    if (k == 1) p.red = static_cast<std::uint8_t>(p.red ^ 1);
                } else if (k < 6 && (x > 0 || y > 0)) {
                    // The pixel above has already been written, because y runs upwards in the
                    // inner loop. In row 0 the pixel reads itself and so keeps the value it had
                    // before this loop.
                    p = image.ReadPixel(x, y - 1 < 0 ? 0 : y - 1);
                }
                image.WritePixel(x, y, p);
            }
        }
        const std::string path = dir_.File("out.bmp");
        ASSERT_TRUE(image.Save(path.c_str()).ok());
        const Bytes file = testing::ReadBytes(path);
        const std::size_t offset = 54 + 4 * PaletteEntries(s.depth);
        const Bytes want = ReferencePixelData(image);
        // Has to stop the test on a wrong size: the palette and pixel comparisons below read the
        // file's bytes without checking its length.
        ASSERT_EQ(file.size(), offset + want.size())
            << s.width << "x" << s.height << "@" << s.depth;
        for (std::int32_t i = 0; i < PaletteEntries(s.depth); ++i) {
            const BgraPixel e = image.PaletteEntry(i);
            // Compares all four bytes of the entry, so the fourth one must reach the file as the
            // image holds it, not just the three colours.
            ASSERT_EQ(std::memcmp(file.data() + 54 + 4 * i, &e, 4), 0) << "palette entry " << i;
        }
        const auto mismatch = std::mismatch(want.begin(), want.end(), file.begin() + offset);
        // The position counts from the start of the pixel data; divided by StoredRowBytes it gives
        // the stored row, counted from the bottom of the image.
        EXPECT_TRUE(mismatch.first == want.end())
            << s.width << "x" << s.height << "@" << s.depth << " palette kind " << kind
            << ": first different byte at " << (mismatch.first - want.begin()) << " of "
            << want.size();
        ++saves;
    }
    EXPECT_EQ(saves, static_cast<int>(shapes.size()));
}

}  // namespace
}  // namespace vizir

namespace vizir {
namespace {

TEST(GridTiles, ResizeWhitensEveryPixelOfSmallAndLargeGrids) {
    // The first element names the pair type, which the bare braces after it then take.
    for (const auto& [width, height] : {std::pair{1, 1}, {3, 5}, {1501, 1103}, {4099, 1031}}) {
        BmpImage image;
        ASSERT_TRUE(image.Resize(width, height));
        for (std::int32_t x = 0; x < width; ++x) {
            // Overwrites each column with a colour that isn't white. The second Resize asks for
            // the size the image already has, so this catches a version that returns early when
            // nothing changes or clears only part of the grid.
            std::fill(image.Column(x), image.Column(x) + height, BgraPixel{1, 2, 3, 4});
        }
        ASSERT_TRUE(image.Resize(width, height));
        std::int64_t white = 0;
        for (std::int32_t x = 0; x < width; ++x) {
            // Counting gives one failure per size instead of one per pixel; the difference from
            // width * height is the number of pixels left unwhitened.
            white += std::count(image.Column(x), image.Column(x) + height, White);
        }
        EXPECT_EQ(white, std::int64_t{width} * height) << width << "x" << height;
    }
}

}  // namespace
}  // namespace vizir

// Pixel and block copies: clamped single pixels, key colours compared without
// alpha, block bounds cut at every edge, and copies within one image.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/utility_images.h"
#include "utilities/pixel_copy.h"

namespace vizir {
namespace {

using testing::Bgra;
using testing::SameImage;

// Single-row images of letters make the examples easy to read: 'A' is
// blue 'A', and so on; alpha carries the letter too.
BgraPixel Letter(char c) {
    return Bgra(c, 0, 0, c);
}

// Gives the image one row with a pixel for each letter: "ZZZ" makes a 3 x 1 image.
void MakeRow(BmpImage& image, const std::string& letters) {
    image.Resize(static_cast<std::int32_t>(letters.size()), 1);
    for (std::size_t x = 0; x < letters.size(); ++x)
        image.WritePixel(static_cast<std::int32_t>(x), 0, Letter(letters[x]));
}

// Reads back the blue channel alone, so a change in green, red or alpha does not show in the
// string.
std::string RowOf(const BmpImage& image) {
    std::string letters;
    for (std::int32_t x = 0; x < image.Width(); ++x)
        letters += static_cast<char>(image.ReadPixel(x, 0).blue);
    return letters;
}

TEST(CopyPixel, ClampsBothPositionsIntoTheirImages) {
    BmpImage source;
    testing::MakePositionImage(source, 10, 10, 1);
    BmpImage destination;
    testing::MakePositionImage(destination, 20, 20, 2);
    BmpImage expected(destination);
    // In the 10 x 10 source (-5, 100) is cut to (0, 9), and in the 20 x 20 destination (1000, -1)
    // is cut to (19, 0). That one pixel is the only difference allowed.
    CopyPixel(source, -5, 100, destination, 1000, -1);
    expected.PixelRef(19, 0) = source.ReadPixel(0, 9);
    // With the resolution taken from the destination, a difference in it cannot decide the
    // comparison.
    expected.SetPelsPerMeter(destination.XPelsPerMeter(), destination.YPelsPerMeter());
    EXPECT_TRUE(SameImage(destination, expected));
}

TEST(CopyPixelExcept, ComparesRedGreenAndBlueButNotAlpha) {
    const BgraPixel pixel = Bgra(10, 20, 30, 40);
    struct Case {
        BgraPixel key;
        bool copied;
    };
    const Case cases[] = {
        {Bgra(10, 20, 30, 40), false},
        {Bgra(10, 20, 30, 41), false},  // alpha alone does not count
        {Bgra(10, 20, 30, 0), false},
        {Bgra(11, 20, 30, 40), true},  // blue differs: copied, alpha included
        {Bgra(10, 21, 30, 40), true},
        {Bgra(10, 20, 29, 40), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Describe(c.key));
        BmpImage source;
        source.Resize(2, 2);
        source.WritePixel(1, 1, pixel);
        BmpImage destination;
        destination.Resize(3, 3);
        CopyPixelExcept(source, 1, 1, destination, 2, 0, c.key);
        EXPECT_EQ(destination.ReadPixel(2, 0), c.copied ? pixel : White);
        // Clamped like CopyPixel.
        BmpImage clamped;
        clamped.Resize(3, 3);
        // Source position (9, 9) is cut to (1, 1), where the pixel was written, and destination
        // (-1, 7) to (0, 2). The key must be compared with the pixel at the cut position.
        CopyPixelExcept(source, 9, 9, clamped, -1, 7, c.key);
        EXPECT_EQ(clamped.ReadPixel(0, 2), c.copied ? pixel : White);
    }
}

// The block copy written out as a plain loop over the uncut bounds in 32-bit
// arithmetic, one CopyPixel per pixel, for bounds that cannot overflow.
void ReferenceBlock(BmpImage& source, std::int32_t left, std::int32_t right, std::int32_t bottom,
                    std::int32_t top, BmpImage& destination, std::int32_t dx0, std::int32_t dy0,
                    const BgraPixel* key) {
    // Rows may be given in either order, columns may not: with left beyond right the inner loop
    // does not run and nothing is copied.
    if (bottom < top) std::swap(bottom, top);
    if (right >= source.Width()) right = source.Width() - 1;
    // The destination position is not moved along with the cut. With left -3 and dx0 2, source
    // column 0 lands in column 2, not in column 5.
    if (left < 0) left = 0;
    if (bottom >= source.Height()) bottom = source.Height() - 1;
    if (top < 0) top = 0;
    // right - left + dx0 is the last destination column. With columns 0 to 5 at dx0 5 and a width
    // of 8 it is 10, so right becomes 0 - 5 + 8 - 1 = 2 and the last pixel lands in column 7.
    if (right - left + dx0 >= destination.Width()) right = left - dx0 + destination.Width() - 1;
    if (bottom - top + dy0 >= destination.Height()) bottom = top - dy0 + destination.Height() - 1;
    // Rows run from the top and columns from the left, one pixel at a time. When source and
    // destination are one image this order decides the result, because later reads see earlier
    // writes.
    for (std::int32_t y = top; y <= bottom; ++y) {
        for (std::int32_t x = left; x <= right; ++x) {
            const std::int32_t dx = dx0 + (x - left);
            const std::int32_t dy = dy0 + (y - top);
            // CopyPixel would pull a negative position to the edge and overwrite column or row 0,
            // so these pixels are skipped first. At dx0 -2, source columns 0 and 1 are dropped and
            // column 2 lands in column 0.
            if (dx < 0 || dy < 0) continue;
            if (key != nullptr) {
                CopyPixelExcept(source, x, y, destination, dx, dy, *key);
            } else {
                CopyPixel(source, x, y, destination, dx, dy);
            }
        }
    }
}

// The first six numbers are the arguments of CopyBlock in its own order; the last six are the
// outcome worked out by hand. In the last case columns -9 to 99 are cut to 0 to 5 and rows to 0 to
// 4. At destination (-1, -1) the first column and row fall outside, which leaves columns 1 to 5
// and rows 1 to 4, starting at (0, 0).
struct BlockCase {
    const char* what;
    std::int32_t left, right, bottom, top, destinationX, destinationY;
    // Source rectangle that must land, inclusive, and where its first pixel goes;
    // an empty rectangle (firstX > lastX) means nothing is copied.
    std::int32_t firstX, lastX, firstY, lastY, toX, toY;
};

// Source 6 x 5, destination 8 x 7.
const BlockCase kBlockCases[] = {
    {"inside", 1, 3, 3, 1, 2, 2, 1, 3, 1, 3, 2, 2},
    {"rows in either order", 0, 2, 2, 4, 0, 0, 0, 2, 2, 4, 0, 0},
    {"rows in the usual order", 0, 2, 4, 2, 0, 0, 0, 2, 2, 4, 0, 0},
    {"left beyond right copies nothing", 3, 1, 0, 4, 0, 0, 1, 0, 0, 0, 0, 0},
    {"past the source's left edge", -3, 4, 0, 0, 2, 1, 0, 4, 0, 0, 2, 1},
    {"past the source's top edge", 0, 0, 2, -4, 3, 3, 0, 0, 0, 2, 3, 3},
    {"past the source's right and bottom", 4, 100, 100, 3, 0, 0, 4, 5, 3, 4, 0, 0},
    {"past the destination's right", 0, 5, 0, 0, 5, 0, 0, 2, 0, 0, 5, 0},
    {"past the destination's bottom", 0, 0, 4, 0, 0, 4, 0, 0, 0, 2, 0, 4},
    {"destination x at its width", 0, 5, 4, 0, 8, 0, 1, 0, 0, 0, 0, 0},
    {"destination y beyond its height", 0, 5, 4, 0, 0, 9, 1, 0, 0, 0, 0, 0},
    {"negative destination x", 0, 5, 1, 0, -2, 0, 2, 5, 0, 1, 0, 0},
    {"negative destination y", 1, 1, 4, 0, 3, -3, 1, 1, 3, 4, 3, 0},
    {"wholly left of the destination", 0, 1, 0, 0, -5, 0, 1, 0, 0, 0, 0, 0},
    {"wholly above the destination", 0, 1, 4, 0, 0, -6, 1, 0, 0, 0, 0, 0},
    {"last column and row only", 5, 5, 4, 4, 7, 6, 5, 5, 4, 4, 7, 6},
    {"whole source, cut on both sides", -9, 99, 99, -9, -1, -1, 1, 5, 1, 4, 0, 0},
};

TEST(CopyBlock, CutsTheBoundsAtEveryEdge) {
    for (const BlockCase& c : kBlockCases) {
        SCOPED_TRACE(c.what);
        BmpImage source;
        testing::MakePositionImage(source, 6, 5, 1);
        BmpImage destination;
        testing::MakePositionImage(destination, 8, 7, 2);
        BmpImage expected;
        testing::MakePositionImage(expected, 8, 7, 2);
        // The expected image starts out equal to the destination and receives the listed rectangle
        // pixel by pixel. For an empty rectangle the inner loop does not run, so the destination
        // must come out unchanged.
        for (std::int32_t y = c.firstY; y <= c.lastY; ++y) {
            for (std::int32_t x = c.firstX; x <= c.lastX; ++x)
                expected.PixelRef(c.toX + x - c.firstX, c.toY + y - c.firstY) =
                    source.ReadPixel(x, y);
        }
        CopyBlock(source, c.left, c.right, c.bottom, c.top, destination, c.destinationX,
                  c.destinationY);
        EXPECT_TRUE(SameImage(destination, expected));

        // The same cuts with a key no pixel has.
        BmpImage keyed;
        testing::MakePositionImage(keyed, 8, 7, 2);
        CopyBlockExcept(source, c.left, c.right, c.bottom, c.top, keyed, c.destinationX,
                        c.destinationY, Bgra(0, 0, 200, 0));
        EXPECT_TRUE(SameImage(keyed, expected));
    }
}

TEST(CopyBlock, NegativeDestinationOnLetterRows) {
    struct Case {
        std::int32_t left, right, destinationX;
        const char* result;
    };
    // In the first case A and B would land at -2 and -1 and are dropped, C and D land at 0 and 1,
    // and the last Z stays. In the fifth, C is dropped at -1 and D lands at 0.
    const Case cases[] = {
        {0, 3, -2, "CDZ"}, {0, 1, -5, "ZZZ"}, {0, 3, 0, "ABC"},
        {0, 3, 1, "ZAB"},  {2, 3, -1, "DZZ"}, {0, 3, 3, "ZZZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << ".." << c.right << " to " << c.destinationX);
        BmpImage source;
        MakeRow(source, "ABCD");
        BmpImage destination;
        MakeRow(destination, "ZZZ");
        CopyBlock(source, c.left, c.right, 0, 0, destination, c.destinationX, 0);
        EXPECT_EQ(RowOf(destination), c.result);
    }
}

TEST(CopyBlock, WithinOneImageReadsEachPixelWhenItIsCopied) {
    struct Case {
        const char* row;
        std::int32_t left, right, destinationX;
        const char* result;
    };
    // Copying through a buffer, or backwards as memmove may, would fail here. In the first row A
    // goes over B, giving AAC, and pixel 1, now A, goes to pixel 2. In the third, A and B give
    // ABABE, and then pixel 2, by now A, is copied to pixel 4.
    const Case cases[] = {
        {"ABC", 0, 1, 1, "AAA"},      // each copy feeds the next
        {"ABC", 1, 2, 0, "BCC"},      // moving left reads ahead of the writes
        {"ABCDE", 0, 2, 2, "ABABA"},  // reads pixel 2 after it was written
        {"ABCDE", 0, 4, 0, "ABCDE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        BmpImage image;
        MakeRow(image, c.row);
        CopyBlock(image, c.left, c.right, 0, 0, image, c.destinationX, 0);
        EXPECT_EQ(RowOf(image), c.result);
        BmpImage keyed;
        MakeRow(keyed, c.row);
        // No row contains Q, so the version with a key has to give the same result, overlapping
        // reads included.
        CopyBlockExcept(keyed, c.left, c.right, 0, 0, keyed, c.destinationX, 0, Letter('Q'));
        EXPECT_EQ(RowOf(keyed), c.result);
    }
    // Rows run top to bottom: copying a column down by one repeats its top pixel.
    BmpImage column;
    testing::MakePositionImage(column, 1, 4);
    // Bottom is 2 and top is 0, so three copies run: row 0 to 1, 1 to 2 and 2 to 3, and the later
    // ones read what the one before wrote.
    CopyBlock(column, 0, 0, 2, 0, column, 0, 1);
    for (std::int32_t y = 0; y < 4; ++y) EXPECT_EQ(column.ReadPixel(0, y), Bgra(0, 0, 0, 1));
}

TEST(CopyBlockExcept, LeavesKeyPixelsOutEvenAtTheDestinationsEdges) {
    struct Case {
        const char* source;
        std::int32_t destinationX;
        BgraPixel key;
        const char* result;
    };
    // In the second case A falls at -1 and is dropped, B at column 0 is the key and leaves Z, A
    // lands in column 1, and the last B is the key again. In the last case the key differs from A
    // in red, so all four pixels are copied.
    const Case cases[] = {
        {"ABAB", 0, Letter('A'), "ZBZB"},
        {"ABAB", -1, Letter('B'), "ZAZZ"},  // the left edge is not written twice
        {"ABAB", -2, Letter('A'), "ZBZZ"},
        {"ABAB", 1, Bgra('A', 0, 0, 0), "ZZBZ"},  // alpha of the key is ignored
        {"ABAB", 0, Bgra('A', 0, 1, 'A'), "ABAB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.source << " to " << c.destinationX);
        BmpImage source;
        MakeRow(source, c.source);
        BmpImage destination;
        MakeRow(destination, "ZZZZ");
        CopyBlockExcept(source, 0, 3, 0, 0, destination, c.destinationX, 0, c.key);
        EXPECT_EQ(RowOf(destination), c.result);
    }
    // Rows above the destination's top edge: the key pixel of the first row
    // that lands leaves row 0 alone.
    BmpImage source;
    source.Resize(1, 3);
    source.WritePixel(0, 0, Letter('A'));
    source.WritePixel(0, 1, Letter('K'));
    source.WritePixel(0, 2, Letter('B'));
    BmpImage destination;
    MakeRow(destination, "Z");
    // Row 0 would land at -1 and is dropped, row 1 lands on row 0 but holds the key, and row 2
    // lies below the one-row destination. Pulling either outer row to the edge would show up as A
    // or B.
    CopyBlockExcept(source, 0, 0, 2, 0, destination, 0, -1, Letter('K'));
    EXPECT_EQ(RowOf(destination), "Z");
}

TEST(CopyBlockExcept, KeyIsReadThroughItsReferenceForEachPixel) {
    // The key is destination pixel 0; the first copy changes it to A, so the
    // second A is then a key pixel and is left out.
    BmpImage source;
    MakeRow(source, "AA");
    BmpImage destination;
    MakeRow(destination, "ZZ");
    // The key argument refers to a pixel that the call itself overwrites. At first it is Z, so the
    // first A is copied. A key copied once at the start would give AA.
    CopyBlockExcept(source, 0, 1, 0, 0, destination, 0, 0, destination.PixelRef(0, 0));
    EXPECT_EQ(RowOf(destination), "AZ");
}

TEST(CopyBlock, MatchesAPlainLoopOnRandomBounds) {
    // The fixed seed repeats the same rounds in each run with the same library, so the round
    // number in a failure message is enough to find the case again.
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> side(1, 7);
    // Sides are 1 to 7, so bounds from -9 to 12 fall before, inside and beyond both images, and
    // left often lies beyond right.
    std::uniform_int_distribution<int> bound(-9, 12);
    for (int round = 0; round < 3000; ++round) {
        BmpImage source;
        source.Resize(side(random), side(random));
        testing::FillRandom(source, random);
        // Of four rounds in a row, the first copies within one image without a key, the second and
        // fourth copy between two images with a key, and the third does so without one.
        const bool sameImage = round % 4 == 0;
        BmpImage other;
        other.Resize(side(random), side(random));
        testing::FillRandom(other, random);
        // A key taken from the source, so that some pixels match it.
        const BgraPixel key = source.ReadPixel(bound(random), bound(random));
        const bool keyed = round % 2 == 1;
        // The order is left, right, bottom, top, then the destination's x and y. A braced list is
        // evaluated from left to right, so the draws match their places.
        const std::int32_t b[6] = {bound(random), bound(random), bound(random),
                                   bound(random), bound(random), bound(random)};

        BmpImage expectedSource(source);
        BmpImage expectedOther(other);
        // The reference and the tested call work on copies of their own. In a one-image round the
        // destination is bound to the source copy itself, so that both see overlapping reads and
        // writes.
        BmpImage& expectedDestination = sameImage ? expectedSource : expectedOther;
        ReferenceBlock(expectedSource, b[0], b[1], b[2], b[3], expectedDestination, b[4], b[5],
                       keyed ? &key : nullptr);
        BmpImage actualSource(source);
        BmpImage actualOther(other);
        BmpImage& actualDestination = sameImage ? actualSource : actualOther;
        if (keyed) {
            CopyBlockExcept(actualSource, b[0], b[1], b[2], b[3], actualDestination, b[4], b[5],
                            key);
        } else {
            CopyBlock(actualSource, b[0], b[1], b[2], b[3], actualDestination, b[4], b[5]);
        }
        SCOPED_TRACE(::testing::Message() << "round " << round << ": " << b[0] << " " << b[1] << " "
                                          << b[2] << " " << b[3] << " to " << b[4] << ", " << b[5]);
        ASSERT_TRUE(SameImage(actualDestination, expectedDestination));
        // Between two images this shows that the source was left unchanged; in a one-image round
        // it is the same image as in the line above.
        ASSERT_TRUE(SameImage(actualSource, expectedSource));
    }
}

TEST(CopyBlock, ExtremeBoundsAndPositionsStayInside) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int32_t left, right, bottom, top, destinationX, destinationY;
        bool copiesAll;  // the whole 3 x 2 source lands at (0, 0)
    };
    // The plain sums of ReferenceBlock would overflow here. In the third case right is cut to 2
    // while left stays at kMax, and 2 - kMax + kMin does not fit in 32 bits. The expected results
    // are therefore stated by hand: in the first two cases the bounds shrink to the whole source,
    // in the others nothing lands.
    const Case cases[] = {
        {kMin, kMax, kMax, kMin, 0, 0, true},        {kMin, kMax, kMin, kMax, 0, 0, true},
        {kMax, kMax, 0, 0, kMin, 0, false},          {0, kMax, 0, kMax, kMax, kMax, false},
        {kMin, kMax, kMax, kMin, kMin, kMin, false}, {kMax, kMin, 0, 0, kMin, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.left << " " << c.right << " " << c.bottom << " " << c.top << " to "
                     << c.destinationX << ", " << c.destinationY);
        BmpImage source;
        testing::MakePositionImage(source, 3, 2, 1);
        BmpImage destination;
        testing::MakePositionImage(destination, 4, 4, 2);
        BmpImage expected;
        testing::MakePositionImage(expected, 4, 4, 2);
        // The destination is one column wider and two rows taller than the source, so the pixels
        // beyond the 3 x 2 area must keep their values.
        if (c.copiesAll) {
            for (int x = 0; x < 3; ++x) {
                for (int y = 0; y < 2; ++y) expected.PixelRef(x, y) = source.ReadPixel(x, y);
            }
        }
        CopyBlock(source, c.left, c.right, c.bottom, c.top, destination, c.destinationX,
                  c.destinationY);
        EXPECT_TRUE(SameImage(destination, expected));
    }
}

}  // namespace
}  // namespace vizir

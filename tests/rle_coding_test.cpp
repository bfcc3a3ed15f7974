// The run-length row encoder and stream decoder on their own: the exact codes the encoder
// writes (they are what a saved file holds), and every row of a few indices at widths 1 to 9
// going through the encoder and back through the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bmpfile/decode_grid.h"
#include "bmpfile/rle_decoder.h"
#include "bmpfile/rle_encoder.h"
#include "image/bgra_pixel.h"
#include "image/bmp_image.h"

namespace vizir {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Repeat(std::uint8_t index, int count) {
    // Parentheses choose the constructor that takes a size and a value; braces would ask for a
    // list of two bytes. A negative count would turn into a huge size in the cast.
    return Bytes(static_cast<std::size_t>(count), index);
}

// `count` indices alternating `a`, `b`: no two neighbours equal.
Bytes Alternate(std::uint8_t a, std::uint8_t b, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out.push_back(i % 2 == 0 ? a : b);
    return out;
}

// Lets a long expected stream be spelled as header, pixels and tail. In the RLE8 case of 256
// pixels, {0, 255} is followed by 255 alternating indices, then a zero that pads the odd count,
// then {1, 2} for the last pixel.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Rows and codes are compared and reported as text, high half first, so 0x33 becomes "33 ".
std::string Hex(const Bytes& bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        static const char digits[] = "0123456789abcdef";
        text += digits[b >> 4];
        text += digits[b & 15];
        // The trailing space also separates the row from the words that follow it in the failure
        // messages below.
        text += ' ';
    }
    return text;
}

TEST(RleCoding, RowsEncodeToTheseCodes) {
    struct Case {
        const char* name;
        bool four;
        // One index per byte even for RLE4; packing two into a byte is the encoder's work.
        Bytes indices;
        Bytes codes;
    };
    // A code starting with a nonzero count repeats what its second byte holds; one starting with 0
    // and a count of 3 or more carries that many literal indices. After a 0, the values 0, 1 and 2
    // are escapes, so two single pixels have to be two runs of one. In RLE4 a stretch of three cut
    // to an even count would leave 2, hence three runs of one.
    const Case cases[] = {
        {"RLE8 empty row", false, {}, {}},
        {"RLE8 run", false, {5, 5, 5}, {3, 5}},
        {"RLE8 one pixel, then a run", false, {1, 2, 2}, {1, 1, 2, 2}},
        {"RLE8 two single pixels", false, {1, 2}, {1, 1, 1, 2}},
        {"RLE8 odd absolute run is padded to a word", false, {1, 2, 3}, {0, 3, 1, 2, 3, 0}},
        {"RLE8 even absolute run", false, {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4}},
        {"RLE8 absolute run ends where a run starts",
         false,
         {1, 2, 3, 4, 4},
         {0, 3, 1, 2, 3, 0, 2, 4}},
        {"RLE8 run longer than 255", false, Repeat(7, 300), {255, 7, 45, 7}},
        {"RLE8 stretch longer than 255", false, Alternate(1, 2, 256),
         Join({{0, 255}, Alternate(1, 2, 255), {0, 1, 2}})},
        {"RLE4 run repeats the index in both halves", true, {3, 3, 3}, {3, 0x33}},
        {"RLE4 two single pixels", true, {1, 2}, {1, 0x10, 1, 0x20}},
        {"RLE4 even absolute run", true, {1, 2, 3, 4}, {0, 4, 0x12, 0x34}},
        {"RLE4 absolute run of three bytes is padded to a word",
         true,
         {1, 2, 3, 4, 5, 6},
         {0, 6, 0x12, 0x34, 0x56, 0}},
        {"RLE4 odd stretch gives its last pixel to the next code",
         true,
         {1, 2, 3, 4, 5},
         {0, 4, 0x12, 0x34, 1, 0x50}},
        {"RLE4 stretch of three becomes single pixels",
         true,
         {1, 2, 3, 4, 4},
         {1, 0x10, 1, 0x20, 1, 0x30, 2, 0x44}},
        {"RLE4 run longer than 255", true, Repeat(9, 256), {255, 0x99, 1, 0x90}},
        {"RLE4 stretch longer than 255 is cut to an even count", true, Alternate(1, 2, 256),
         Join({{0, 254}, Repeat(0x12, 127), {0, 1, 0x10, 1, 0x20}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = {0xEE};  // codes are appended after what is there
        EncodeRleRow(c.indices.data(), static_cast<std::int32_t>(c.indices.size()), c.four, out);
        // The leading 0xEE shows that earlier bytes survive. No end-of-row code is expected, so
        // whoever builds a stream has to add it.
        EXPECT_EQ(Hex(out), Hex(Join({{0xEE}, c.codes})));
    }
}

// A whole stream held in memory.
class MemoryInput final : public RleInput {
  public:
    // Keeps a reference, so the vector must outlive this object and stay unchanged while it is
    // read.
    explicit MemoryInput(const Bytes& bytes) : bytes_(bytes) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        // at_ never passes the size, so the subtraction cannot wrap; at the end n is 0.
        const std::size_t n = std::min(count, bytes_.size() - at_);
        if (n > 0) std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    int Error() const override { return 0; }

  private:
    const Bytes& bytes_;
    std::size_t at_ = 0;
};

TEST(RleCoding, EveryRowOfAFewIndicesComesBackThroughTheDecoder) {
    BgraPixel palette[256];
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        // The first value differs for each index, so a wrongly decoded index shows up as a wrong
        // pixel.
        palette[i] = BgraPixel{v, static_cast<std::uint8_t>(255 - v),
                               static_cast<std::uint8_t>(v ^ 0x5A), 0};
    }
    for (const bool four : {false, true}) {
        // Entry 0 is what the decoder leaves where nothing is set, so it is not among them.
        const std::uint8_t symbols[3] = {1, static_cast<std::uint8_t>(four ? 6 : 128),
                                         static_cast<std::uint8_t>(four ? 15 : 255)};
        for (std::int32_t width = 1; width <= 9; ++width) {
            SCOPED_TRACE(std::string(four ? "RLE4" : "RLE8") + ", width " + std::to_string(width));
            std::int32_t rows = 1;
            // 3 to the power of width: 19683 rows at width 9.
            for (std::int32_t i = 0; i < width; ++i) rows *= 3;
            // Row r holds the base-3 digits of r: every row of these indices once.
            std::vector<Bytes> indices;
            Bytes stream;
            for (std::int32_t r = 0; r < rows; ++r) {
                Bytes row;
                // The lowest digit comes first: r = 5 at width 3 gives digits 2, 1, 0.
                for (std::int32_t x = 0, rest = r; x < width; ++x, rest /= 3) {
                    row.push_back(symbols[rest % 3]);
                }
                const std::size_t start = stream.size();
                EncodeRleRow(row.data(), width, four, stream);
                ASSERT_EQ((stream.size() - start) % 2, 0u)
                    << "row " << Hex(row) << "is not whole words";
                // 0, 0 ends a row and 0, 1 ends the bitmap, so only the last row gets the 1.
                stream.push_back(0);
                stream.push_back(static_cast<std::uint8_t>(r + 1 == rows ? 1 : 0));
                indices.push_back(row);
            }
            BmpImage image;
            ASSERT_TRUE(image.ChangeBitDepth(four ? 4 : 8));
            ASSERT_TRUE(image.Resize(width, rows));
            MemoryInput input(stream);
            bool failed = false;
            EXPECT_EQ(
                DecodeRle(input, DecodeGrid{&image, width, rows}, palette, true, four, failed), 0);
            ASSERT_FALSE(failed);
            for (std::int32_t r = 0; r < rows; ++r) {
                for (std::int32_t x = 0; x < width; ++x) {
                    // Pixels are addressed by column first, and row r of the stream is expected at
                    // position r within it.
                    ASSERT_TRUE(image.Column(x)[r] == palette[indices[r][x]])
                        << "row " << Hex(indices[r]) << "pixel " << x;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vizir

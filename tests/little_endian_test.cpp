// The file's little-endian fields on any host: the load and store helpers at
// unaligned addresses, and the byte source's field reads built on them.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bmpfile/byte_source.h"
#include "bmpfile/little_endian.h"
#include "image/bgra_pixel.h"

namespace vizir {
namespace {

struct WordCase {
    std::uint32_t value;
    std::array<std::uint8_t, 4> bytes;  // the 16-bit cases use the first two
};

// Bytes that differ from each other, so that any reordering shows.
constexpr WordCase Cases16[] = {
    {0x4D42, {0x42, 0x4D}},
    {0x00FF, {0xFF, 0x00}},
    {0xF800, {0x00, 0xF8}},
    {0x1234, {0x34, 0x12}},
};
constexpr WordCase Cases32[] = {
    {0x12345678u, {0x78, 0x56, 0x34, 0x12}},
    {0x000000FFu, {0xFF, 0x00, 0x00, 0x00}},
    {0xFF000000u, {0x00, 0x00, 0x00, 0xFF}},
    {0xFFFFFFFEu, {0xFE, 0xFF, 0xFF, 0xFF}},  // -2 as a signed field
};

// Each value at every offset of a buffer whose other bytes must stay untouched.
TEST(LittleEndianFields, StoreAndLoadAtEveryAlignment) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
        SCOPED_TRACE(offset);
        for (const WordCase& c : Cases16) {
            std::array<std::uint8_t, 8> buffer;
            buffer.fill(0xAA);
            StoreLE16(buffer.data() + offset, static_cast<std::uint16_t>(c.value));
            for (std::size_t i = 0; i < buffer.size(); ++i) {
                const bool inside = i >= offset && i < offset + 2;
                EXPECT_EQ(buffer[i], inside ? c.bytes[i - offset] : 0xAA) << "byte " << i;
            }
            EXPECT_EQ(LoadLE16(buffer.data() + offset), c.value);
        }
        for (const WordCase& c : Cases32) {
            std::array<std::uint8_t, 8> buffer;
            buffer.fill(0xAA);
            StoreLE32(buffer.data() + offset, c.value);
            for (std::size_t i = 0; i < buffer.size(); ++i) {
                const bool inside = i >= offset && i < offset + 4;
                EXPECT_EQ(buffer[i], inside ? c.bytes[i - offset] : 0xAA) << "byte " << i;
            }
            EXPECT_EQ(LoadLE32(buffer.data() + offset), c.value);
        }
    }
    // Signed header fields (width, height, resolution) in two's complement.
    std::array<std::uint8_t, 4> bytes{};
    StoreLE<std::int32_t>(bytes.data(), -2);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(LoadLE<std::int32_t>(bytes.data()), -2);
    EXPECT_EQ(LoadLE<std::int16_t>(bytes.data()), -2);
}

// Fields of every width the headers hold, from memory, in file order; the one the data cuts
// short keeps its value.
TEST(LittleEndianFields, ByteSourceReadsFieldsInTheFilesOrder) {
    const std::uint8_t data[] = {0x42, 0x4D,              // "BM"
                                 0x78, 0x56, 0x34, 0x12,  // 32-bit unsigned
                                 0xFE, 0xFF, 0xFF, 0xFF,  // 32-bit signed: -2
                                 0x10, 0x20, 0x30, 0x40,  // colour-table entry
                                 0x01, 0x02, 0x03};       // a 32-bit field cut short
    ByteSource source(std::as_bytes(std::span(data)));
    std::uint16_t signature = 0;
    std::uint32_t size = 0;
    std::int32_t width = 0;
    BgraPixel entry{};
    std::uint32_t cut = 0xCAFEF00Du;
    EXPECT_TRUE(source.ReadField(signature));
    EXPECT_TRUE(source.ReadField(size));
    EXPECT_TRUE(source.ReadField(width));
    EXPECT_TRUE(source.ReadField(entry));
    EXPECT_FALSE(source.ReadField(cut));
    EXPECT_EQ(signature, 0x4D42);
    EXPECT_EQ(size, 0x12345678u);
    EXPECT_EQ(width, -2);
    EXPECT_EQ(entry, (BgraPixel{0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(cut, 0xCAFEF00Du);
    EXPECT_TRUE(source.Ended());
}

}  // namespace
}  // namespace vizir

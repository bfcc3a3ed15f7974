#include "bmpfile/recolour_rows.h"

#include <cstring>

#include "bmpfile/bitfield_word.h"
#include "bmpfile/little_endian.h"
#include "image/palette_matcher.h"

namespace vizir {
namespace {

// The map of every pair of neighbouring bytes at once: entry a | b << 8 is
// map[a] | map[b] << 8.
std::vector<std::uint16_t> PairMap(const std::uint8_t map[256]) {
    std::vector<std::uint16_t> pairs(65536);
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            pairs[a | b << 8] = static_cast<std::uint16_t>(map[a] | map[b] << 8);
        }
    }
    return pairs;
}

// dst[i] = map[src[i]] for i < count, with `pairs` = PairMap(map): eight
// bytes are read as one word, mapped two at a time and stored as one word.
// Whatever the byte order, the two bytes of a pair come back in their places.
void MapBytes(const std::uint8_t* src, std::uint8_t* dst, std::int32_t count,
              const std::uint8_t map[256], const std::uint16_t* pairs) {
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, src + i, 8);
        const std::uint64_t mapped = std::uint64_t{pairs[word & 0xFFFFu]} |
                                     std::uint64_t{pairs[word >> 16 & 0xFFFFu]} << 16 |
                                     std::uint64_t{pairs[word >> 32 & 0xFFFFu]} << 32 |
                                     std::uint64_t{pairs[word >> 48]} << 48;
        std::memcpy(dst + i, &mapped, 8);
    }
    for (; i < count; ++i) dst[i] = map[src[i]];
}

BgraPixel Mapped(BgraPixel p, const std::uint8_t table[256]) {
    return BgraPixel{table[p.blue], table[p.green], table[p.red], p.alpha};
}

}  // namespace

RowRecolour::RowRecolour(const BmpDescription& d, const PixelRegion& region,
                         const std::uint8_t table[256])
    : depth_(d.depth),
      width_(d.width),
      region_(region),
      regionEmpty_(region.left > region.right || region.top > region.bottom),
      table_(table) {
    if (depth_ <= 8) {
        const std::int32_t n = d.paletteSize;
        const BgraPixel* palette = d.palette;
        for (std::int32_t i = 0; i < n; ++i) {
            plain_[i] = LinearNearest(palette, n, palette[i]);
            if (!regionEmpty_) lit_[i] = LinearNearest(palette, n, Mapped(palette[i], table));
        }
        plainWhite_ = LinearNearest(palette, n, White);
        litWhite_ = LinearNearest(palette, n, Mapped(White, table));
    }
    // Outside the region every index maps to itself unless the palette
    // repeats a colour; then 8-bit rows are copied there as they are.
    plainKeepsIndices_ = depth_ == 8;
    for (std::int32_t i = 0; plainKeepsIndices_ && i < 256; ++i) {
        plainKeepsIndices_ = plain_[i] == i;
    }
    if (depth_ == 8) {
        if (!plainKeepsIndices_) plainPairs_ = PairMap(plain_);
        if (!regionEmpty_) litPairs_ = PairMap(lit_);
    }
    if (depth_ == 16) {
        plainWords_.resize(65536);
        if (!regionEmpty_) litWords_.resize(65536);
        for (unsigned word = 0; word < 65536; ++word) {
            const BgraPixel p = d.fields.Decode(static_cast<std::uint16_t>(word));
            plainWords_[word] = Pack565(p);
            if (!regionEmpty_) litWords_[word] = Pack565(Mapped(p, table));
        }
    }
}

void RowRecolour::Direct(const std::uint8_t* src, std::uint8_t* dst, std::int32_t left,
                         std::int32_t right) const {
    const int step = depth_ / 8;
    const std::size_t pixelBytes = static_cast<std::size_t>(width_) * step;
    if (src) {
        std::memcpy(dst, src, pixelBytes);
    } else {
        for (std::size_t i = 0; i < pixelBytes; ++i) dst[i] = i % step == 3 ? 0 : 255;
    }
    for (std::int32_t x = left; x <= right; ++x) {
        std::uint8_t* p = dst + static_cast<std::size_t>(x) * step;
        p[0] = table_[p[0]];
        p[1] = table_[p[1]];
        p[2] = table_[p[2]];
    }
}

void RowRecolour::Indexed8(const std::uint8_t* src, std::uint8_t* dst, std::int32_t left,
                           std::int32_t right) const {
    // Outside, inside and again outside the region.
    const std::int32_t bounds[4] = {0, left, right + 1, width_};
    for (int part = 0; part < 3; ++part) {
        const std::uint8_t* map = part == 1 ? lit_ : plain_;
        const std::uint8_t white = part == 1 ? litWhite_ : plainWhite_;
        const std::int32_t end = bounds[part + 1];
        if (src && part != 1 && plainKeepsIndices_) {
            std::memcpy(dst + bounds[part], src + bounds[part],
                        static_cast<std::size_t>(end - bounds[part]));
        } else if (src) {
            MapBytes(src + bounds[part], dst + bounds[part], end - bounds[part], map,
                     part == 1 ? litPairs_.data() : plainPairs_.data());
        } else {
            for (std::int32_t x = bounds[part]; x < end; ++x) dst[x] = white;
        }
    }
}

void RowRecolour::Packed(const std::uint8_t* src, std::uint8_t* dst, std::int32_t left,
                         std::int32_t right) const {
    // 4 and 1 bits: several indices to a byte, the left one highest.
    const int bits = depth_;
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1u;
    // 64-bit columns: a row may end just below INT32_MAX.
    for (std::int64_t first = 0; first < width_; first += perByte) {
        unsigned byte = 0;
        for (int k = 0; k < perByte && first + k < width_; ++k) {
            const std::int64_t x = first + k;
            const int shift = 8 - bits - bits * k;
            const bool inside = x >= left && x <= right;
            unsigned index;
            if (src) {
                // Choosing the table first: g++ 12 with -fsanitize=bounds
                // miscompiles an index into "(inside ? lit : plain)".
                const std::uint8_t* map = inside ? lit_ : plain_;
                index = map[(src[first / perByte] >> shift) & mask];
            } else {
                index = inside ? litWhite_ : plainWhite_;
            }
            byte |= (index & mask) << shift;
        }
        dst[first / perByte] = static_cast<std::uint8_t>(byte);
    }
}

void RowRecolour::Words(const std::uint8_t* src, std::int32_t whole, std::uint8_t* dst,
                        std::int32_t left, std::int32_t right) {
    // Outside, inside and again outside the region.
    const std::int32_t bounds[4] = {0, left, right + 1, width_};
    for (int part = 0; part < 3; ++part) {
        const std::uint16_t* map = part == 1 ? litWords_.data() : plainWords_.data();
        const std::int32_t end = bounds[part + 1];
        std::int32_t x = bounds[part];
        const std::int32_t stored = end < whole ? end : whole;
        if (x < stored) {
            for (; x < stored; ++x) StoreLE16(dst + 2 * x, map[LoadLE16(src + 2 * x)]);
            last_ = LoadLE16(src + 2 * (x - 1));
        }
        if (x >= end) continue;
        const std::uint16_t repeated = map[last_];
        for (; x < end; ++x) StoreLE16(dst + 2 * x, repeated);
    }
}

}  // namespace vizir

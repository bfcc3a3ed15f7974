#include "bmpfile/recolour_rows.h"

#include <cstring>

#include "bmpfile/little_endian.h"
#include "image/palette_matcher.h"

namespace vizir {
namespace {

// Images (or regions) of at least this many pixels get the 65536-entry
// tables, which take about as long to build as this many pixels take
// without them.
constexpr std::int64_t kTablePixels = std::int64_t{1} << 18;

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

// bytes[i] = map[bytes[i]] for i < count. With `pairs` = PairMap(map), eight
// bytes are read as one word, mapped two at a time and stored as one word;
// whatever the byte order, the two bytes of a pair come back in their places.
void MapBytes(std::uint8_t* bytes, std::int32_t count, const std::uint8_t map[256],
              const std::uint16_t* pairs) {
    std::int32_t i = 0;
    for (; pairs && i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        const std::uint64_t mapped = std::uint64_t{pairs[word & 0xFFFFu]} |
                                     std::uint64_t{pairs[word >> 16 & 0xFFFFu]} << 16 |
                                     std::uint64_t{pairs[word >> 32 & 0xFFFFu]} << 32 |
                                     std::uint64_t{pairs[word >> 48]} << 48;
        std::memcpy(bytes + i, &mapped, 8);
    }
    for (; i < count; ++i) bytes[i] = map[bytes[i]];
}

// bytes[i] = to[k] where bytes[i] == from[k], for i < count: the map of a
// palette that repeats a few colours, where the moved indices `from` go to
// earlier ones `to` and no `to` is a `from` (so the replacements commute).
// Compares and selects, which the compiler vectorises.
template <int K>
void ReplaceBytes(std::uint8_t* bytes, std::int32_t count, const std::uint8_t* from,
                  const std::uint8_t* to) {
    std::uint8_t f[K];
    std::uint8_t t[K];
    for (int k = 0; k < K; ++k) {
        f[k] = from[k];
        t[k] = to[k];
    }
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t b = bytes[i];
        for (int k = 0; k < K; ++k) b = b == f[k] ? t[k] : b;
        bytes[i] = b;
    }
}

std::int64_t PixelsOf(const PixelRegion& r) {
    if (r.Empty()) return 0;
    return (std::int64_t{r.right} - r.left + 1) * (std::int64_t{r.bottom} - r.top + 1);
}

BgraPixel Mapped(BgraPixel p, const std::uint8_t table[256]) {
    return BgraPixel{table[p.blue], table[p.green], table[p.red], p.alpha};
}

// For every entry, the lowest index whose red, green and blue equal its own:
// the nearest entry of the entry's own colour (distance 0, ties to the lowest
// index), without a search.
void FirstOfEachColour(const BgraPixel* palette, std::int32_t count, std::uint8_t first[256]) {
    constexpr unsigned kSlots = 512;  // twice the largest palette
    std::uint32_t keys[kSlots] = {};
    std::int32_t indices[kSlots];
    for (unsigned s = 0; s < kSlots; ++s) indices[s] = -1;
    for (std::int32_t i = 0; i < count; ++i) {
        const BgraPixel p = palette[i];
        const std::uint32_t key =
            std::uint32_t{p.red} << 16 | std::uint32_t{p.green} << 8 | std::uint32_t{p.blue};
        unsigned slot = (key * 2654435761u) >> 23;
        while (indices[slot] >= 0 && keys[slot] != key) slot = (slot + 1) % kSlots;
        if (indices[slot] < 0) {
            keys[slot] = key;
            indices[slot] = i;
        }
        first[i] = static_cast<std::uint8_t>(indices[slot]);
    }
}

}  // namespace

RowRecolour::RowRecolour(const BmpDescription& d, const PixelRegion& region,
                         const std::uint8_t table[256], std::optional<float> factor)
    : depth_(d.depth),
      width_(d.width),
      pixelBytes_(static_cast<std::int32_t>((std::int64_t{d.width} * d.depth + 7) / 8)),
      rowBytes_(d.rowBytes),
      region_(region),
      regionEmpty_(region.Empty()),
      table_(table),
      channels_(table, d.depth == 24 || d.depth == 32 ? factor : std::nullopt) {
    const std::int64_t regionPixels = PixelsOf(region);
    if (depth_ <= 8) {
        paletteSize_ = d.paletteSize;
        std::memcpy(palette_, d.palette, sizeof palette_);
        FirstOfEachColour(palette_, paletteSize_, plain_);
        plainWhite_ = LinearNearest(palette_, paletteSize_, White);
        if (!regionEmpty_) litWhite_ = LinearNearest(palette_, paletteSize_, Mapped(White, table));
        // Small palettes, and large regions that meet most entries, are
        // matched at once.
        if (!regionEmpty_ && (depth_ < 8 || regionPixels >= kTablePixels)) {
            for (std::int32_t i = 0; i < paletteSize_; ++i) Learn(static_cast<unsigned>(i));
        }
    }
    if (depth_ == 8) {
        // Outside the region every index maps to itself unless the palette
        // repeats a colour; rows are left as they are there, or the few
        // repeats replaced, or every index mapped.
        for (unsigned i = 0; i < 256; ++i) {
            if (plain_[i] == i) continue;
            if (moved_ < kFewMoved) {
                movedFrom_[moved_] = static_cast<std::uint8_t>(i);
                movedTo_[moved_] = plain_[i];
            }
            ++moved_;
        }
        if (moved_ > kFewMoved && std::int64_t{d.width} * d.height >= kTablePixels) {
            plainPairs_ = PairMap(plain_);
        }
        if (regionPixels >= kTablePixels) litPairs_ = PairMap(lit_);
    }
    if (depth_ == 16) {
        for (int c = 0; c < 3; ++c) {
            masks_[c] = d.fields.Mask(c);
            shifts_[c] = d.fields.Shift(c);
        }
        // Where each level already lies where 5-6-5 puts it (as in 5-6-5
        // files), a word outside the region keeps just the bits of its levels.
        static constexpr int kPlace[3] = {11, 6, 0};
        std::uint16_t kept = 0;
        bool inPlace = true;
        for (int c = 0; c < 3; ++c) {
            const auto levelBits =
                static_cast<std::uint16_t>(masks_[c] >> shifts_[c] << shifts_[c]);
            inPlace = inPlace && shifts_[c] == kPlace[c];
            kept = static_cast<std::uint16_t>(kept | levelBits);
        }
        keptBits_ = inPlace ? kept : 0;
        // Pack565 of the mapped channel 8 x level: red and blue keep the top
        // 5 bits, green the top 6.
        for (unsigned level = 0; level < 32; ++level) {
            const unsigned mapped = table[8 * level];
            litLevels_[0][level] = static_cast<std::uint16_t>(mapped / 8 << 11);
            litLevels_[1][level] = static_cast<std::uint16_t>(mapped / 4 << 5);
            litLevels_[2][level] = static_cast<std::uint16_t>(mapped / 8);
        }
        if (regionPixels >= kTablePixels) {
            litWords_.resize(65536);
            for (unsigned word = 0; word < 65536; ++word) litWords_[word] = LitWord(word);
        }
    }
    // Outside the region a held row keeps its bytes unless fill bytes or the
    // unused bits of a last byte must be cleared, or indices move to the first
    // entry of their colour.
    const std::int64_t pixelBits = static_cast<std::int64_t>(width_) * depth_;
    const bool noFill = pixelBytes_ == rowBytes_ && pixelBits % 8 == 0;
    bool plainSame = true;
    if (depth_ <= 8) {
        for (std::int32_t i = 0; i < (1 << depth_); ++i) plainSame = plainSame && plain_[i] == i;
    }
    keepsOutside_ = depth_ != 16 && noFill && plainSame;
}

void RowRecolour::Learn(unsigned i) {
    // An entry that repeats an earlier colour maps as that one does.
    const unsigned first = plain_[i];
    if (first != i) {
        lit_[i] = Lit(first);
    } else {
        lit_[i] = LinearNearest(palette_, paletteSize_, Mapped(palette_[i], table_));
    }
    litKnown_[i] = true;
}

// Pack565(Decode(word)): each level of 0..31 widens to 8 x level, and the
// save keeps its 5 bits (red, blue) or 5 bits and a 0 (green).
std::uint16_t RowRecolour::PlainWord(unsigned word) const {
    return static_cast<std::uint16_t>(((word & masks_[0]) >> shifts_[0]) << 11 |
                                      ((word & masks_[1]) >> shifts_[1]) << 6 |
                                      ((word & masks_[2]) >> shifts_[2]));
}

// Pack565(Mapped(Decode(word), table)).
std::uint16_t RowRecolour::LitWord(unsigned word) const {
    return static_cast<std::uint16_t>(litLevels_[0][(word & masks_[0]) >> shifts_[0]] |
                                      litLevels_[1][(word & masks_[1]) >> shifts_[1]] |
                                      litLevels_[2][(word & masks_[2]) >> shifts_[2]]);
}

void RowRecolour::Direct(std::uint8_t* row, bool held, std::int32_t left,
                         std::int32_t right) const {
    if (!held) {
        // White, with a fourth byte of 0 at 32 bits.
        if (depth_ == 24) {
            std::memset(row, 255, static_cast<std::size_t>(pixelBytes_));
        } else {
            for (std::int32_t i = 0; i < pixelBytes_; i += 4) {
                row[i] = row[i + 1] = row[i + 2] = 255;
                row[i + 3] = 0;
            }
        }
    }
    if (left > right) return;
    const std::size_t count = static_cast<std::size_t>(right - left) + 1;
    if (depth_ == 24) {
        channels_.Bytes(row + 3 * static_cast<std::size_t>(left), 3 * count);
    } else {
        channels_.Quads(row + 4 * static_cast<std::size_t>(left), count);
    }
}

void RowRecolour::Indexed8(std::uint8_t* row, bool held, std::int32_t left, std::int32_t right) {
    // Outside, inside and again outside the region: [0, left), [left, right]
    // and (right, width).
    const std::int32_t end = right + 1;
    if (!held) {
        std::memset(row, plainWhite_, static_cast<std::size_t>(left));
        std::memset(row + left, litWhite_, static_cast<std::size_t>(end - left));
        std::memset(row + end, plainWhite_, static_cast<std::size_t>(width_ - end));
        return;
    }
    if (moved_ > 0) {
        MapPlain(row, left);
        MapPlain(row + end, width_ - end);
    }
    if (!litPairs_.empty()) {
        MapBytes(row + left, end - left, lit_, litPairs_.data());
    } else {
        for (std::int32_t x = left; x < end; ++x) row[x] = Lit(row[x]);
    }
}

void RowRecolour::MapPlain(std::uint8_t* bytes, std::int32_t count) const {
    switch (moved_) {
        case 1:
            return ReplaceBytes<1>(bytes, count, movedFrom_, movedTo_);
        case 2:
            return ReplaceBytes<2>(bytes, count, movedFrom_, movedTo_);
        case 3:
            return ReplaceBytes<3>(bytes, count, movedFrom_, movedTo_);
        case 4:
            return ReplaceBytes<4>(bytes, count, movedFrom_, movedTo_);
        default:
            return MapBytes(bytes, count, plain_,
                            plainPairs_.empty() ? nullptr : plainPairs_.data());
    }
}

void RowRecolour::Packed(std::uint8_t* row, bool held, std::int32_t left,
                         std::int32_t right) const {
    // 4 and 1 bits: several indices to a byte, the left one highest.
    const int bits = depth_;
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1u;
    // 64-bit columns: a row may end just below INT32_MAX.
    for (std::int64_t first = 0; first < width_; first += perByte) {
        const unsigned in = held ? row[first / perByte] : 0u;
        unsigned byte = 0;
        for (int k = 0; k < perByte && first + k < width_; ++k) {
            const std::int64_t x = first + k;
            const int shift = 8 - bits - bits * k;
            const bool inside = x >= left && x <= right;
            unsigned index;
            if (held) {
                // Choosing the table first: g++ 12 with -fsanitize=bounds
                // miscompiles an index into "(inside ? lit : plain)".
                const std::uint8_t* map = inside ? lit_ : plain_;
                index = map[(in >> shift) & mask];
            } else {
                index = inside ? litWhite_ : plainWhite_;
            }
            byte |= (index & mask) << shift;
        }
        row[first / perByte] = static_cast<std::uint8_t>(byte);
    }
}

void RowRecolour::Words(std::uint8_t* row, std::int32_t stored, std::int32_t left,
                        std::int32_t right) {
    // The pixels past the last complete word repeat it.
    if (stored > 0) last_ = LoadLE16(row + 2 * static_cast<std::size_t>(stored - 1));
    const unsigned m0 = masks_[0], m1 = masks_[1], m2 = masks_[2];
    const int s0 = shifts_[0], s1 = shifts_[1], s2 = shifts_[2];
    // Outside, inside and again outside the region.
    const std::int32_t bounds[4] = {0, left, right + 1, width_};
    for (int part = 0; part < 3; ++part) {
        const bool lit = part == 1;
        const std::int32_t begin = bounds[part];
        const std::int32_t end = bounds[part + 1];
        const std::int32_t held = end < stored ? end : stored;
        std::uint8_t* p = row + 2 * static_cast<std::size_t>(begin);
        if (!lit && keptBits_ != 0) {
            // Each level stays where it was: the bits kept, as one mask.
            const std::uint16_t kept = keptBits_;
            for (std::int32_t x = begin; x < held; ++x, p += 2) {
                StoreLE16(p, static_cast<std::uint16_t>(LoadLE16(p) & kept));
            }
        } else if (!lit) {
            // Plain arithmetic on every word, which the compiler vectorises.
            for (std::int32_t x = begin; x < held; ++x, p += 2) {
                const unsigned w = LoadLE16(p);
                StoreLE16(p, static_cast<std::uint16_t>(((w & m0) >> s0) << 11 |
                                                        ((w & m1) >> s1) << 6 | ((w & m2) >> s2)));
            }
        } else if (!litWords_.empty()) {
            const std::uint16_t* map = litWords_.data();
            for (std::int32_t x = begin; x < held; ++x, p += 2) StoreLE16(p, map[LoadLE16(p)]);
        } else {
            for (std::int32_t x = begin; x < held; ++x, p += 2) StoreLE16(p, LitWord(LoadLE16(p)));
        }
        const std::int32_t from = begin > held ? begin : held;
        if (from >= end) continue;
        const std::uint16_t repeated = lit ? LitWord(last_) : PlainWord(last_);
        for (std::int32_t x = from; x < end; ++x) StoreLE16(row + 2 * x, repeated);
    }
}

}  // namespace vizir

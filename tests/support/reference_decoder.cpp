/*
 * Decodes a BMP held in memory in one forward pass: headers, refusals in a fixed order, palette or
 * masks, gap, then rows from the bottom up. ByteStream carries the position and the end flag
 * through all these steps, so one short read silences the field reads after it. Rows of 16 bits
 * are read word by word and go on past the end of the data, while the other depths read whole rows
 * and stop at the first short one, leaving the rest white.
 */
#include "tests/support/reference_decoder.h"

#include <algorithm>
#include <cstring>

#include "image/bmp_image.h"

namespace vizir::testing {
namespace {

class ByteStream {
  public:
    ByteStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // A plain read of up to `count` bytes.
    std::size_t Read(std::uint8_t* out, std::size_t count) {
        std::size_t got = 0;
        // Skip may have moved the position past the end, where the difference would wrap; `got`
        // then stays 0.
        if (position_ < size_) got = std::min<std::uint64_t>(count, size_ - position_);
        if (got) std::memcpy(out, data_ + position_, got);
        position_ += got;
        // A read that ends exactly at the last byte leaves the flag clear; only asking for more
        // sets it.
        if (got < count) end_ = true;
        return got;
    }
    // A field read: nothing once the end was met; stored only when whole.
    bool ReadField(std::uint8_t* out, std::size_t count) {
        if (end_) return false;
        // Limits a field to 8 bytes. A short field is still consumed, but the caller's value stays
        // as it was.
        std::uint8_t piece[8];
        if (Read(piece, count) < count) return false;
        std::memcpy(out, piece, count);
        return true;
    }
    template <typename T>
    bool Field(T& value) {
        std::uint8_t bytes[sizeof(T)];
        if (!ReadField(bytes, sizeof(T))) return false;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
        value = static_cast<T>(v);
        return true;
    }
    // Skipping the gap: nothing once the end was met; past the end is allowed.
    void Skip(std::int64_t count) {
        if (count > 0 && !end_) position_ += static_cast<std::uint64_t>(count);
    }

  private:
    const std::uint8_t* data_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    bool end_ = false;
};

}  // namespace

// Takes the colours from the library's own BmpImage, so a comparison cannot show an error in the
// standard palette itself.
std::vector<BgraPixel> StandardPaletteOf(std::int32_t depth) {
    BmpImage image;
    image.ChangeBitDepth(depth);
    return std::vector<BgraPixel>(image.Palette(), image.Palette() + image.PaletteSize());
}

ReferenceImage ReferenceLoad(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels) {
    ReferenceImage ref;
    ByteStream in(data, size);
    // Starts as the valid signature, so that input of fewer than two bytes is reported as
    // TruncatedHeader and not as NotBmp.
    std::uint16_t bfType = 0x4D42;
    bool complete = in.Field(bfType);
    if (bfType != 0x4D42) {
        ref.error = LoadError::NotBmp;
        return ref;
    }
    std::uint32_t bfSize = 0, bfOffBits = 0;
    std::uint16_t reserved = 0;
    complete = in.Field(bfSize) && complete;
    complete = in.Field(reserved) && complete;
    complete = in.Field(reserved) && complete;
    complete = in.Field(bfOffBits) && complete;
    std::uint32_t biSize = 0, biCompression = 0, biSizeImage = 0, biClrUsed = 0, biClrImportant = 0;
    std::int32_t biWidth = 0, biHeight = 0, biX = 0, biY = 0;
    std::uint16_t biPlanes = 0, biBitCount = 0;
    complete = in.Field(biSize) && complete;
    complete = in.Field(biWidth) && complete;
    complete = in.Field(biHeight) && complete;
    complete = in.Field(biPlanes) && complete;
    complete = in.Field(biBitCount) && complete;
    complete = in.Field(biCompression) && complete;
    complete = in.Field(biSizeImage) && complete;
    complete = in.Field(biX) && complete;
    complete = in.Field(biY) && complete;
    complete = in.Field(biClrUsed) && complete;
    complete = in.Field(biClrImportant) && complete;
    if (!complete) {
        ref.error = LoadError::TruncatedHeader;
        return ref;
    }
    // Set before the checks below, so an image they refuse still reports its resolution.
    ref.resolutionRead = true;
    ref.xPelsPerMeter = biX;
    ref.yPelsPerMeter = biY;
    // Compression 0 passes at this point for any depth, 3 only at 16 bits.
    if (biCompression == 1 || biCompression == 2 || biCompression > 3 ||
        (biCompression == 3 && biBitCount != 16)) {
        ref.error = LoadError::UnsupportedCompression;
        return ref;
    }
    const std::int32_t depth = biBitCount;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        ref.error = LoadError::UnsupportedBitDepth;
        return ref;
    }
    if (biWidth <= 0) {
        ref.error = LoadError::InvalidWidth;
        return ref;
    }
    if (biHeight < 0) {
        ref.error = LoadError::TopDown;
        return ref;
    }
    if (biHeight == 0) {
        ref.error = LoadError::InvalidHeight;
        return ref;
    }
    // Both factors are positive here, so the casts keep their values and the 64-bit product cannot
    // overflow.
    if (static_cast<std::uint64_t>(biWidth) * static_cast<std::uint64_t>(biHeight) > maxPixels) {
        ref.error = LoadError::TooManyPixels;
        return ref;
    }
    if (static_cast<std::int64_t>(biWidth) * depth > 0x7FFFFFFF) {
        ref.error = LoadError::RowTooLong;
        return ref;
    }
    ref.depth = depth;
    ref.width = biWidth;
    ref.height = biHeight;
    ref.pixels.assign(static_cast<std::size_t>(biWidth) * static_cast<std::size_t>(biHeight),
                      White);
    // With a height of 3, the pixel at x = 2, y = 1 has index 2 * 3 + 1 = 7.
    auto pixel = [&](std::int32_t x, std::int32_t y) -> BgraPixel& {
        return ref.pixels[static_cast<std::size_t>(x) * static_cast<std::size_t>(biHeight) +
                          static_cast<std::size_t>(y)];
    };

    if (depth <= 8) {
        ref.palette = StandardPaletteOf(depth);
        const std::int32_t entries = 1 << depth;
        // The count follows from the offset, not from biClrUsed: at 4 bits an offset of 118 gives
        // (118 - 54) / 4 = 16. Below 54 the difference wraps, the count is zero or negative, and
        // no entry is read.
        std::int32_t count = static_cast<std::int32_t>(bfOffBits - 54u) / 4;
        if (count > entries) count = entries;
        for (std::int32_t j = 0; j < count; ++j) {
            std::uint8_t e[4];
            if (in.ReadField(e, 4))
                ref.palette[static_cast<std::size_t>(j)] = {e[0], e[1], e[2], e[3]};
        }
        // Entries the offset leaves no room for turn white, while counted ones cut off by the end
        // of the data keep their standard colour.
        for (std::int32_t j = count < 0 ? 0 : count; j < entries; ++j)
            ref.palette[static_cast<std::size_t>(j)] = White;
    }
    // At 8 bits an offset of 1080 leaves 1080 - 54 - 1024 = 2 gap bytes. An offset that is too
    // small wraps, turns negative in the cast and counts as no gap.
    std::uint32_t gapBits = bfOffBits - 54u;
    if (depth < 16) gapBits -= 4u << depth;
    if (depth == 16 && biCompression == 3) gapBits -= 12u;
    std::int64_t gap = static_cast<std::int32_t>(gapBits);
    if (gap < 0) gap = 0;

    if (depth == 16) {
        std::uint16_t masks[3] = {0x7C00, 0x03E0, 0x001F};
        if (biCompression != 0) {
            std::uint16_t unused = 0;
            // Each mask takes 4 bytes, of which the low two are used; one that cannot be read
            // keeps its default.
            for (auto& mask : masks) {
                in.Field(mask);
                in.Field(unused);
            }
        }
        in.Skip(gap);
        int shifts[3] = {0, 0, 0};
        // Shifts each mask until it fits in 5 bits: 0x7C00 needs 10, and 0x07E0 needs 6, which
        // drops its lowest bit.
        for (int c = 0; c < 3; ++c)
            while ((masks[c] >> shifts[c]) > 31) ++shifts[c];
        // Declared outside the loops because a failed read leaves it alone: pixels after the end
        // repeat the last word read.
        std::uint16_t word = 0;
        const std::int32_t fill = (4 - (2 * biWidth) % 4) % 4;
        for (std::int32_t row = biHeight - 1; row >= 0; --row) {
            bool whole = true;
            for (std::int32_t x = 0; x < biWidth; ++x) {
                if (!in.Field(word)) whole = false;
                BgraPixel& p = pixel(x, row);
                p.red = static_cast<std::uint8_t>(8 * ((word & masks[0]) >> shifts[0]));
                p.green = static_cast<std::uint8_t>(8 * ((word & masks[1]) >> shifts[1]));
                p.blue = static_cast<std::uint8_t>(8 * ((word & masks[2]) >> shifts[2]));
                p.alpha = 0;
            }
            for (std::int32_t k = 0; k < fill; ++k) {
                std::uint8_t unused;
                in.ReadField(&unused, 1);
            }
            // Only missing pixel words count here; absent fill bytes do not.
            if (!whole) ++ref.missingRows;
        }
        return ref;
    }

    in.Skip(gap);
    const std::int64_t bits = static_cast<std::int64_t>(biWidth) * depth;
    // Rounds up to 4 bytes: 5 pixels at 24 bits are 120 bits, so 16 bytes.
    const std::size_t rowBytes = static_cast<std::size_t>(((bits + 31) / 32) * 4);
    std::vector<std::uint8_t> row(rowBytes);
    std::int32_t y = biHeight - 1;
    for (; y >= 0; --y) {
        // A row that lacks only fill bytes is short too, and none of it is drawn.
        if (in.Read(row.data(), rowBytes) < rowBytes) break;
        for (std::int32_t x = 0; x < biWidth; ++x) {
            BgraPixel& p = pixel(x, y);
            const auto ux = static_cast<std::size_t>(x);
            switch (depth) {
                case 32:
                    p = {row[4 * ux], row[4 * ux + 1], row[4 * ux + 2], row[4 * ux + 3]};
                    break;
                case 24:
                    p.blue = row[3 * ux];
                    p.green = row[3 * ux + 1];
                    p.red = row[3 * ux + 2];
                    break;
                case 8:
                    p = ref.palette[row[ux]];
                    break;
                case 4:
                    // The left pixel of a pair is in the high four bits.
                    p = ref.palette[(row[ux / 2] >> (ux % 2 ? 0 : 4)) & 0x0F];
                    break;
                default:
                    p = ref.palette[(row[ux / 8] >> (7 - ux % 8)) & 1];
                    break;
            }
        }
    }
    // `y` is the row that came up short, so rows y to 0 are missing; after a full pass it is -1,
    // which gives 0.
    ref.missingRows = y + 1;
    return ref;
}

}  // namespace vizir::testing

/*
 * Recodes stored rows from one depth to another. The constructor prepares what depends on the
 * whole picture: the output index or colour of each input index, the palette matcher and, for
 * larger 4-bit jobs, the cells. Row then takes one of three paths: indices straight to indices,
 * stored 24- or 32-bit pixels matched where they lie, or colours decoded into the caller's scratch
 * row and encoded from there. The indexed paths work in chunks whose length is a multiple of 8, so
 * that a chunk starts on a whole output byte at 1, 4 and 8 bits.
 */
#include "bmpfile/convert_rows.h"

#include <cstring>

#include "bmpfile/bitfield_word.h"
#include "bmpfile/little_endian.h"
#include "image/standard_palette.h"

namespace vizir {
namespace {

bool Indexed(std::int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8;
}

// Index x of a row of `bits`-bit indices, the left one highest in its byte.
template <int bits>
unsigned IndexAt(const std::uint8_t* row, std::int32_t x) {
    constexpr int perByte = 8 / bits;
    constexpr unsigned mask = (1u << bits) - 1u;
    // At 4 bits, x = 3 gives byte 1 and shift 0, the low half; at 1 bit, x = 10 gives byte 1 and
    // shift 5.
    const int shift = 8 - bits - bits * (x % perByte);
    return (row[x / perByte] >> shift) & mask;
}

// `count` indices packed into `dst` as a save packs them; the unused bits of a
// last byte 0.
void Pack(const std::uint8_t* index, std::int32_t count, int bits, std::uint8_t* dst) {
    if (bits == 8) {
        std::memcpy(dst, index, static_cast<std::size_t>(count));
        return;
    }
    const int perByte = 8 / bits;
    for (std::int32_t c = 0; c < count; c += perByte) {
        const std::int32_t last = c + perByte < count ? c + perByte : count;
        unsigned sum = 0;
        // Indices are not masked here, so each must be below 2^bits or it would spill into its
        // left neighbour. At 4 bits, 10, 3, 7 become the bytes 0xA3 and 0x70.
        for (std::int32_t k = c; k < last; ++k)
            sum += unsigned{index[k]} << (8 - bits - bits * (k - c));
        *dst++ = static_cast<std::uint8_t>(sum);
    }
}

}  // namespace

ConvertTarget StandardTarget(std::int32_t depth) {
    ConvertTarget target;
    target.depth = depth;
    WriteStandardPalette(depth, target.palette);
    return target;
}

RowConvert::RowConvert(const BmpDescription& d, const ConvertTarget& target)
    : width_(d.width), depth_(d.depth), target_(target.depth), fields_(d.fields) {
    if (Indexed(target_)) {
        // Widened before multiplying, since the product can exceed 32 bits.
        const std::uint64_t pixels =
            static_cast<std::uint64_t>(d.width) * static_cast<std::uint64_t>(d.height);
        // An indexed input matches only its 2^depth colours and White.
        matcher_ = std::make_unique<PaletteMatcher>(target.palette, 1 << target_,
                                                    Indexed(depth_) ? 0 : pixels);
        whiteIndex_ = matcher_->IndexOf(White);
        // The threshold is 16384 pixels, for example 128 x 128. Encode and StoredRow use the cells
        // whenever they exist; the index of White still comes from the matcher.
        if (target_ == 4 && !Indexed(depth_) && pixels >= (std::uint64_t{1} << 14)) {
            cells_ = std::make_unique<PaletteCells>(target.palette, 16);
        }
    }
    if (Indexed(depth_)) {
        // Entries past the input's palette keep their initial value, so a stored index beyond it
        // still finds a colour, and below also an output index.
        for (std::int32_t i = 0; i < d.paletteSize && i < 256; ++i) colour_[i] = d.palette[i];
        if (matcher_) {
            for (std::int32_t i = 0; i < 256; ++i) index_[i] = matcher_->IndexOf(colour_[i]);
        }
    }
}

RowConvert::~RowConvert() = default;

void RowConvert::Colours(const std::uint8_t* src, std::int32_t held, BgraPixel fill,
                         BgraPixel* pixels) const {
    const std::int32_t width = width_;
    std::int32_t x = 0;
    // Only 16-bit rows can be held in part, so the other depths decode the whole width once held
    // is above 0. With held 0, src is not touched.
    if (held > 0) {
        switch (depth_) {
            case 24:
                for (; x < width; ++x, src += 3) pixels[x] = BgraPixel{src[0], src[1], src[2], 0};
                break;
            case 32:
                std::memcpy(pixels, src, 4 * static_cast<std::size_t>(width));
                x = width;
                break;
            case 16: {
                const BitfieldWord fields = fields_;
                for (; x < held; ++x) pixels[x] = fields.Decode(LoadLE16(src + 2 * x));
                break;
            }
            case 8:
                for (; x < width; ++x) pixels[x] = colour_[src[x]];
                break;
            case 4:
                for (; x < width; ++x) pixels[x] = colour_[IndexAt<4>(src, x)];
                break;
            default:
                for (; x < width; ++x) pixels[x] = colour_[IndexAt<1>(src, x)];
                break;
        }
    }
    // Decoding left x at the first pixel without data: 0 for a missing row, held at 16 bits, the
    // width otherwise. A 16-bit row of width 10 with 7 words held gets `fill` in pixels 7 to 9.
    const BgraPixel rest = depth_ == 16 ? fill : White;
    for (; x < width; ++x) pixels[x] = rest;
}

void RowConvert::IndexRow(const std::uint8_t* src, std::int32_t held, std::uint8_t* dst) const {
    // Indexed input to indexed target: one table, a chunk of indices at a time.
    constexpr std::int32_t kChunk = 64;  // a multiple of 8: whole output bytes
    std::uint8_t index[kChunk];
    for (std::int32_t x0 = 0; x0 < width_; x0 += kChunk) {
        const std::int32_t count = width_ - x0 < kChunk ? width_ - x0 : kChunk;
        for (std::int32_t c = 0; c < count; ++c) {
            const std::int32_t x = x0 + c;
            if (held == 0) {
                index[c] = whiteIndex_;
            } else if (depth_ == 8) {
                index[c] = index_[src[x]];
            } else if (depth_ == 4) {
                index[c] = index_[IndexAt<4>(src, x)];
            } else {
                index[c] = index_[IndexAt<1>(src, x)];
            }
        }
        // At 1 bit and width 70, the second chunk packs its 6 indices into the single byte dst[8].
        Pack(index, count, target_, dst + static_cast<std::size_t>(x0) * target_ / 8);
    }
}

void RowConvert::Encode(const BgraPixel* pixels, std::uint8_t* dst) const {
    const std::int32_t width = width_;
    switch (target_) {
        case 32:
            // Relies on BgraPixel being four bytes in stored order: blue, green, red, alpha.
            std::memcpy(dst, pixels, 4 * static_cast<std::size_t>(width));
            return;
        case 24:
            for (std::int32_t x = 0; x < width; ++x, dst += 3) {
                dst[0] = pixels[x].blue;
                dst[1] = pixels[x].green;
                dst[2] = pixels[x].red;
            }
            return;
        case 16:
            for (std::int32_t x = 0; x < width; ++x) StoreLE16(dst + 2 * x, Pack565(pixels[x]));
            return;
        default:
            break;
    }
    constexpr std::int32_t kChunk = 256;  // a multiple of 8: whole output bytes
    std::uint8_t index[kChunk];
    for (std::int32_t x0 = 0; x0 < width; x0 += kChunk) {
        const std::int32_t count = width - x0 < kChunk ? width - x0 : kChunk;
        std::uint8_t* out = dst + static_cast<std::size_t>(x0) * target_ / 8;
        if (cells_) {
            cells_->NearestOfRun(pixels + x0, count, index);
            Pack(index, count, target_, out);
        } else if (target_ == 8) {
            // At 8 bits an index is already an output byte, so it is written in place without
            // Pack.
            matcher_->IndexOfRun(pixels + x0, count, out);
        } else {
            matcher_->IndexOfRun(pixels + x0, count, index);
            Pack(index, count, target_, out);
        }
    }
}

void RowConvert::StoredRow(const std::uint8_t* src, std::uint8_t* dst) const {
    // A held 24- or 32-bit row to an indexed target: matched from the stored bytes.
    constexpr std::int32_t kChunk = 256;  // a multiple of 8: whole output bytes
    std::uint8_t index[kChunk];
    const std::int32_t step = depth_ / 8;
    for (std::int32_t x0 = 0; x0 < width_; x0 += kChunk) {
        const std::int32_t count = width_ - x0 < kChunk ? width_ - x0 : kChunk;
        const std::uint8_t* in =
            src + static_cast<std::size_t>(x0) * static_cast<std::size_t>(step);
        std::uint8_t* out = dst + static_cast<std::size_t>(x0) * target_ / 8;
        if (cells_) {
            cells_->NearestOfStored(in, step, count, index);
            Pack(index, count, target_, out);
        } else if (target_ == 8) {
            matcher_->IndexOfStored(in, step, count, out);
        } else {
            matcher_->IndexOfStored(in, step, count, index);
            Pack(index, count, target_, out);
        }
    }
}

void RowConvert::Row(const std::uint8_t* src, std::int32_t held, BgraPixel fill, BgraPixel* scratch,
                     std::uint8_t* dst) const {
    // The order matters for missing rows: IndexRow handles held 0 itself, while a 24- or 32-bit
    // row with nothing held must skip StoredRow, which reads src, and go through Colours to become
    // White. 16-bit input to any target takes that last path too, the only one that uses scratch.
    if (Indexed(depth_) && Indexed(target_)) return IndexRow(src, held, dst);
    if (held > 0 && (depth_ == 24 || depth_ == 32) && Indexed(target_)) {
        return StoredRow(src, dst);
    }
    Colours(src, held, fill, scratch);
    Encode(scratch, dst);
}

}  // namespace vizir

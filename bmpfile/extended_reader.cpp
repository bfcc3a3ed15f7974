/*
 * Reads bitmap files in many header forms, either into an image or, with a null image, just to
 * check them and count the rows their data lacks. Run drives both: ReadExtendedHeaders gathers the
 * headers, CheckExtended refuses what cannot be decoded, then the colour table and the pixels are
 * read strictly forwards. Everything passes through one Input, whose position tells how far to
 * skip to the colour table and the pixel data, so bytes taken from the source behind its back
 * would shift all that follows. Short pixel data is a count of missing rows, while a failing
 * source is told apart through Input::Error.
 */
#include "bmpfile/extended_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>

#include "bmpfile/bitfield_word.h"
#include "bmpfile/decode_grid.h"
#include "bmpfile/file_signature.h"
#include "bmpfile/rle_decoder.h"
#include "bmpfile/row_buffer_size.h"
#include "image/compression.h"
#include "image/grid_access.h"
#include "image/nothrow_array.h"
#include "image/standard_palette.h"

namespace vizir {
namespace {

constexpr std::size_t MaxInfoHeader = 124;  // the longest known header, V5

// The bytes of `prefix`, then those of `source`, with the position reached.
class Input {
  public:
    // Both the source and the bytes behind the prefix are held by reference and must outlive this
    // object.
    Input(ByteSource& source, std::span<const std::byte> prefix)
        : source_(source), prefix_(prefix) {}

    // A request may straddle the two parts: with 2 prefix bytes left, a Read of 4 takes 2 from the
    // prefix and 2 from the source. The count returned is below the request when the source gives
    // less than the rest.
    std::size_t Read(void* buffer, std::size_t count) {
        auto* out = static_cast<std::byte*>(buffer);
        std::size_t got = 0;
        if (used_ < prefix_.size()) {
            got = std::min(count, prefix_.size() - used_);
            std::memcpy(out, prefix_.data() + used_, got);
            used_ += got;
        }
        if (got < count) got += source_.Read(out + got, count - got);
        position_ += static_cast<std::int64_t>(got);
        return got;
    }
    // The part that overlaps the prefix is read off in pieces, so that `used_` stays right; what
    // remains goes to the source in one call. A count of zero or less does nothing, so callers may
    // pass a plain difference of positions.
    void Skip(std::int64_t count) {
        std::byte piece[4096];
        while (count > 0 && used_ < prefix_.size()) {
            const std::size_t got =
                Read(piece, static_cast<std::size_t>(std::min<std::int64_t>(count, 4096)));
            count -= static_cast<std::int64_t>(got);
            if (got == 0) return;
        }
        if (count <= 0) return;
        source_.Skip(count);
        // This counts the bytes asked for, not bytes known to exist, so after a skip the position
        // may lie past the end of the data.
        position_ += count;
    }
    std::int64_t Position() const { return position_; }
    int Error() const { return source_.Error(); }

  private:
    ByteSource& source_;
    std::span<const std::byte> prefix_;
    std::size_t used_ = 0;
    std::int64_t position_ = 0;
};

// 40, 52 and 56 fall inside the range but belong to Windows headers, so they are taken out; 108
// and 124 are already above it.
bool IsOs2v2Size(std::uint32_t size) {
    return size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56;
}

// Without a file header the size field is the sole evidence that the data is a bitmap, so the list
// is strict there. After a "BM" signature other sizes, such as 80, are let through.
bool IsKnownDibSize(std::uint32_t size) {
    return size == 12 || IsOs2v2Size(size) || size == 40 || size == 52 || size == 56 ||
           size == 108 || size == 124;
}

// The bytes gather in `head` and are parsed from there, so each step asks for no more than it
// needs and nothing is read past the headers of a file that is accepted. On an error the fields
// filled so far are returned with it.
ExtendedHeaders ReadExtendedHeaders(Input& in) {
    ExtendedHeaders h;
    std::byte head[FileHeaderSize + MaxInfoHeader + 16] = {};
    std::size_t have = 0;
    // `wanted` is a total from the start of `head`, not an increment: fill(2) followed by fill(4)
    // reads 2 more bytes. It must not exceed the size of `head`.
    const auto fill = [&](std::size_t wanted) {
        if (have < wanted) have += in.Read(head + have, wanted - have);
        return have >= wanted;
    };
    const auto stop = [&](LoadError error) {
        if (error == LoadError::NotBmp) {
            // The result is ignored on purpose: a file shorter than 16 bytes is examined with the
            // `have` bytes it has.
            fill(16);
            h.foreignFormat = ForeignFormatOf(std::span<const std::byte>(head, have));
        }
        // A failing source also looks like a short one, so a system error takes precedence over
        // the error passed in.
        h.systemError = in.Error();
        h.error = h.systemError != 0 ? LoadError::ReadFailed : error;
        return h;
    };
    if (!fill(2)) return stop(LoadError::TruncatedHeader);
    std::size_t base = 0;
    if (head[0] == std::byte{'B'} && head[1] == std::byte{'M'}) {
        if (!fill(FileHeaderSize + 4)) return stop(LoadError::TruncatedHeader);
        ByteSource fields(std::span<const std::byte>(head, FileHeaderSize));
        ReadFileHeaderFields(fields, h.file);
        base = FileHeaderSize;
    } else {
        // The data then starts with the info header itself; `base` stays 0 and the offsets below
        // hold for both forms.
        h.fileHeader = false;
        h.file.bfType = 0;
        if (!fill(4)) return stop(LoadError::NotBmp);
    }
    std::uint32_t size = 0;
    ByteSource sizeField(std::span<const std::byte>(head + base, 4));
    sizeField.ReadField(size);
    h.info = BmpInfoHeader{};
    h.info.biSize = size;
    h.info.biXPelsPerMeter = 0;
    h.info.biYPelsPerMeter = 0;
    // This comes before the general size check, so that data without a signature is reported as no
    // bitmap rather than as an unsupported header.
    if (!h.fileHeader && !IsKnownDibSize(size)) return stop(LoadError::NotBmp);
    if (size < 12 || (size > 12 && size < 16)) return stop(LoadError::UnsupportedHeader);
    // For example 12 gives Os2v1, 64 gives Os2v2, and 40, 108 or an unlisted 80 give Windows.
    h.kind = size == 12 ? InfoHeaderKind::Os2v1
                        : (IsOs2v2Size(size) ? InfoHeaderKind::Os2v2 : InfoHeaderKind::Windows);
    // Of a 200-byte header the first 124 bytes are parsed; the other 76 still count in `end`
    // below, and Run skips them.
    const std::size_t stored = std::min<std::size_t>(size, MaxInfoHeader);
    if (!fill(base + stored)) return stop(LoadError::TruncatedHeader);
    BmpInfoHeader& info = h.info;
    if (h.kind == InfoHeaderKind::Os2v1) {
        ByteSource fields(std::span<const std::byte>(head + base + 4, 8));
        // This header stores its dimensions as unsigned 16-bit numbers. They are widened through
        // these variables, so 0xFFFF becomes 65535 and the height cannot turn negative, which
        // would mean top-down.
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        fields.ReadField(width);
        fields.ReadField(height);
        fields.ReadField(info.biPlanes);
        fields.ReadField(info.biBitCount);
        info.biWidth = width;
        info.biHeight = height;
    } else {
        ByteSource fields(std::span<const std::byte>(head + base, stored));
        ReadInfoHeaderFields(fields, info);
        info.biSize = size;
    }
    // Set before the masks are read, so a file cut off within its masks still reports its header
    // fields as read.
    h.infoRead = true;
    std::int64_t end = static_cast<std::int64_t>(base) + size;
    const bool bitFields = HasMasks(CompressionOf(info.biCompression));
    const bool wordDepth = info.biBitCount == 16 || info.biBitCount == 32;
    if (h.kind == InfoHeaderKind::Windows && bitFields && wordDepth) {
        // Red, green and blue, and alpha with alpha bit fields or a header that holds it: after
        // a 40-byte header, or inside a longer one.
        std::size_t count =
            CompressionOf(info.biCompression) == Compression::AlphaBitFields || size >= 56 ? 4 : 3;
        // After a 40-byte header the masks are extra bytes, 12 or 16, and move the end of the
        // preamble. In a longer header they are already part of `size`, and the count is held to
        // what fits: a 52-byte header has room for (52 - 40) / 4 = 3, even with alpha bit fields.
        if (size == 40) {
            if (!fill(base + 40 + 4 * count)) return stop(LoadError::TruncatedHeader);
            end += static_cast<std::int64_t>(4 * count);
        } else {
            count = std::min(count, (stored - 40) / 4);
        }
        ByteSource fields(std::span<const std::byte>(head + base + 40, 4 * count));
        for (std::size_t c = 0; c < count; ++c) fields.ReadField(h.masks[c]);
        h.hasMasks = true;
    }
    h.preambleEnd = end;
    return h;
}

// Once the low zeros are shifted out, an unbroken run has the form 2^n - 1 and shares no bit with
// its successor: 0x0380 becomes 7, and 7 & 8 is 0; 0x0500 becomes 5, and 5 & 6 is 4. A zero mask
// means an absent channel and has to return early, as the loop would not end on it.
bool Contiguous(std::uint32_t mask) {
    if (mask == 0) return true;
    while ((mask & 1u) == 0) mask >>= 1;
    return (mask & (mask + 1)) == 0;
}

// The first failing test decides the error, so the order matters: compression comes before depth,
// so that an embedded JPEG or PNG is named as such whatever its bit count. The decoders and Run
// rely on these limits and do not test them again.
LoadError CheckExtended(const ExtendedHeaders& h, const LoadOptions& options) {
    const BmpInfoHeader& info = h.info;
    const Compression compression = CompressionOf(info.biCompression);
    const std::int32_t depth = info.biBitCount;
    // OS/2 2.x gives 3 and 4 meanings of its own.
    if (h.kind == InfoHeaderKind::Os2v2 &&
        (compression == Compression::BitFields || compression == Compression::Jpeg)) {
        return LoadError::Os2Compression;
    }
    if (compression == Compression::Jpeg || compression == Compression::Png) {
        return LoadError::EmbeddedImage;
    }
    // The comparison relies on AlphaBitFields having the highest value among the accepted
    // compressions.
    if (compression > Compression::AlphaBitFields ||
        (compression == Compression::AlphaBitFields && h.kind != InfoHeaderKind::Windows)) {
        return LoadError::UnsupportedCompression;
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 &&
        depth != 32) {
        return LoadError::UnsupportedBitDepth;
    }
    if ((compression == Compression::Rle8 && depth != 8) ||
        (compression == Compression::Rle4 && depth != 4) ||
        (HasMasks(compression) && depth != 16 && depth != 32)) {
        return LoadError::CompressionMismatch;
    }
    if (info.biWidth <= 0) return LoadError::InvalidWidth;
    // The lowest 32-bit value has no positive counterpart in 32 bits, and Run narrows the absolute
    // height back to that type.
    if (info.biHeight == 0 || info.biHeight == std::numeric_limits<std::int32_t>::min()) {
        return LoadError::InvalidHeight;
    }
    // Both factors are below 2^31 here, so the 64-bit product cannot overflow.
    const auto height = static_cast<std::uint64_t>(std::abs(std::int64_t{info.biHeight}));
    if (static_cast<std::uint64_t>(info.biWidth) * height > options.maxPixels) {
        return LoadError::TooManyPixels;
    }
    // Channel takes the shifted mask as the field's highest value, which holds for unbroken masks
    // alone.
    if (h.hasMasks && !std::all_of(std::begin(h.masks), std::end(h.masks), Contiguous)) {
        return LoadError::InvalidMasks;
    }
    const std::uint64_t rowBytes = StoredRowLength(static_cast<std::uint64_t>(info.biWidth),
                                                   static_cast<std::uint64_t>(depth));
    // At 32 bits per pixel, 536870912 pixels make 2^31 bytes, one more than allowed.
    if (rowBytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return LoadError::RowTooLong;
    }
    return LoadError::None;
}

// Whether the rows decode with an alpha channel: bit fields (or alpha bit fields) whose alpha
// mask is set.
bool HasAlphaMask(const ExtendedHeaders& h) {
    return h.hasMasks && HasMasks(CompressionOf(h.info.biCompression)) && h.masks[3] != 0;
}

// One field of a pixel word, widened to 8 bits by rounding v x 255 / (2^n - 1).
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t top = 0;  // 2^n - 1

    // Mask 0x07E0 gives shift 5 and top 63. For a zero mask both stay 0, and the loop, which needs
    // a set bit to stop, is avoided.
    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (mask == 0) return;
        while (((mask >> shift) & 1u) == 0) ++shift;
        top = mask >> shift;
    }
    // Doubling numerator and divisor rounds to nearest in whole numbers: with top 31 and v 16,
    // (8160 + 31) / 62 gives 132, for 131.6. The 64-bit type is needed because v x 510 overflows
    // 32 bits for wide masks. An absent field gives 0 and avoids a division by zero.
    std::uint8_t Scale(std::uint32_t word) const {
        if (top == 0) return 0;
        const std::uint64_t v = (word & mask) >> shift;
        return static_cast<std::uint8_t>((v * 510 + top) / (2 * top));
    }
};

// The masks of a 16-bit file (red, green, blue) as strict rules decode them; a mask wider than
// 16 bits gives one that no classic layout has.
BitfieldWord ClassicWord(const std::uint32_t* masks) {
    // Plain truncation would turn 0x1F800, a 6-bit field, into 0xF800, the red of 5-6-5, and the
    // file would pass for a classic one.
    const auto narrow = [](std::uint32_t mask) {
        return static_cast<std::uint16_t>(mask > 0xFFFF ? 0 : mask);
    };
    return BitfieldWord(narrow(masks[0]), narrow(masks[1]), narrow(masks[2]));
}

// What one load shares between its decoders. The headers and the input are references, so both
// must outlive it; the palette has all 256 entries, so that any index of up to 8 bits finds a
// colour.
struct Decoding {
    const ExtendedHeaders& h;
    Input& in;
    DecodeGrid grid;
    BgraPixel palette[256];
    std::int32_t depth = 0;
    bool topDown = false;
};

// The image row of stored row t.
std::int32_t ImageRow(const Decoding& d, std::int32_t t) {
    // In a bottom-up file of height 5, stored row 0 is image row 4 and stored row 4 is image row
    // 0.
    return d.topDown ? t : d.grid.height - 1 - t;
}

// Uncompressed rows; the rows the data does not hold in full are White. The missing rows.
std::int32_t DecodeRows(Decoding& d, bool& failed) {
    // `failed` is set just for a buffer that cannot be allocated. Data that ends early shows in
    // the returned count, and Run asks the input whether a read error was behind it.
    const BmpInfoHeader& info = d.h.info;
    const std::int32_t width = d.grid.width;
    const std::int32_t height = d.grid.height;
    const std::int32_t depth = d.depth;
    const auto rowBytes = static_cast<std::int64_t>(
        StoredRowLength(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(depth)));
    const bool fields = HasMasks(CompressionOf(info.biCompression));
    // Without bit fields a 16-bit word is split 5-5-5; the alpha mask is then 0, so Scale gives
    // alpha 0.
    Channel red(0x7C00), green(0x03E0), blue(0x001F), alpha;
    if (fields) {
        red = Channel(d.h.masks[0]);
        green = Channel(d.h.masks[1]);
        blue = Channel(d.h.masks[2]);
        alpha = Channel(d.h.masks[3]);
    }
    // 5-5-5 and 5-6-5 widen as strict rules widen them, so that a classic file reads the same
    // in every form; alpha, which strict rules do not read, is rounded.
    const BitfieldWord strictWord = fields ? ClassicWord(d.h.masks) : BitfieldWord();
    const bool classic = depth == 16 && strictWord.Classic();
    // A row longer than kRowPiece is read and decoded in pieces of whole pixels, so that a
    // row of a very wide image (up to 2 GiB) costs no buffer of its own size; a preview only
    // counts, in pieces of 64 KiB.
    constexpr std::int64_t kRowPiece = 1 << 20;
    // The bytes that hold pixels, without the fill at the end of the row: 3 pixels of 24 bits take
    // 9 bytes, while the stored row takes 12.
    const std::int64_t pixelBytes = (std::int64_t{width} * depth + 7) / 8;
    // Multiples of 8 pixels start on a byte at every depth.
    const std::int64_t piecePixels =
        rowBytes <= kRowPiece ? width : std::max<std::int64_t>(8, kRowPiece * 8 / depth / 8 * 8);
    // In pieces at 24 bits, piecePixels is 349525 rounded down to 349520, which makes a buffer of
    // 1048560 bytes.
    const std::int64_t bufferBytes = !d.grid.image ? std::min<std::int64_t>(rowBytes, 65536)
                                     : rowBytes <= kRowPiece ? rowBytes
                                                             : (piecePixels * depth + 7) / 8;
    std::unique_ptr<std::uint8_t[]> row =
        AllocateArray<std::uint8_t>(static_cast<std::uint64_t>(bufferBytes));
    if (!row) {
        failed = true;
        return 0;
    }
    // Pixels `first` to `end` - 1 into image row `y`, from `p`, where pixel `first` starts.
    auto decode = [&](const std::uint8_t* p, std::int32_t first, std::int32_t end, std::int32_t y) {
        for (std::int32_t x = first; x < end; ++x) {
            // Counted from the start of the piece, not of the row, because `p` points at the
            // piece.
            const std::int64_t at = x - first;
            BgraPixel pixel{};
            if (depth <= 8) {
                // Pixels are packed from the high bits down: at depth 4, pixel 2 starts at bit 8
                // and takes the high half of p[1] (shift 4), and pixel 3 starts at bit 12 and
                // takes the low half (shift 0).
                const std::int64_t bit = at * depth;
                const int shift = 8 - depth - static_cast<int>(bit % 8);
                const unsigned index = (p[bit / 8] >> shift) & ((1u << depth) - 1u);
                pixel = d.palette[index];
            } else if (depth == 24) {
                pixel = BgraPixel{p[3 * at], p[3 * at + 1], p[3 * at + 2], 0};
            } else if (depth == 32 && !fields) {
                // The fourth byte is kept in the pixel, yet without masks Run does not mark the
                // image as having an alpha channel.
                pixel = BgraPixel{p[4 * at], p[4 * at + 1], p[4 * at + 2], p[4 * at + 3]};
            } else {
                std::uint32_t word = 0;
                if (depth == 16) {
                    word = static_cast<std::uint32_t>(p[2 * at] | (p[2 * at + 1] << 8));
                } else {
                    word = static_cast<std::uint32_t>(p[4 * at]) |
                           (static_cast<std::uint32_t>(p[4 * at + 1]) << 8) |
                           (static_cast<std::uint32_t>(p[4 * at + 2]) << 16) |
                           (static_cast<std::uint32_t>(p[4 * at + 3]) << 24);
                }
                if (classic) {
                    pixel = strictWord.Decode(static_cast<std::uint16_t>(word));
                    pixel.alpha = alpha.Scale(word);
                } else {
                    pixel = BgraPixel{blue.Scale(word), green.Scale(word), red.Scale(word),
                                      alpha.Scale(word)};
                }
            }
            // There is no bounds test here, unlike DecodeGrid::Put: callers keep x below the
            // width, ImageRow keeps y in range, and the preview branch does not call this.
            d.grid.image->Column(x)[y] = pixel;
        }
    };
    std::int32_t held = 0;
    // `held` counts complete rows, and the first short row ends the loop, as nothing usable can
    // follow it.
    for (; held < height; ++held) {
        std::int64_t got = 0;
        if (d.grid.image && rowBytes <= kRowPiece) {
            got =
                static_cast<std::int64_t>(d.in.Read(row.get(), static_cast<std::size_t>(rowBytes)));
            // A row is complete with its fill bytes included; one that lacks just those counts as
            // missing too.
            if (got == rowBytes) decode(row.get(), 0, width, ImageRow(d, held));
        } else if (d.grid.image) {
            // Decoded as it comes: a row cut short is made White with the missing ones.
            for (std::int32_t first = 0; first < width;) {
                // The sum is formed in 64 bits because first + piecePixels can pass the 32-bit
                // range near the end of a very wide row.
                const auto end =
                    static_cast<std::int32_t>(std::min<std::int64_t>(width, first + piecePixels));
                const auto want =
                    static_cast<std::size_t>((std::int64_t{end - first} * depth + 7) / 8);
                const std::size_t piece = d.in.Read(row.get(), want);
                got += static_cast<std::int64_t>(piece);
                // This leaves `got` below pixelBytes, so the fill is not read and the row is
                // counted as missing.
                if (piece < want) break;
                decode(row.get(), first, end, ImageRow(d, held));
                first = end;
            }
            // The fill has to be consumed, or the next row would start too early. Rows are padded
            // to 4 bytes, so it is at most 3 bytes long.
            if (got == pixelBytes && rowBytes > pixelBytes) {
                std::uint8_t fill[4];
                got += static_cast<std::int64_t>(
                    d.in.Read(fill, static_cast<std::size_t>(rowBytes - pixelBytes)));
            }
        } else {
            // A preview takes the same number of bytes per row as a load, so both count the same
            // missing rows.
            while (got < rowBytes) {
                const auto want = static_cast<std::size_t>(std::min(rowBytes - got, bufferBytes));
                const std::size_t piece = d.in.Read(row.get(), want);
                got += static_cast<std::int64_t>(piece);
                if (piece < want) break;
            }
        }
        if (got < rowBytes) break;
    }
    // With height 10 and 7 rows held, image rows 7 to 9 are filled in a top-down file and rows 0
    // to 2 in a bottom-up one. This also covers what a cut-off row had already decoded in pieces.
    const std::int32_t missing = height - held;
    if (missing > 0) {
        if (d.topDown) {
            d.grid.FillRows(held, height, White);
        } else {
            d.grid.FillRows(0, missing, White);
        }
    }
    return missing;
}

// The input as the run-length decoder reads it.
class RleBytes final : public RleInput {
  public:
    // Reads go through the shared Input, so that the rest of the prefix is used first and errors
    // reach Run.
    explicit RleBytes(Input& in) : in_(in) {}
    std::size_t Read(void* buffer, std::size_t count) override { return in_.Read(buffer, count); }
    int Error() const override { return in_.Error(); }

  private:
    Input& in_;
};

// RLE8 or RLE4 (see DecodeRle).
std::int32_t DecodeRunLength(Decoding& d, bool& failed) {
    RleBytes bytes(d.in);
    return DecodeRle(bytes, d.grid, d.palette, d.topDown, d.depth == 4, failed);
}

// Called before any check, so that a refused file still reports what its headers say.
LoadResult ResultOf(const ExtendedHeaders& h, const LoadOptions& options) {
    LoadResult result;
    result.headerSize = h.info.biSize;
    result.compression = h.info.biCompression;
    result.bitCount = h.info.biBitCount;
    result.width = h.info.biWidth;
    // The height may still be the lowest 32-bit value here: its absolute value, 2147483648, is
    // formed in 64 bits and held to 2147483647.
    result.height = static_cast<std::int32_t>(std::min<std::int64_t>(
        std::abs(std::int64_t{h.info.biHeight}), std::numeric_limits<std::int32_t>::max()));
    result.planes = h.info.biPlanes;
    result.maxPixels = options.maxPixels;
    result.foreignFormat = h.foreignFormat;
    return result;
}

// Reads the colour table into `palette` (256 entries): entries the file supplies, the standard
// colour of an entry it ends before, White past the table.
void ReadPalette(Input& in, const ExtendedHeaders& h, std::int32_t depth, BgraPixel* palette) {
    // The depth must be at most 8, as 2 to the power of depth entries are written into 256.
    std::fill(palette, palette + 256, White);
    const std::int32_t full = 1 << depth;
    if (depth == 2) {
        const std::uint8_t grays[4] = {0, 85, 170, 255};
        for (int i = 0; i < 4; ++i) palette[i] = BgraPixel{grays[i], grays[i], grays[i], 0};
    } else {
        WriteStandardPalette(depth, palette);
    }
    std::int64_t count = full;
    // A used count of 10 at depth 4 gives 10 entries; a count above the full table, such as 300 at
    // depth 8, is cut to 256.
    if (h.kind != InfoHeaderKind::Os2v1 && h.info.biClrUsed > 0) {
        count = std::min<std::int64_t>(full, h.info.biClrUsed);
    }
    const std::int64_t entryBytes = h.kind == InfoHeaderKind::Os2v1 ? 3 : 4;
    const std::int64_t at = in.Position();
    // The table must not run into the pixel data: from position 54 to pixels at 94 there is room
    // for 40 / 4 = 10 entries. An offset before the current position says nothing about the table
    // and is passed over.
    if (h.fileHeader && h.file.bfOffBits >= at) {
        count = std::min<std::int64_t>(count, (h.file.bfOffBits - at) / entryBytes);
    }
    bool ended = false;
    for (std::int64_t i = 0; i < count; ++i) {
        std::uint8_t entry[4] = {0, 0, 0, 0};
        // After the first incomplete entry no more reads are tried, and the standard colours set
        // above stay in place. A 3-byte entry leaves its fourth byte 0.
        if (!ended && in.Read(entry, static_cast<std::size_t>(entryBytes)) ==
                          static_cast<std::size_t>(entryBytes)) {
            palette[i] = BgraPixel{entry[0], entry[1], entry[2], entry[3]};
        } else {
            ended = true;
        }
    }
    // Entries the file never claimed to have lose their standard colour, unlike those it claimed
    // but ended before.
    for (std::int64_t i = count; i < full; ++i) palette[i] = White;
}

// The load and the preview: with `image` null, nothing is stored.
LoadResult Run(ByteSource& source, std::span<const std::byte> prefix, BmpImage* image,
               const LoadOptions& options, ExtendedHeaders& h) {
    Input in(source, prefix);
    h = ReadExtendedHeaders(in);
    LoadResult result = ResultOf(h, options);
    // A refused load leaves a 1 x 1 image of depth 1 instead of half-decoded pixels. With NotBmp,
    // which comes from the header reader before the image is touched, the caller's image stays as
    // it was.
    const auto refuse = [&](LoadError error) {
        result.error = error;
        if (image && error != LoadError::NotBmp) {
            image->Resize(1, 1);
            image->ChangeBitDepth(1);
        }
        return result;
    };
    const auto readFailed = [&]() {
        result.systemError = in.Error();
        return refuse(LoadError::ReadFailed);
    };
    if (h.error == LoadError::ReadFailed) {
        result.systemError = h.systemError;
        return refuse(LoadError::ReadFailed);
    }
    if (h.error != LoadError::None) return refuse(h.error);
    if (image) image->SetPelsPerMeter(h.info.biXPelsPerMeter, h.info.biYPelsPerMeter);
    const LoadError refusal = CheckExtended(h, options);
    if (refusal != LoadError::None) return refuse(refusal);

    const std::int32_t depth = h.info.biBitCount;
    const std::int32_t width = h.info.biWidth;
    const auto height = static_cast<std::int32_t>(std::abs(std::int64_t{h.info.biHeight}));
    result.height = height;
    Decoding d{h, in, DecodeGrid{image, width, height}, {}, depth, h.info.biHeight < 0};
    if (image) {
        image->ChangeBitDepth(LoadedDepth(depth));
        // DecodeRows writes each pixel, decoded or White, so it does not depend on what a new grid
        // holds.
        if (!GridAccess::AllocateUnset(*image, width, height)) {
            return refuse(LoadError::OutOfMemory);
        }
    }
    // What lies between the header and the colour table or rows (the rest of a header longer
    // than the known ones).
    in.Skip(h.preambleEnd - in.Position());
    std::fill(d.palette, d.palette + 256, White);
    if (depth <= 8) ReadPalette(in, h, depth, d.palette);
    if (in.Error() != 0) return readFailed();
    if (image && depth <= 8) {
        // The limit is the size of the image's own palette; entries past the file's table are
        // White in d.palette.
        for (std::int32_t i = 0; i < image->PaletteSize(); ++i) {
            image->SetPaletteEntry(i, d.palette[i]);
        }
    }
    // The input moves forwards only: an offset at or before the current position is ignored, and
    // the pixels are taken from where the reading stands.
    if (h.fileHeader && h.file.bfOffBits > in.Position()) in.Skip(h.file.bfOffBits - in.Position());
    bool failed = false;
    result.missingRows = IsRunLength(CompressionOf(h.info.biCompression))
                             ? DecodeRunLength(d, failed)
                             : DecodeRows(d, failed);
    // Tested before the other outcomes, since a failed read also ends the rows early and would
    // otherwise pass for short data.
    if (in.Error() != 0) return readFailed();
    if (failed) return refuse(LoadError::OutOfMemory);
    // The pixels hold the file's alpha where its bit fields have an alpha mask.
    if (image) image->SetAlphaChannel(HasAlphaMask(h));
    // Without refuseShort the caller keeps the image, White rows included, and finds the count in
    // the result.
    if (options.refuseShort && result.missingRows > 0) return refuse(LoadError::ShortPixelData);
    return result;
}

}  // namespace

// Works on refused headers as well, so it names compressions that CheckExtended turns away.
std::string FormDescription(const ExtendedHeaders& h) {
    std::string text;
    const std::uint32_t size = h.info.biSize;
    switch (h.kind) {
        case InfoHeaderKind::Os2v1:
            text = "OS/2 1.x header (12 bytes)";
            break;
        case InfoHeaderKind::Os2v2:
            text = "OS/2 2.x header (" + std::to_string(size) + " bytes)";
            break;
        case InfoHeaderKind::Windows: {
            const char* name = size == 40    ? "Windows 3.x"
                               : size == 52  ? "Windows V2"
                               : size == 56  ? "Windows V3"
                               : size == 108 ? "Windows V4"
                               : size == 124 ? "Windows V5"
                                             : "Windows";
            text = std::string(name) + " header (" + std::to_string(size) + " bytes)";
            break;
        }
    }
    const std::int32_t depth = h.info.biBitCount;
    text += ", " + std::to_string(depth) + (depth == 1 ? " bit" : " bits");
    const char* compression = CompressionName(h.info.biCompression);
    // In this header kind the values 3 and 4 stand for other methods than in Windows files, so the
    // common names are replaced.
    if (h.kind == InfoHeaderKind::Os2v2) {
        if (CompressionOf(h.info.biCompression) == Compression::BitFields)
            compression = "Huffman 1D";
        if (CompressionOf(h.info.biCompression) == Compression::Jpeg) compression = "RLE24";
    }
    if (CompressionOf(h.info.biCompression) != Compression::None) {
        text += ", ";
        // A value without a name is shown as its number.
        text += compression ? compression : "compression " + std::to_string(h.info.biCompression);
    }
    text += h.info.biHeight < 0 ? ", top-down" : ", bottom-up";
    if (!h.fileHeader) text += ", no file header";
    return text;
}

// True when the strict rules accept the file and would give the same pixels as this reader; any
// doubtful form gives false.
bool StrictReadsSame(const BmpHeaders& headers, const LoadOptions& options) {
    if (headers.error != LoadError::None) return false;
    const BmpInfoHeader& info = headers.info;
    const std::uint32_t size = info.biSize;
    if (size == 12 || IsOs2v2Size(size)) return false;
    if (CheckHeaders(info, options) != LoadError::None) return false;
    if (info.biBitCount == 16 && CompressionOf(info.biCompression) == Compression::BitFields) {
        // Extended rules widen the fields of other layouts exactly.
        BitfieldWord fields;
        ByteSource masks(MaskBlock(headers));
        fields.ReadMasks(masks);
        if (!fields.Classic()) return false;
    }
    // Above 8 bits no colour table affects the pixels. At 8 bits or fewer just the plain case
    // counts as equal: a 40-byte header with a full-sized table.
    return info.biBitCount > 8 || (size == 40 && info.biClrUsed == 0);
}

LoadResult LoadExtended(ByteSource& source, std::span<const std::byte> prefix, BmpImage& image,
                        const LoadOptions& options) {
    ExtendedHeaders headers;
    return Run(source, prefix, &image, options, headers);
}

// Besides the headers this reads through all the pixel data to count missing rows, so the source
// is used up to the same point as by a load.
LoadResult PreviewExtended(ByteSource& source, std::span<const std::byte> prefix,
                           const LoadOptions& options, ExtendedHeaders& headers) {
    return Run(source, prefix, nullptr, options, headers);
}

}  // namespace vizir

#include "bmpfile/streamed_recolour.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bmpfile/bmp_headers.h"
#include "bmpfile/file_skip.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/output_file.h"
#include "image/palette_matcher.h"
#include "bmpfile/read_items.h"
#include "bmpfile/row_buffer_size.h"
#include "image/bmp_image.h"
#include "image/integer_power.h"
#include "image/standard_palette.h"

namespace vizir {
namespace {

// Rows move in tiles of about this many bytes.
constexpr std::int64_t kTileBytes = 1 << 20;

// Where the output tile starts in the buffer that holds the input tile
// first: half a page off the input's offsets within a page. A byte read at
// some offset of one tile and written at the same offset of the other would
// otherwise lie a multiple of 4 KiB apart, which processors take for a
// possible overlap and wait on.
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

std::size_t OutputTileOffset(std::size_t tileBytes) {
    return tileBytes + (2048 + 4096 - tileBytes % 4096) % 4096;
}

std::int32_t TileRows(std::int32_t rowBytes, std::int32_t height) {
    std::int64_t rows = kTileBytes / rowBytes;
    if (rows < 1) rows = 1;
    if (rows > height) rows = height;
    return static_cast<std::int32_t>(rows);
}

template <typename T>
std::uint8_t* Put(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
    return at + sizeof value;
}

std::uint8_t* Scaled(std::uint8_t* channel, const std::uint8_t table[256]) {
    *channel = table[*channel];
    return channel;
}

BgraPixel Mapped(BgraPixel p, const std::uint8_t table[256]) {
    return BgraPixel{table[p.blue], table[p.green], table[p.red], p.alpha};
}

}  // namespace

StreamedRecolour::StreamedRecolour() = default;
StreamedRecolour::~StreamedRecolour() = default;

bool StreamedRecolour::Accepts(const BmpHeaders& headers, const LoadOptions& options) {
    // The same checks as BmpImage::Load; any refusal declines.
    if (headers.error != LoadError::None) return false;
    if (CheckHeaders(headers.info, options) != LoadError::None) return false;
    const BmpInfoHeader& info = headers.info;
    return SavedSizesOf(info.biBitCount, info.biWidth, info.biHeight).fileBytes <= 4294967295.0;
}

bool StreamedRecolour::TargetAccepted(const char* path) {
    // A target that is not a regular file is written in place, so it could
    // be the very file still being read.
    if (!path || !*path) return false;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
}

bool StreamedRecolour::Open(const char* path, const LoadOptions& options) {
    owned_.reset(path && *path ? std::fopen(path, "rb") : nullptr);
    if (!owned_) return false;
    const BmpHeaders headers = ReadBmpHeaders(owned_.get());
    return Open(owned_, headers, options);
}

bool StreamedRecolour::Open(FileHandle& input, const BmpHeaders& headers,
                            const LoadOptions& options) {
    readError_ = headers.error == LoadError::ReadFailed ? headers.systemError : 0;
    if (!input || !Accepts(headers, options)) return false;
    input_ = &input;
    file_ = input.get();
    std::FILE* file = file_;
    const BmpFileHeader& fileHeader = headers.file;
    const BmpInfoHeader& info = headers.info;
    const std::uint32_t compression = info.biCompression;
    const std::int32_t depth = info.biBitCount;

    depth_ = depth;
    width_ = info.biWidth;
    height_ = info.biHeight;
    rowBytes_ = StoredRowBytes(info.biWidth, depth);
    compression_ = compression;
    maxPixels_ = options.maxPixels;
    xPelsPerMeter_ = info.biXPelsPerMeter;
    yPelsPerMeter_ = info.biYPelsPerMeter;

    if (depth <= 8) {
        WriteStandardPalette(depth, palette_);
        ReadColourTableEntries(file, fileHeader.bfOffBits, depth, palette_);
    }

    const std::int64_t gap = PixelDataGap(fileHeader.bfOffBits, depth, compression);
    if (depth == 16 && compression != 0) fields_.ReadMasks(file);
    SkipBytes(file, gap);
    readError_ = ReadErrorOf(file);
    return readError_ == 0;
}

bool StreamedRecolour::Write(const char* path, const PixelRegion& region,
                             const std::uint8_t table[256], LoadResult& load) {
    if (!file_ || readError_ != 0 || !TargetAccepted(path)) return false;

    OutputFile out;
    saved_ = out.Open(path);
    if (!saved_.ok()) return false;
    std::FILE* o = out.Stream();

    const SavedSizes sizes = SavedSizesOf(depth_, width_, height_);
    std::uint8_t header[54] = {};
    std::uint8_t* at = header;
    at = Put(at, BmpSignature);
    at = Put(at, static_cast<std::uint32_t>(sizes.fileBytes));
    at = Put(at, std::uint16_t{0});
    at = Put(at, std::uint16_t{0});
    at = Put(at, static_cast<std::uint32_t>(sizes.paletteBytes + 54.0));
    at = Put(at, static_cast<std::uint32_t>(InfoHeaderSize));
    at = Put(at, width_);
    at = Put(at, height_);
    at = Put(at, std::uint16_t{1});
    at = Put(at, static_cast<std::uint16_t>(depth_));
    at = Put(at, std::uint32_t{depth_ == 16 ? 3u : 0u});
    at = Put(at, static_cast<std::uint32_t>(sizes.pixelBytes));
    at = Put(at, xPelsPerMeter_ == 0 ? DefaultPelsPerMeter : xPelsPerMeter_);
    at = Put(at, yPelsPerMeter_ == 0 ? DefaultPelsPerMeter : yPelsPerMeter_);
    at = Put(at, std::uint32_t{0});
    Put(at, std::uint32_t{0});
    if (std::fwrite(header, 1, sizeof header, o) != sizeof header) out.NoteWriteFailure();

    std::int32_t missingRows = 0;
    bool written = false;
    if (depth_ == 16) {
        static const std::uint8_t kMasks[12] = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
        if (std::fwrite(kMasks, 1, sizeof kMasks, o) != sizeof kMasks) out.NoteWriteFailure();
        written = WriteBitfieldRows(o, region, table, missingRows);
    } else {
        if (depth_ <= 8) {
            const auto n = static_cast<std::size_t>(IntegerPower(2, depth_));
            if (std::fwrite(palette_, sizeof(BgraPixel), n, o) != n) out.NoteWriteFailure();
        }
        written = WriteRows(o, region, table, missingRows);
    }
    if (!written && readError_ == 0) out.NoteWriteFailure();
    rowsRead_ = true;
    file_ = nullptr;
    input_->reset();
    // The unfinished result is discarded with `out`.
    if (readError_ != 0) return false;

    load = LoadResult{};
    load.compression = compression_;
    load.bitCount = depth_;
    load.width = width_;
    load.height = height_;
    load.maxPixels = maxPixels_;
    load.missingRows = missingRows;
    saved_ = out.Commit();
    return saved_.ok();
}

bool StreamedRecolour::WriteRows(std::FILE* out, const PixelRegion& region,
                                 const std::uint8_t table[256], std::int32_t& missingRows) {
    const std::int32_t width = width_;
    const std::int32_t rowBytes = rowBytes_;
    const std::int32_t tileRows = TileRows(rowBytes, height_);
    const std::size_t tileBytes = static_cast<std::size_t>(tileRows) * rowBytes;
    // Zeroed once: only pixel bytes are ever written, so the fill bytes at the
    // end of every row stay 0, and so do the unused bits of a last indexed byte.
    std::vector<std::uint8_t> buffers(OutputTileOffset(tileBytes) + tileBytes, 0);
    std::uint8_t* const in = buffers.data();
    std::uint8_t* const outTile = buffers.data() + OutputTileOffset(tileBytes);

    // Indexed depths: the output index of every palette index, outside and
    // inside the region, and of a white pixel (a row the file did not hold).
    std::uint8_t plain[256] = {};
    std::uint8_t lit[256] = {};
    std::uint8_t plainWhite = 0;
    std::uint8_t litWhite = 0;
    const bool regionEmpty = region.left > region.right || region.top > region.bottom;
    if (depth_ <= 8) {
        const std::int32_t n = IntegerPower(2, depth_);
        for (std::int32_t i = 0; i < n; ++i) {
            plain[i] = LinearNearest(palette_, n, palette_[i]);
            if (!regionEmpty) lit[i] = LinearNearest(palette_, n, Mapped(palette_[i], table));
        }
        plainWhite = LinearNearest(palette_, n, White);
        litWhite = LinearNearest(palette_, n, Mapped(White, table));
    }
    // Outside the region every index maps to itself unless the palette
    // repeats a colour; then 8-bit rows are copied there as they are.
    bool plainKeepsIndices = depth_ == 8;
    for (std::int32_t i = 0; plainKeepsIndices && i < 256; ++i) {
        plainKeepsIndices = plain[i] == i;
    }
    std::vector<std::uint16_t> plainPairs;
    std::vector<std::uint16_t> litPairs;
    if (depth_ == 8) {
        if (!plainKeepsIndices) plainPairs = PairMap(plain);
        if (!regionEmpty) litPairs = PairMap(lit);
    }

    bool reading = true;
    for (std::int32_t row = height_ - 1; row >= 0;) {
        const std::int32_t rows = tileRows < row + 1 ? tileRows : row + 1;
        std::size_t got = 0;
        if (reading) got = std::fread(in, 1, static_cast<std::size_t>(rows) * rowBytes, file_);
        if (reading && got < static_cast<std::size_t>(rows) * rowBytes) {
            readError_ = ReadErrorOf(file_);
            if (readError_ != 0) return false;
        }
        const auto full = static_cast<std::int32_t>(got / static_cast<std::size_t>(rowBytes));
        if (full < rows) reading = false;
        for (std::int32_t t = 0; t < rows; ++t) {
            const std::int32_t y = row - t;
            const std::uint8_t* src =
                t < full ? in + static_cast<std::size_t>(t) * rowBytes : nullptr;
            if (!src) ++missingRows;
            std::uint8_t* dst = outTile + static_cast<std::size_t>(t) * rowBytes;
            const bool rowInRegion = !regionEmpty && y >= region.top && y <= region.bottom;
            const std::int32_t left = rowInRegion ? region.left : width;
            const std::int32_t right = rowInRegion ? region.right : width - 1;
            switch (depth_) {
                case 24:
                case 32: {
                    const int step = depth_ / 8;
                    const std::size_t pixelBytes = static_cast<std::size_t>(width) * step;
                    if (src) {
                        std::memcpy(dst, src, pixelBytes);
                    } else {
                        for (std::size_t i = 0; i < pixelBytes; ++i)
                            dst[i] = i % step == 3 ? 0 : 255;
                    }
                    for (std::int32_t x = left; x <= right; ++x) {
                        std::uint8_t* p = dst + static_cast<std::size_t>(x) * step;
                        Scaled(p, table);
                        Scaled(p + 1, table);
                        Scaled(p + 2, table);
                    }
                    break;
                }
                case 8: {
                    // Outside, inside and again outside the region.
                    const std::int32_t bounds[4] = {0, left, right + 1, width};
                    for (int part = 0; part < 3; ++part) {
                        const std::uint8_t* map = part == 1 ? lit : plain;
                        const std::uint8_t white = part == 1 ? litWhite : plainWhite;
                        const std::int32_t end = bounds[part + 1];
                        if (src && part != 1 && plainKeepsIndices) {
                            std::memcpy(dst + bounds[part], src + bounds[part],
                                        static_cast<std::size_t>(end - bounds[part]));
                        } else if (src) {
                            MapBytes(src + bounds[part], dst + bounds[part], end - bounds[part],
                                     map, part == 1 ? litPairs.data() : plainPairs.data());
                        } else {
                            for (std::int32_t x = bounds[part]; x < end; ++x) dst[x] = white;
                        }
                    }
                    break;
                }
                default: {  // 4 and 1 bits: several indices to a byte, the left one highest
                    const int bits = depth_;
                    const int perByte = 8 / bits;
                    const unsigned mask = (1u << bits) - 1u;
                    // 64-bit columns: a row may end just below INT32_MAX.
                    for (std::int64_t first = 0; first < width; first += perByte) {
                        unsigned byte = 0;
                        for (int k = 0; k < perByte && first + k < width; ++k) {
                            const std::int64_t x = first + k;
                            const int shift = 8 - bits - bits * k;
                            const bool inside = x >= left && x <= right;
                            unsigned index;
                            if (src) {
                                // Choosing the table first: g++ 12 with -fsanitize=bounds
                                // miscompiles an index into "(inside ? lit : plain)".
                                const std::uint8_t* map = inside ? lit : plain;
                                index = map[(src[first / perByte] >> shift) & mask];
                            } else {
                                index = inside ? litWhite : plainWhite;
                            }
                            byte |= (index & mask) << shift;
                        }
                        dst[first / perByte] = static_cast<std::uint8_t>(byte);
                    }
                    break;
                }
            }
        }
        const std::size_t bytes = static_cast<std::size_t>(rows) * rowBytes;
        if (std::fwrite(outTile, 1, bytes, out) != bytes) return false;
        row -= rows;
    }
    return true;
}

bool StreamedRecolour::WriteBitfieldRows(std::FILE* out, const PixelRegion& region,
                                         const std::uint8_t table[256], std::int32_t& missingRows) {
    auto decode = [&](unsigned word) { return fields_.Decode(static_cast<std::uint16_t>(word)); };
    auto encode = [](BgraPixel p) {
        return static_cast<std::uint16_t>((p.red / 8u) * 2048u + (p.green / 4u) * 32u +
                                          p.blue / 8u);
    };
    const bool regionEmpty = region.left > region.right || region.top > region.bottom;
    std::vector<std::uint16_t> plain(65536);
    std::vector<std::uint16_t> lit(regionEmpty ? 0 : 65536);
    for (unsigned word = 0; word < 65536; ++word) {
        plain[word] = encode(decode(word));
        if (!regionEmpty) lit[word] = encode(Mapped(decode(word), table));
    }

    const std::int32_t width = width_;
    const std::int32_t rowBytes = rowBytes_;
    const std::int32_t tileRows = TileRows(rowBytes, height_);
    const std::size_t tileBytes = static_cast<std::size_t>(tileRows) * rowBytes;
    std::vector<std::uint8_t> buffers(OutputTileOffset(tileBytes) + tileBytes, 0);
    std::uint8_t* const in = buffers.data();
    std::uint8_t* const outTile = buffers.data() + OutputTileOffset(tileBytes);

    // Every word that lies wholly in the file decodes; once the data ends,
    // each remaining pixel repeats the last complete word (0 before any).
    unsigned last = 0;
    bool ended = std::feof(file_) != 0;
    for (std::int32_t row = height_ - 1; row >= 0;) {
        const std::int32_t rows = tileRows < row + 1 ? tileRows : row + 1;
        std::size_t got = 0;
        if (!ended) {
            got = std::fread(in, 1, static_cast<std::size_t>(rows) * rowBytes, file_);
            if (got < static_cast<std::size_t>(rows) * rowBytes) {
                ended = true;
                readError_ = ReadErrorOf(file_);
                if (readError_ != 0) return false;
            }
        }
        for (std::int32_t t = 0; t < rows; ++t) {
            const std::int64_t start = static_cast<std::int64_t>(t) * rowBytes;
            const std::int32_t whole = CompleteWords(got, start, width);
            if (whole < width) ++missingRows;
            const std::int32_t y = row - t;
            const bool rowInRegion = !regionEmpty && y >= region.top && y <= region.bottom;
            const std::int32_t left = rowInRegion ? region.left : width;
            const std::int32_t right = rowInRegion ? region.right : width - 1;
            const std::uint8_t* src = in + start;
            std::uint8_t* dst = outTile + start;
            // Outside, inside and again outside the region.
            const std::int32_t bounds[4] = {0, left, right + 1, width};
            for (int part = 0; part < 3; ++part) {
                const std::uint16_t* map = part == 1 ? lit.data() : plain.data();
                const std::int32_t end = bounds[part + 1];
                std::int32_t x = bounds[part];
                const std::int32_t stored = end < whole ? end : whole;
                if (x < stored) {
                    // Words in the host's order, which is the file's (little-endian).
                    for (; x < stored; ++x) {
                        std::uint16_t word;
                        std::memcpy(&word, src + 2 * x, 2);
                        word = map[word];
                        std::memcpy(dst + 2 * x, &word, 2);
                    }
                    last = src[2 * (x - 1)] | (src[2 * (x - 1) + 1] << 8);
                }
                if (x >= end) continue;
                const std::uint16_t repeated = map[last];
                for (; x < end; ++x) {
                    dst[2 * x] = static_cast<std::uint8_t>(repeated);
                    dst[2 * x + 1] = static_cast<std::uint8_t>(repeated >> 8);
                }
            }
        }
        const std::size_t bytes = static_cast<std::size_t>(rows) * rowBytes;
        if (std::fwrite(outTile, 1, bytes, out) != bytes) return false;
        row -= rows;
    }
    return true;
}

}  // namespace vizir

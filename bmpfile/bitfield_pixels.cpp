// 16-bit files: each pixel one little-endian word whose bit fields hold red,
// green and blue.
//
// Loading reads the masks when the file has them (biCompression 3; each mask
// is a 16-bit value followed by a 16-bit word that is skipped), otherwise uses
// 5-5-5. A field is shifted down until it fits in 5 bits and multiplied by 8,
// so a 6-bit green loses its lowest bit and every channel ends at most 248.
// Saving always writes 5-6-5 with an explicit mask block.
//
// A short file does not stop a 16-bit load: once the data ends, every pixel
// left repeats the colour of the last complete word read (black when none
// was). A read that fails is not the end of the data: the load stops there.
#include <memory>

#include "bmpfile/bitfield_word.h"
#include "bmpfile/file_skip.h"
#include "bmpfile/read_items.h"
#include "bmpfile/row_buffer_size.h"
#include "image/bmp_image.h"
#include "image/nothrow_array.h"

namespace vizir {
namespace {

constexpr std::int64_t kTileBytes = 1 << 20;

}  // namespace

std::int32_t BmpImage::LoadBitfieldPixels(std::FILE* file, std::uint32_t compression,
                                          std::int64_t gap, int& readError) {
    BitfieldWord fields;
    if (compression != 0) fields.ReadMasks(file);
    SkipBytes(file, gap);
    readError = ReadErrorOf(file);
    if (readError != 0) return 0;
    auto decode = [&](std::uint16_t word) { return fields.Decode(word); };

    // The words of the file form one stream; every word that lies wholly in
    // it decodes, and the first one that does not ends the reading.
    const std::int32_t rowBytes = BitfieldRowSize(width_);
    std::int64_t tileRows = kTileBytes / rowBytes;
    if (tileRows < 16) tileRows = 16;
    if (tileRows > height_) tileRows = height_;
    std::unique_ptr<std::uint8_t[]> buffer =
        AllocateArray<std::uint8_t>(static_cast<std::uint64_t>(tileRows * rowBytes));
    BgraPixel last = decode(0);
    bool ended = !buffer || std::feof(file);
    std::int32_t missingRows = 0;
    for (std::int32_t row = height_ - 1; row >= 0;) {
        const std::int32_t rows =
            static_cast<std::int32_t>(tileRows < row + 1 ? tileRows : row + 1);
        std::size_t got = 0;
        if (!ended) {
            got = std::fread(buffer.get(), 1, static_cast<std::size_t>(rows) * rowBytes, file);
            if (got < static_cast<std::size_t>(rows) * rowBytes) {
                ended = true;
                readError = ReadErrorOf(file);
                if (readError != 0) return 0;
            }
        }
        for (std::int32_t t = 0; t < rows; ++t) {
            const std::int64_t start = static_cast<std::int64_t>(t) * rowBytes;
            const std::int32_t whole = CompleteWords(got, start, width_);
            if (whole < width_) ++missingRows;
            const std::uint8_t* in = buffer ? buffer.get() + start : nullptr;
            const std::int32_t y = row - t;
            for (std::int32_t x = 0; x < whole; ++x) {
                last = decode(static_cast<std::uint16_t>(in[2 * x] | (in[2 * x + 1] << 8)));
                Column(x)[y] = last;
            }
            for (std::int32_t x = whole; x < width_; ++x) Column(x)[y] = last;
        }
        row -= rows;
    }
    return missingRows;
}

bool BmpImage::SaveBitfieldPixels(std::FILE* file) const {
    static const std::uint8_t kMasks[12] = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0x00, 0, 0};
    if (std::fwrite(kMasks, 1, sizeof kMasks, file) != sizeof kMasks) return false;
    const std::int32_t rowBytes = BitfieldRowSize(width_);
    std::int64_t tileRows = kTileBytes / rowBytes;
    if (tileRows < 16) tileRows = 16;
    if (tileRows > height_) tileRows = height_;
    std::unique_ptr<std::uint8_t[]> buffer =
        AllocateZeroedArray<std::uint8_t>(static_cast<std::uint64_t>(tileRows * rowBytes));
    if (!buffer) return false;
    for (std::int32_t row = height_ - 1; row >= 0;) {
        const std::int32_t rows =
            static_cast<std::int32_t>(tileRows < row + 1 ? tileRows : row + 1);
        for (std::int32_t x = 0; x < width_; ++x) {
            const BgraPixel* source = Column(x) + row;
            std::uint8_t* out = buffer.get() + 2 * static_cast<std::size_t>(x);
            for (std::int32_t t = 0; t < rows; ++t, out += rowBytes) {
                const BgraPixel p = *(source - t);
                const unsigned word = (p.red / 8u) * 2048u + (p.green / 4u) * 32u + p.blue / 8u;
                out[0] = static_cast<std::uint8_t>(word);
                out[1] = static_cast<std::uint8_t>(word >> 8);
            }
        }
        const std::size_t bytes = static_cast<std::size_t>(rows) * rowBytes;
        if (std::fwrite(buffer.get(), 1, bytes, file) != bytes) return false;
        row -= rows;
    }
    return true;
}

}  // namespace vizir

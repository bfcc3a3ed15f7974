#include "bmpfile/header_rules.h"

#include <cmath>

#include "bmpfile/row_buffer_size.h"
#include "image/compression.h"
#include "image/integer_power.h"

namespace vizir {

void ReadFileHeaderFields(ByteSource& source, BmpFileHeader& header) {
    source.ReadField(header.bfType);
    source.ReadField(header.bfSize);
    source.ReadField(header.bfReserved1);
    source.ReadField(header.bfReserved2);
    source.ReadField(header.bfOffBits);
}

void ReadInfoHeaderFields(ByteSource& source, BmpInfoHeader& info) {
    source.ReadField(info.biSize);
    source.ReadField(info.biWidth);
    source.ReadField(info.biHeight);
    source.ReadField(info.biPlanes);
    source.ReadField(info.biBitCount);
    source.ReadField(info.biCompression);
    source.ReadField(info.biSizeImage);
    source.ReadField(info.biXPelsPerMeter);
    source.ReadField(info.biYPelsPerMeter);
    source.ReadField(info.biClrUsed);
    source.ReadField(info.biClrImportant);
}

LoadError ReadHeaders(ByteSource& source, BmpFileHeader& fileHeader, BmpInfoHeader& info) {
    source.ReadField(fileHeader.bfType);
    if (fileHeader.bfType != BmpSignature) return LoadError::NotBmp;
    // The info header is taken as 40 bytes whatever biSize says: the longer versions only add
    // fields after these, and the pixel data is found through bfOffBits. A field cut short
    // ends the data, so every later one comes up short too.
    source.ReadField(fileHeader.bfSize);
    source.ReadField(fileHeader.bfReserved1);
    source.ReadField(fileHeader.bfReserved2);
    source.ReadField(fileHeader.bfOffBits);
    ReadInfoHeaderFields(source, info);
    return source.Ended() ? LoadError::TruncatedHeader : LoadError::None;
}

LoadError ReadHeaders(std::FILE* file, BmpFileHeader& fileHeader, BmpInfoHeader& info) {
    ByteSource source(file);
    return ReadHeaders(source, fileHeader, info);
}

BmpHeaders ReadBmpHeaders(ByteSource& source) {
    BmpHeaders headers;
    // The 54 bytes are read at once and the fields taken from them, as from the stream.
    constexpr std::size_t headerBytes = FileHeaderSize + InfoHeaderSize;
    headers.rawCount = source.Read(headers.raw, headerBytes);
    ByteSource fields(std::span<const std::byte>(headers.raw, headers.rawCount));
    headers.error = ReadHeaders(fields, headers.file, headers.info);
    if (headers.error == LoadError::None && headers.info.biBitCount == 16 &&
        CompressionOf(headers.info.biCompression) == Compression::BitFields) {
        headers.rawCount += source.Read(headers.raw + headerBytes, MaskBlockSize);
    }
    // A failed read ends the field reads as the end of the data would; only the error tells
    // the two apart.
    headers.systemError = source.Error();
    if (headers.systemError != 0) headers.error = LoadError::ReadFailed;
    return headers;
}

std::span<const std::byte> MaskBlock(const BmpHeaders& headers) {
    constexpr std::size_t headerBytes = FileHeaderSize + InfoHeaderSize;
    if (headers.rawCount <= headerBytes) return {};
    return std::span<const std::byte>(headers.raw + headerBytes, headers.rawCount - headerBytes);
}

BmpHeaders ReadBmpHeaders(std::FILE* file) {
    ByteSource source(file);
    return ReadBmpHeaders(source);
}

LoadError CheckHeaders(const BmpInfoHeader& info, const LoadOptions& options) {
    const Compression compression = CompressionOf(info.biCompression);
    const std::int32_t depth = info.biBitCount;
    // Run-length encodings, JPEG, PNG and the rest are refused; bit fields only at 16 bits.
    if (compression != Compression::None && compression != Compression::BitFields) {
        return LoadError::UnsupportedCompression;
    }
    if (compression == Compression::BitFields && depth != 16) {
        return LoadError::UnsupportedCompression;
    }
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        return LoadError::UnsupportedBitDepth;
    }
    if (info.biWidth <= 0) return LoadError::InvalidWidth;
    if (info.biHeight < 0) return LoadError::TopDown;
    if (info.biHeight == 0) return LoadError::InvalidHeight;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(info.biWidth) * static_cast<std::uint64_t>(info.biHeight);
    if (pixels > options.maxPixels) return LoadError::TooManyPixels;
    if (StoredRowBytes(info.biWidth, depth) < 0 || RowBufferSize(info.biWidth, depth) < 0) {
        return LoadError::RowTooLong;
    }
    return LoadError::None;
}

std::int32_t StoredRowBytes(std::int32_t width, std::int32_t depth) {
    return depth == 16 ? BitfieldRowSize(width) : RowBufferSize(width, depth);
}

void ReadColourTableEntries(ByteSource& source, std::uint32_t bfOffBits, std::int32_t depth,
                            BgraPixel* entries) {
    // The table fills the room between the headers and the pixel data, up to the depth's full
    // size; biClrUsed is not consulted.
    std::int32_t count = static_cast<std::int32_t>(bfOffBits - 54u) / 4;
    const std::int32_t fullSize = IntegerPower(2, depth);
    if (count > fullSize) count = fullSize;
    for (std::int32_t j = 0; j < count; ++j) source.ReadField(entries[j]);
    for (std::int32_t j = count < 0 ? 0 : count; j < fullSize; ++j) entries[j] = White;
}

std::int64_t PixelDataGap(std::uint32_t bfOffBits, std::int32_t depth, std::uint32_t compression) {
    // The full table size is subtracted even when the file held a shorter table, so after a
    // short table the rows are read right after it.
    std::uint32_t gap = bfOffBits - 54u;
    if (depth < 16) gap -= 4u * static_cast<std::uint32_t>(IntegerPower(2, depth));
    if (depth == 16 && CompressionOf(compression) == Compression::BitFields) gap -= 12u;
    const std::int64_t signedGap = static_cast<std::int32_t>(gap);
    return signedGap < 0 ? 0 : signedGap;
}

SavedSizes SavedSizesOf(std::int32_t depth, std::int32_t width, std::int32_t height) {
    const double bytesPerPixel = depth * 0.125;
    const double rowData = std::ceil(bytesPerPixel * width);
    double fill = 4 - (static_cast<std::int64_t>(rowData) % 4);
    if (fill == 4) fill = 0;
    const double rowTotal = fill + rowData;
    SavedSizes sizes{};
    sizes.pixelBytes = rowTotal * height;
    sizes.paletteBytes = 0.0;
    if (depth <= 8) sizes.paletteBytes = IntegerPower(2, depth) * 4.0;
    if (depth == 16) sizes.paletteBytes = 12.0;
    sizes.fileBytes = (sizes.paletteBytes + sizes.pixelBytes) + 54.0;
    return sizes;
}

}  // namespace vizir

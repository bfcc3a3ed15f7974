#include "cli/load_preview.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <type_traits>

#include "bmpfile/byte_source.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/little_endian.h"

namespace vizir::cli {
namespace {

// 0 while reading `file` has not failed; the error number of the failure once it has.
int ReadErrorOf(std::FILE* file) {
    if (!std::ferror(file)) return 0;
    return errno != 0 ? errno : EIO;
}

// The header fields that follow a signature other than "BM", which a load does not read: each
// field that the file holds in full is stored, the others keep their defaults.
void ReadFieldsAfterSignature(std::FILE* file, BmpFileHeader& fileHeader, BmpInfoHeader& info) {
    unsigned char bytes[FileHeaderSize + InfoHeaderSize - 2];
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::size_t at = 0;
    const auto field = [&](auto& value) {
        using Field = std::remove_reference_t<decltype(value)>;
        if (at + sizeof value <= got) value = LoadLE<Field>(bytes + at);
        at += sizeof value;
    };
    field(fileHeader.bfSize);
    field(fileHeader.bfReserved1);
    field(fileHeader.bfReserved2);
    field(fileHeader.bfOffBits);
    field(info.biSize);
    field(info.biWidth);
    field(info.biHeight);
    field(info.biPlanes);
    field(info.biBitCount);
    field(info.biCompression);
    field(info.biSizeImage);
    field(info.biXPelsPerMeter);
    field(info.biYPelsPerMeter);
    field(info.biClrUsed);
    field(info.biClrImportant);
}

// How many bytes `file` holds from where it stands, counting no further than `limit`: the
// length tells for a regular file; anything else is read and the bytes dropped, as far as a
// load would read. `readError` becomes the error number of a read that failed.
std::uint64_t BytesLeft(std::FILE* file, std::uint64_t limit, int& readError) {
    if (std::feof(file) || std::ferror(file)) return 0;
    struct stat status {};
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t at = ftello(file);
        if (at >= 0) {
            if (at >= status.st_size) return 0;
            return std::min(limit, static_cast<std::uint64_t>(status.st_size - at));
        }
    }
    std::array<char, 65536> piece;
    std::uint64_t counted = 0;
    while (counted < limit) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(limit - counted, piece.size()));
        const std::size_t got = std::fread(piece.data(), 1, want, file);
        counted += got;
        if (got < want) {
            readError = ReadErrorOf(file);
            break;
        }
    }
    return counted;
}

// The stored rows that `bytes` of pixel data hold in full. At 16 bits a row counts once its
// pixel words are there, the fill after them not needed.
std::int32_t CompleteRows(std::uint64_t bytes, std::int32_t width, std::int32_t height,
                          std::int32_t depth, std::int32_t rowBytes) {
    const auto rowLength = static_cast<std::uint64_t>(rowBytes);
    std::uint64_t rows = bytes / rowLength;
    if (depth == 16) {
        const std::uint64_t words = 2 * static_cast<std::uint64_t>(width);
        rows = bytes < words ? 0 : (bytes - words) / rowLength + 1;
    }
    return static_cast<std::int32_t>(std::min<std::uint64_t>(rows, height));
}

}  // namespace

LoadPreview PreviewLoad(std::FILE* file, const LoadOptions& options) {
    LoadPreview preview;
    LoadResult& result = preview.result;
    const BmpHeaders headers = ReadBmpHeaders(file);
    preview.fileHeader = headers.file;
    preview.infoHeader = headers.info;
    if (headers.error == LoadError::NotBmp) {
        ReadFieldsAfterSignature(file, preview.fileHeader, preview.infoHeader);
        result.error = LoadError::NotBmp;
        return preview;
    }
    const auto readFailed = [&](int systemError) {
        result.error = LoadError::ReadFailed;
        result.systemError = systemError;
        return preview;
    };
    if (headers.error == LoadError::ReadFailed) return readFailed(headers.systemError);
    if (headers.error != LoadError::None) {
        result.error = headers.error;
        return preview;
    }

    const BmpInfoHeader& info = headers.info;
    result.headerSize = info.biSize;
    result.compression = info.biCompression;
    result.bitCount = info.biBitCount;
    result.width = info.biWidth;
    result.height = info.biHeight;
    result.maxPixels = options.maxPixels;
    result.error = CheckHeaders(info, options);
    if (!result.ok()) return preview;

    const std::int32_t depth = info.biBitCount;
    const std::int32_t width = info.biWidth;
    const std::int32_t height = info.biHeight;
    preview.width = width;
    preview.height = height;
    preview.bitDepth = depth;
    preview.paletteSize = depth <= 8 ? std::int32_t{1} << depth : 0;
    preview.xPelsPerMeter = info.biXPelsPerMeter;
    preview.yPelsPerMeter = info.biYPelsPerMeter;
    // Reading the resolution in dots per inch stores 3780 into an unset field, so it is read
    // from a scratch image: the values above stay as stored.
    BmpImage scratch;
    scratch.SetPelsPerMeter(preview.xPelsPerMeter, preview.yPelsPerMeter);
    preview.horizontalDpi = scratch.HorizontalDpi();
    preview.verticalDpi = scratch.VerticalDpi();

    // What lies between the headers and the rows: the colour table, read as a load reads it,
    // or the masks of a bit-field file, and the gap after them.
    std::uint64_t before = 0;
    if (depth <= 8) {
        std::array<BgraPixel, 256> table{};
        ByteSource source(file);
        ReadColourTableEntries(source, headers.file.bfOffBits, depth, table.data());
    }
    if (const int error = ReadErrorOf(file)) return readFailed(error);
    if (depth == 16 && info.biCompression != 0) before = 12;
    before +=
        static_cast<std::uint64_t>(PixelDataGap(headers.file.bfOffBits, depth, info.biCompression));

    const std::int32_t rowBytes = StoredRowBytes(width, depth);
    const std::uint64_t pixelBytes =
        static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(height);
    int readError = 0;
    const std::uint64_t left = BytesLeft(file, before + pixelBytes, readError);
    if (readError != 0) return readFailed(readError);
    const std::uint64_t held = left > before ? left - before : 0;
    result.missingRows = height - CompleteRows(held, width, height, depth, rowBytes);
    return preview;
}

}  // namespace vizir::cli

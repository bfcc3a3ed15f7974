#include "cli/load_preview.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "bmpfile/bmp_reader.h"
#include "bmpfile/byte_source.h"
#include "bmpfile/extended_reader.h"
#include "bmpfile/file_signature.h"
#include "bmpfile/header_rules.h"

namespace vizir::cli {
namespace {

// 0 while reading `file` has not failed; the error number of the failure once it has.
int ReadErrorOf(std::FILE* file) {
    if (!std::ferror(file)) return 0;
    return errno != 0 ? errno : EIO;
}

// The header fields that follow a signature other than "BM", which a load does not read: each
// field that the file holds in full is stored, the others keep their defaults.
void ReadFieldsAfterSignature(const BmpHeaders& headers, BmpFileHeader& fileHeader,
                              BmpInfoHeader& info) {
    const std::size_t got = headers.rawCount;
    ByteSource source(std::span<const std::byte>(headers.raw, got));
    std::uint16_t signature = 0;
    source.ReadField(signature);
    source.ReadField(fileHeader.bfSize);
    source.ReadField(fileHeader.bfReserved1);
    source.ReadField(fileHeader.bfReserved2);
    source.ReadField(fileHeader.bfOffBits);
    ReadInfoHeaderFields(source, info);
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
    preview.headerBytes = headers.rawCount;
    if (headers.error == LoadError::NotBmp) {
        ReadFieldsAfterSignature(headers, preview.fileHeader, preview.infoHeader);
        result.error = LoadError::NotBmp;
        result.foreignFormat =
            ForeignFormatOf(std::span<const std::byte>(headers.raw, headers.rawCount));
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
    result = LoadResultOf(headers, options);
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
    // The masks of a bit-field file were read with the headers.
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

namespace {

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Whether `file` can be read again from its start: a regular file, or a device that seeks
// (/dev/zero, a disk), which is then read as far as its headers say, not to an end it may
// not have. A FIFO, a pipe, a socket or a terminal cannot.
bool Rewinds(std::FILE* file) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || S_ISFIFO(status.st_mode)) return false;
#if defined(S_ISSOCK)
    if (S_ISSOCK(status.st_mode)) return false;
#endif
    return std::fseek(file, 0, SEEK_SET) == 0;
}

// The most a pipe is copied before it is read: no BMP file is longer than 4 GiB, so what
// follows is no part of one.
constexpr std::uint64_t kMostPipedBytes = std::uint64_t{1} << 32;

}  // namespace

BothPreviews PreviewBoth(std::FILE* file, const LoadOptions& options) {
    BothPreviews both;
    std::unique_ptr<std::FILE, StreamCloser> copy;
    std::FILE* input = file;
    if (!Rewinds(file)) {
        // A pipe: its bytes (up to 4 GiB) go into a temporary file first.
        copy.reset(std::tmpfile());
        if (copy) {
            std::array<char, 65536> piece;
            std::uint64_t copied = 0;
            std::size_t got = 0;
            while (copied < kMostPipedBytes &&
                   (got = std::fread(piece.data(), 1, piece.size(), file)) > 0) {
                if (std::fwrite(piece.data(), 1, got, copy.get()) != got) break;
                copied += got;
            }
            if (std::ferror(file) == 0 && std::fseek(copy.get(), 0, SEEK_SET) == 0) {
                input = copy.get();
            }
        }
        if (input == file) {
            // Nothing to read twice: both see the failure or what was left.
            both.strict = PreviewLoad(file, options);
            both.extended = RulesOutcome(both.strict);
            return both;
        }
    }
    LoadOptions strict = options;
    strict.rules = ReadRules::Strict;
    both.strict = PreviewLoad(input, strict);
    std::clearerr(input);
    RulesOutcome& e = both.extended;
    bool same = false;
    if (both.strict.result.ok() && std::fseek(input, 0, SEEK_SET) == 0) {
        same = StrictReadsSame(ReadBmpHeaders(input), strict);
    }
    if (std::fseek(input, 0, SEEK_SET) != 0) {
        e.result.error = LoadError::ReadFailed;
        e.result.systemError = errno;
        return both;
    }
    LoadOptions extended = options;
    extended.rules = ReadRules::Extended;
    ByteSource source(input);
    ExtendedHeaders headers;
    e.result = PreviewExtended(source, {}, extended, headers);
    if (headers.infoRead) {
        // Also when the masks after the header are cut off: the form is the header's.
        both.form = FormDescription(headers);
        both.extendedHeadersRead = true;
        both.extendedFileHeader = headers.file;
        both.extendedInfoHeader = headers.info;
        both.extendedHasFileHeader = headers.fileHeader;
        both.extendedOs2v1 = headers.kind == InfoHeaderKind::Os2v1;
    }
    if (same) {
        // Read by extended rules as strict rules read it.
        e = RulesOutcome(both.strict);
        return both;
    }
    if (!e.result.ok()) return both;
    const std::int32_t depth = headers.info.biBitCount;
    e.width = headers.info.biWidth;
    e.height = e.result.height;
    e.bitDepth = LoadedDepth(depth);
    e.paletteSize = e.bitDepth <= 8 ? std::int32_t{1} << e.bitDepth : 0;
    e.xPelsPerMeter = headers.info.biXPelsPerMeter;
    e.yPelsPerMeter = headers.info.biYPelsPerMeter;
    BmpImage scratch;
    scratch.SetPelsPerMeter(e.xPelsPerMeter, e.yPelsPerMeter);
    e.horizontalDpi = scratch.HorizontalDpi();
    e.verticalDpi = scratch.VerticalDpi();
    return both;
}

}  // namespace vizir::cli

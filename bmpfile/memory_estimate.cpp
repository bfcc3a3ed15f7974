#include "bmpfile/memory_estimate.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "bmpfile/byte_source.h"
#include "bmpfile/extended_reader.h"
#include "bmpfile/output_file.h"
#include "bmpfile/rename_target.h"
#include "bmpfile/row_buffer_size.h"
#include "bmpfile/streamed_recolour.h"

namespace vizir {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

}  // namespace

BmpHeaders StartHeadersOf(std::span<const std::byte> start) {
    ByteSource source(start);
    return ReadBmpHeaders(source);
}

bool LoadedSizeOf(std::span<const std::byte> start, const LoadOptions& options, std::int64_t& width,
                  std::int64_t& height) {
    // The load's own route and checks: the strict header read first, and from the bytes it
    // took the extended reader for what strict rules do not read to the same pixels.
    ByteSource source(start);
    const BmpHeaders headers = ReadBmpHeaders(source);
    BmpInfoHeader info;
    if (options.rules == ReadRules::Extended && headers.error != LoadError::ReadFailed &&
        !StrictReadsSame(headers, options)) {
        ExtendedHeaders extended;
        // The start of a file holds few of its rows: whether they end early is the load's to
        // find, and a load that refuses a short file has allocated its grid by then.
        LoadOptions headersOnly = options;
        headersOnly.refuseShort = false;
        if (!PreviewExtended(source, std::span<const std::byte>(headers.raw, headers.rawCount),
                             headersOnly, extended)
                 .ok()) {
            return false;
        }
        info = extended.info;
    } else {
        if (headers.error != LoadError::None ||
            CheckHeaders(headers.info, options) != LoadError::None) {
            return false;
        }
        info = headers.info;
    }
    width = info.biWidth;
    height = std::abs(std::int64_t{info.biHeight});
    return true;
}

std::uint64_t LoadedGridBytes(std::span<const std::byte> start, const LoadOptions& options) {
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (!LoadedSizeOf(start, options, width, height)) return 0;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t grid = pixels > kUnknownMemory / 4 ? kUnknownMemory : pixels * 4;
    // The save's row and colour buffers: a sixteenth of the grid is ample.
    return grid > kUnknownMemory - grid / 16 - 4 * kMiB ? kUnknownMemory
                                                        : grid + grid / 16 + 4 * kMiB;
}

std::uint64_t StoredRowBytes(const BmpInfoHeader& info) {
    const std::uint64_t width = info.biWidth > 0 ? static_cast<std::uint64_t>(info.biWidth) : 0;
    return StoredRowLength(width, info.biBitCount);
}

bool NamesRegularFile(const char* path) {
    if (!path || !*path) return false;
#if defined(_WIN32)
    struct _stat64 status {};
    return _stat64(path, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat status {};
    return ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
#endif
}

bool ReadFileStart(const char* path, std::byte (&start)[256], std::size_t& count) {
    count = 0;
    if (!NamesRegularFile(path)) return false;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    count = std::fread(start, 1, sizeof start, file);
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read;
}

bool SavedThroughRename(const char* path) {
    return path && !OutputFile::NamesDescriptor(path) && ReplacedByRename(path);
}

}  // namespace vizir

#include "cli/memory_estimate.h"

#include <cstdlib>
#include <limits>
#include <span>

#include "bmpfile/byte_source.h"
#include "bmpfile/extended_reader.h"
#include "bmpfile/row_buffer_size.h"

namespace vizir::cli {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

}  // namespace

BmpHeaders StartHeaders(const InputShape& shape) {
    ByteSource source(std::span<const std::byte>(shape.start, shape.startCount));
    return ReadBmpHeaders(source);
}

bool LoadedSize(const InputShape& shape, const LoadOptions& options, std::int64_t& width,
                std::int64_t& height) {
    if (!shape.known) return false;
    // The load's own route: the strict header read first, and from the bytes it took the
    // extended reader for what strict rules do not read to the same pixels.
    ByteSource source(std::span<const std::byte>(shape.start, shape.startCount));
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

std::uint64_t RowBytesOf(const BmpInfoHeader& info) {
    const std::uint64_t width = info.biWidth > 0 ? static_cast<std::uint64_t>(info.biWidth) : 0;
    return StoredRowLength(width, info.biBitCount);
}

std::uint64_t LoadedImageBytes(const InputShape& shape, const LoadOptions& options) {
    if (!shape.known) return kNoLimit;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (!LoadedSize(shape, options, width, height)) return 0;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t grid = pixels > kNoLimit / 4 ? kNoLimit : pixels * 4;
    // The save's row and colour buffers: a sixteenth of the grid is ample.
    return grid > kNoLimit - grid / 16 - 4 * kMiB ? kNoLimit : grid + grid / 16 + 4 * kMiB;
}

}  // namespace vizir::cli

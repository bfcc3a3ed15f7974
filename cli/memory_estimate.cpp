/*
 * Hands the first bytes kept in an input's shape to the library's header and size functions; a
 * size or image estimate for an unknown shape is answered here, without the library.
 */
#include "cli/memory_estimate.h"

#include <limits>
#include <span>

#include "bmpfile/memory_estimate.h"

namespace vizir::cli {
namespace {

// The span only borrows the shape's bytes, so it must not outlive them.
std::span<const std::byte> StartOf(const InputShape& shape) {
    return std::span<const std::byte>(shape.start, shape.startCount);
}

}  // namespace

BmpHeaders StartHeaders(const InputShape& shape) {
    return StartHeadersOf(StartOf(shape));
}

bool LoadedSize(const InputShape& shape, const LoadOptions& options, std::int64_t& width,
                std::int64_t& height) {
    return shape.known && LoadedSizeOf(StartOf(shape), options, width, height);
}

std::uint64_t RowBytesOf(const BmpInfoHeader& info) {
    return StoredRowBytes(info);
}

std::uint64_t LoadedImageBytes(const InputShape& shape, const LoadOptions& options) {
    if (!shape.known) return std::numeric_limits<std::uint64_t>::max();
    return LoadedGridBytes(StartOf(shape), options);
}

}  // namespace vizir::cli

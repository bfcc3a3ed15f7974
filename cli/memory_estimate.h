// What a batch job holds at most while it works on an input, estimated from the input's first
// bytes: the library's estimate (bmpfile/memory_estimate.h) on an input's shape. The headers
// are read as the load reads them, so that every form the load accepts is sized by the image
// the load makes of it.
#pragma once

#include <cstdint>
#include <functional>

#include "bmpfile/header_rules.h"
#include "cli/input_shape.h"
#include "image/codec_result.h"

namespace vizir::cli {

// The most bytes a job holds at once while it works on an input of this shape.
using MemoryEstimate = std::function<std::uint64_t(const InputShape& shape)>;

// The two headers of a known input as a strict read and the streamed passes take them.
BmpHeaders StartHeaders(const InputShape& shape);

// The width and height (in rows, top-down or not) of the image a load of `shape` with
// `options` makes; false when the shape is unknown or the load refuses its headers. A short
// start is not a refusal: whether the file ends early is for the load to find.
bool LoadedSize(const InputShape& shape, const LoadOptions& options, std::int64_t& width,
                std::int64_t& height);

// The grid of 4-byte pixels a load of `shape` with `options` allocates, and a little for the
// buffers of a save: 0 when the load refuses the headers before allocating, and the most
// there is (a job that runs alone) when the shape is unknown.
std::uint64_t LoadedImageBytes(const InputShape& shape, const LoadOptions& options);

// Bytes of one stored row of a file with this header, rounded up to four bytes.
std::uint64_t RowBytesOf(const BmpInfoHeader& info);

}  // namespace vizir::cli

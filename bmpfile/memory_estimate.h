// What an operation on a file holds, judged from the file's first bytes before it starts: the
// size a load would give it and the grid that load allocates. Internal; the operations'
// ...MemoryNeeded functions are built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bmpfile/header_rules.h"
#include "image/codec_result.h"

namespace vizir {

// The most there is: the estimate of an input whose shape cannot be known in advance.
inline constexpr std::uint64_t kUnknownMemory = ~std::uint64_t{0};

// The two headers of a file that starts with `start`, as a strict read and the streamed passes
// take them.
BmpHeaders StartHeadersOf(std::span<const std::byte> start);

// The width and height (in rows, top-down or not) of the image a load with `options` makes of
// a file that starts with `start` (its first bytes: more than the longest headers and masks,
// or the whole file); false when the load refuses its headers.
bool LoadedSizeOf(std::span<const std::byte> start, const LoadOptions& options, std::int64_t& width,
                  std::int64_t& height);

// The grid of 4-byte pixels that load allocates, and a little for the buffers of a save: 0
// when the load refuses the headers before allocating.
std::uint64_t LoadedGridBytes(std::span<const std::byte> start, const LoadOptions& options);

// Bytes of one stored row of a file with this header, rounded up to four bytes.
std::uint64_t StoredRowBytes(const BmpInfoHeader& info);

// The first bytes of the regular file at `path` into `start` (256 bytes, or the whole file
// when it is shorter), with their count; false when `path` is no regular file or cannot be
// read, whose shape is then unknown.
bool ReadFileStart(const char* path, std::byte (&start)[256], std::size_t& count);

// Whether `path` names a regular file (links followed), which can be read again.
bool NamesRegularFile(const char* path);

// Whether a save to `path` writes a new file and moves it over the name (a regular file or a
// name that does not exist yet) rather than writing into a descriptor, a device or a FIFO as it
// goes: only then may a streamed pass write while the input is still being read.
bool SavedThroughRename(const char* path);

}  // namespace vizir

// Several inputs in one command: `vizir highlight a.bmp b.bmp c.bmp --out-dir out -j 4`.
//
// With two files and neither --out-dir nor --in-place the command works on INPUT OUTPUT as
// usual. With --out-dir every file is an input and its result keeps its name in DIR; with
// --in-place (and no --out-dir) every input is replaced by its result.
//
// Before anything runs, every output is checked against every input (same device and inode,
// or the same canonical path for outputs that do not exist yet). Without --in-place a job
// whose result would replace any input, its own or another job's, is skipped; with
// --in-place only a job's own input may be replaced, and two inputs that are the same file
// are done once. A path that cannot be examined (a symbolic link loop, a name too long) is
// reported for its file alone. Files are processed in parallel (-j N, by default one per
// core) within a memory budget (--max-memory): each job reserves what it will hold before
// it starts and waits while the budget is spent; a file larger than the whole budget runs
// alone. A failed file is reported as "vizir: PATH: reason" and the run goes on, except that
// once a file fails on a full disk or a spent quota (ENOSPC, EDQUOT) no further file starts:
// one line says how many were not started, and they are counted as skipped. On a terminal a
// progress line
// shows files done, throughput and time left; a last line sums up unless --quiet. The exit
// status is the worst of the files'.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bmpfile/header_rules.h"
#include "image/codec_result.h"

namespace vizir::cli {

struct BatchOptions {
    std::vector<std::string> files;
    std::string outDir;
    bool outDirGiven = false;  // --out-dir appeared, even with an empty name
    bool inPlace = false;
    unsigned jobs = 0;  // 0: one per core
    bool quiet = false;
    std::string maxMemory;  // --max-memory as written
    bool maxMemoryGiven = false;
};

// Adds FILES... and the batch options to `command`.
void AddBatchOptions(CLI::App* command, BatchOptions& options);

// An input as the memory estimate sees it, examined just before its job starts. Only a
// regular file is opened for it; anything else (a pipe, a FIFO, a device) is only looked up,
// so that its job is the one reader of its bytes.
struct InputShape {
    // The input is a regular file and its start was read: `start` holds its first bytes (the
    // whole file when it is shorter), more than the longest headers and masks. False when its
    // shape is unknown until its job reads it.
    bool known = false;
    std::byte start[256] = {};
    std::size_t startCount = 0;
    bool outputIsFile = true;  // the output is a regular file or does not exist yet
};

// The most bytes a job holds at once while it works on an input of this shape.
using MemoryEstimate = std::function<std::uint64_t(const InputShape& shape)>;

// The two headers of a known input as a strict read and the streamed passes take them.
BmpHeaders StartHeaders(const InputShape& shape);

// The grid of 4-byte pixels a load of `shape` with `options` allocates, and a little for the
// buffers of a save: 0 when the load refuses the headers before allocating, and the most
// there is (a job that runs alone) when the shape is unknown.
std::uint64_t LoadedImageBytes(const InputShape& shape, const LoadOptions& options);

// The width and height (in rows, top-down or not) of the image a load of `shape` makes; false
// when the shape is unknown or the load refuses its headers.
bool LoadedSize(const InputShape& shape, const LoadOptions& options, std::int64_t& width,
                std::int64_t& height);

// Bytes of one stored row of a file with this header, rounded up to four bytes.
std::uint64_t RowBytesOf(const BmpInfoHeader& info);

// "512", "64K", "300M", "2G" (powers of 1024; a plain number is bytes). Empty for anything
// else: no digits, a sign, another suffix, or a value beyond 64 bits.
std::optional<std::uint64_t> ParseMemorySize(const std::string& text);

// Half of the memory this process may still use: the cgroup's limit less its usage where
// there is a limit, and at most what /proc/meminfo reports as available.
std::uint64_t DefaultMemoryBudget();

// Runs `job(input, output)` for every input; the job returns an exit status (0, 1 or 3)
// and reports its own errors. `estimate` (may be empty: nothing reserved) tells the budget
// what a job holds. Returns the worst status, or 2 for a usage error.
using BatchJob = std::function<int(const std::string& input, const std::string& output)>;
int RunBatch(const BatchOptions& options, const BatchJob& job, const MemoryEstimate& estimate);

}  // namespace vizir::cli

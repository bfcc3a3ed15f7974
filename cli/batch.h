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
// alone. A failed file is reported as "vizir: PATH: reason" and the run goes on. On a
// terminal a progress line shows files done, throughput and time left; a last line sums up
// unless --quiet. The exit status is the worst of the files'.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What an input's headers say, read just before its job starts.
struct InputShape {
    bool known = false;  // false: the headers could not be read; the load fails early
    std::int64_t width = 0;
    std::int64_t height = 0;  // as stored: negative for a top-down file
    std::int32_t depth = 0;
    std::uint32_t compression = 0;
    bool outputIsFile = true;  // the output is a regular file or does not exist yet
};

// The most bytes a job holds at once while it works on an input of this shape.
using MemoryEstimate = std::function<std::uint64_t(const InputShape& shape)>;

// The grid of 4-byte pixels a load of `shape` allocates, and a little for the buffers of a
// save; 0 when the load refuses the shape before allocating (under `maxPixels` included).
std::uint64_t LoadedImageBytes(const InputShape& shape, std::uint64_t maxPixels);

// Bytes of one stored row of `shape`, rounded up to four bytes.
std::uint64_t RowBytesOf(const InputShape& shape);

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

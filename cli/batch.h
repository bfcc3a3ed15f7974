// Several inputs in one command: `vizir highlight a.bmp b.bmp c.bmp --out-dir out -j 4`.
//
// With two files and no --out-dir the command works on INPUT OUTPUT as usual. With --out-dir
// every file is an input and its result keeps its name in DIR; with --in-place (and no
// --out-dir) every input is replaced by its result. An output that would overwrite its own
// input is skipped unless --in-place is given. Files are processed in parallel (-j N, by
// default one per core); a failed file is reported as "vizir: PATH: reason" and the run
// goes on. On a terminal a progress line shows files done, throughput and time left; a last
// line sums up unless --quiet. The exit status is the worst of the files'.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace vizir::cli {

struct BatchOptions {
    std::vector<std::string> files;
    std::string outDir;
    bool inPlace = false;
    unsigned jobs = 0;  // 0: one per core
    bool quiet = false;
};

// Adds FILES... and the batch options to `command`.
void AddBatchOptions(CLI::App* command, BatchOptions& options);

// Runs `job(input, output)` for every input; the job returns an exit status (0, 1 or 3)
// and reports its own errors. Returns the worst status, or 2 for a usage error.
using BatchJob = std::function<int(const std::string& input, const std::string& output)>;
int RunBatch(const BatchOptions& options, const BatchJob& job);

}  // namespace vizir::cli

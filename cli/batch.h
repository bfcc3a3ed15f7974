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
//
// The parts live beside this file: file_identity.h (where paths lead), batch_plan.h (which
// jobs run), memory_budget.h (--max-memory, the default budget, reservations),
// memory_estimate.h and input_shape.h (what a job holds), batch_progress.h (the progress line).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/memory_estimate.h"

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

// Runs `job(input, output, look)` for every input; the job returns an exit status (0, 1 or 3)
// and reports its own errors. `look` is what the batch found of the output as the job started
// (NotLooked for a single INPUT OUTPUT pair), for SavedThroughRename. `estimate` (may be empty:
// nothing reserved) tells the budget what a job holds. Returns the worst status, or 2 for a usage
// error.
using BatchJob =
    std::function<int(const std::string& input, const std::string& output, OutputLook look)>;
int RunBatch(const BatchOptions& options, const BatchJob& job, const MemoryEstimate& estimate);

}  // namespace vizir::cli

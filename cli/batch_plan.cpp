/*
 * Decides in three passes which jobs may run, marking each that may not with a non-empty reason,
 * which makes the later passes leave it alone. The first pass stops jobs whose input or output
 * could not be identified, the second drops repeated in-place inputs, and the third checks outputs
 * against inputs and against outputs already claimed. The order matters, since the third pass
 * relies on what the second dropped.
 */
#include "cli/batch_plan.h"

namespace vizir::cli {

void PlanJobs(std::vector<PlannedJob>& jobs, bool inPlace) {
    auto stop = [](PlannedJob& j, const std::string& path, const std::string& reason, int status,
                   bool skipped) {
        j.reportPath = path;
        j.reason = reason;
        j.status = status;
        j.skipped = skipped;
    };
    for (PlannedJob& j : jobs) {
        if (!j.inputId.error.empty()) {
            stop(j, j.input, j.inputId.error, kExitInput, false);
        } else if (!j.outputId.error.empty()) {
            stop(j, j.output, j.outputId.error, kExitOutput, false);
        }
    }
    FileIndex inputs;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].reason.empty()) inputs.Add(jobs[i].inputId, i);
    }
    // With --in-place, an input named twice is replaced once, by its first job.
    std::vector<bool> dropped(jobs.size(), false);
    if (inPlace) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            PlannedJob& j = jobs[i];
            if (!j.reason.empty() || !Same(j.inputId, j.outputId)) continue;
            // Only an earlier, undropped job that also replaces its own input counts. With one
            // file as jobs 0, 1 and 2, both later jobs name job 0.
            const std::size_t first = inputs.Find(j.inputId, i, [&](std::size_t k) {
                return k < i && !dropped[k] && Same(jobs[k].inputId, jobs[k].outputId);
            });
            if (first == FileIndex::npos) continue;
            dropped[i] = true;
            stop(j, j.input, "skipped: the same file as " + jobs[first].input + ", done once",
                 kExitOk, true);
        }
    }
    FileIndex outputs;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        PlannedJob& j = jobs[i];
        if (!j.reason.empty()) continue;
        const bool own = Same(j.inputId, j.outputId);
        // Dropped jobs are left out, else the job kept for a file named twice would find its
        // duplicate's input and be skipped too.
        const std::size_t other =
            inputs.Find(j.outputId, i, [&](std::size_t k) { return !dropped[k]; });
        if (own && !inPlace) {
            stop(j, j.input, "skipped: the result would replace the input (use --in-place)",
                 kExitOutput, true);
        } else if (other != FileIndex::npos) {
            stop(j, j.input,
                 "skipped: the result " + j.output + " would replace " + jobs[other].input +
                     ", which is also an input",
                 kExitOutput, true);
        } else if (outputs.Find(j.outputId, i, [](std::size_t) { return true; }) !=
                   FileIndex::npos) {
            stop(j, j.input, "skipped: another input already writes " + j.output, kExitOutput,
                 true);
        } else {
            // Claimed only after every check has passed, so a skipped job does not block a later
            // one with the same output.
            outputs.Add(j.outputId, i);
        }
    }
}

}  // namespace vizir::cli

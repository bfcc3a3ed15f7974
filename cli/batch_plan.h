// Which jobs of a batch may run, decided once every input and output is identified.
//
// A job whose input or output cannot be examined is reported for that path. Without
// --in-place a job whose result would replace any input, its own or another job's, is
// skipped; with --in-place only a job's own input may be replaced, and an input named twice
// is done once, by its first job. Of two jobs writing the same output the first writes it.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/file_identity.h"

namespace vizir::cli {

struct PlannedJob {
    std::string input;
    std::string output;
    FileId inputId;
    FileId outputId;
    // Set by PlanJobs when the job does not run: the path and reason to report, the status it
    // counts with (kExitOk for a duplicate done once), and whether it is counted as skipped
    // rather than failed.
    std::string reportPath;
    std::string reason;
    int status = kExitOk;
    bool skipped = false;
};

// Fills the report fields of every job that does not run; the others keep an empty reason.
void PlanJobs(std::vector<PlannedJob>& jobs, bool inPlace);

}  // namespace vizir::cli

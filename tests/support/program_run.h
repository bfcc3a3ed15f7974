// Running programs from tests: with a shell command line or with an argument
// vector, optionally as another user, collecting the exit status, standard
// output and error (through files in a scratch folder) and the peak memory.
// POSIX only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_files.h"

namespace vizir::testing {

struct ProgramRun {
    int status = -1;  // the exit status, -1 when the program did not exit normally
    std::string out;
    std::string err;
    long peakKiB = 0;  // the program's peak resident memory
};

// The user, group and supplementary groups a program is run as (the caller must
// be allowed to switch to them; a child that cannot exits with status 126).
struct RunAs {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// `text` in single quotes, for a shell command line.
std::string Quoted(const std::string& text);

// Runs argv[0] with `argv`, no shell; its standard output and error go to
// stdout.txt and stderr.txt in `dir`, and come back in the result.
ProgramRun RunArgv(const std::vector<std::string>& argv, const ScratchDir& dir,
                   const std::optional<RunAs>& as = std::nullopt);

// Runs `program` with `arguments`, which are already quoted for the shell and
// may hold redirections.
ProgramRun RunProgram(const std::string& program, const std::string& arguments,
                      const ScratchDir& dir);

// Starts argv[0] with `argv` and returns at once: its standard error goes to
// `errPath`, its standard output to `stdoutFd` (or stays the test's when -1).
// -1 when the process could not be started.
pid_t SpawnArgv(const std::vector<std::string>& argv, const std::string& errPath = "/dev/null",
                int stdoutFd = -1);
// Waits for `pid`: its exit status, or -1 when it did not exit normally.
int WaitForExit(pid_t pid);

#ifdef VIZIR_CLI_PATH
// The vizir tool the test program was built with.
inline ProgramRun RunCli(const std::string& arguments, const ScratchDir& dir) {
    return RunProgram(VIZIR_CLI_PATH, arguments, dir);
}
inline ProgramRun RunCli(const std::vector<std::string>& arguments, const ScratchDir& dir,
                         const std::optional<RunAs>& as = std::nullopt) {
    std::vector<std::string> argv{VIZIR_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunArgv(argv, dir, as);
}
inline pid_t SpawnCli(const std::vector<std::string>& arguments,
                      const std::string& errPath = "/dev/null", int stdoutFd = -1) {
    std::vector<std::string> argv{VIZIR_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return SpawnArgv(argv, errPath, stdoutFd);
}
#endif

}  // namespace vizir::testing

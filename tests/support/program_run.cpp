/*
 * Starts programs by fork and exec and turns the way they ended into a status. RunArgv waits for
 * the child and reads its output back from the scratch files, and RunProgram goes through it with
 * a shell. SpawnArgv returns at once, so its caller has to pass the pid to WaitForExit to collect
 * the child. Except for Quoted, none of this is compiled on Windows.
 */
#include "tests/support/program_run.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace vizir::testing {

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

#if !defined(_WIN32)
ProgramRun RunArgv(const std::vector<std::string>& argv, const ScratchDir& dir,
                   const std::optional<RunAs>& as) {
    const std::string out = dir.File("stdout.txt");
    const std::string err = dir.File("stderr.txt");
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> words = argv;
    // The extra null pointer ends the list, as execv needs. The pointers refer into `words`, which
    // must stay unchanged until the exec.
    std::vector<char*> pointers(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), pointers.begin(),
                   [](std::string& word) { return word.data(); });

    ProgramRun run;
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
            ::dup2(errFd, STDERR_FILENO) < 0)
            ::_exit(125);
        ::close(outFd);
        ::close(errFd);
        // The user is switched last, since an ordinary user may no longer change groups. The
        // output files are open by now, so the new user needs no access to the folder.
        if (as && (::setgroups(as->groups.size(), as->groups.data()) != 0 ||
                   ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0))
            ::_exit(126);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t waited;
    // A signal can interrupt the wait; without the retry the files would be read while the child
    // still runs.
    do {
        waited = ::wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    if (waited == child) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKiB = usage.ru_maxrss;
    }
    const Bytes o = ReadBytes(out);
    const Bytes e = ReadBytes(err);
    run.out.assign(o.begin(), o.end());
    run.err.assign(e.begin(), e.end());
    return run;
}

ProgramRun RunProgram(const std::string& program, const std::string& arguments,
                      const ScratchDir& dir) {
    return RunArgv({"/bin/sh", "-c", Quoted(program) + " " + arguments}, dir);
}
pid_t SpawnArgv(const std::vector<std::string>& argv, const std::string& errPath, int stdoutFd) {
    std::vector<std::string> words = argv;
    std::vector<char*> pointers(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), pointers.begin(),
                   [](std::string& word) { return word.data(); });
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0) ::_exit(126);
        ::dup2(err, STDERR_FILENO);
        if (stdoutFd >= 0) ::dup2(stdoutFd, STDOUT_FILENO);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    // A failed exec still gives a valid pid here and shows only as status 127 in WaitForExit.
    return pid;
}

int WaitForExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace vizir::testing

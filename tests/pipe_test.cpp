// `-` as standard input and output, and results refused on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir::testing {
namespace {

// A case is run twice: `piped` goes through the shell's redirections and must leave piped.bmp,
// `directly` names its files and must leave direct.bmp. The two results are compared byte for
// byte, so both strings have to carry the same options.
struct PipeCase {
    const char* name;
    std::string piped;     // through `-`, with redirections
    std::string directly;  // the same work on named files, writing direct.bmp
};

TEST(Pipes, DashReadsStandardInputAndWritesStandardOutput) {
    ScratchDir dir;
    BmpImage image = PatternImage(33, 17, 24, 6);
    const std::string in = Quoted(dir.File("in.bmp"));
    ASSERT_TRUE(image.Save(dir.File("in.bmp").c_str()).ok());
    const std::string piped = Quoted(dir.File("piped.bmp"));
    const std::string direct = Quoted(dir.File("direct.bmp"));
    const PipeCase cases[] = {
        {"highlight - -", "highlight - - --percent 150 < " + in + " > " + piped,
         "highlight " + in + " " + direct + " --percent 150"},
        {"highlight from a pipe", "highlight - " + piped + " --percent 40 < " + in,
         "highlight " + in + " " + direct + " --percent 40"},
        {"rescale - -", "rescale - - --mode W --amount 10 < " + in + " > " + piped,
         "rescale " + in + " " + direct + " --mode W --amount 10"},
    };
    // All cases write the same two files. The statuses are asserted before the comparison, so a
    // failed run stops the test and cannot be judged by the files an earlier case left.
    for (const PipeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun through = RunCli(c.piped, dir);
        ASSERT_EQ(through.status, 0) << through.err;
        ASSERT_EQ(RunCli(c.directly, dir).status, 0);
        EXPECT_EQ(ReadBytes(dir.File("piped.bmp")), ReadBytes(dir.File("direct.bmp")));
    }
    // info reads a pipe: the same description after the line that names the file.
    const ProgramRun pipedInfo = RunProgram("cat", in + " | " VIZIR_CLI_PATH " info -", dir);
    const ProgramRun namedInfo = RunCli("info " + in, dir);
    ASSERT_EQ(pipedInfo.status, 0) << pipedInfo.err;
    ASSERT_EQ(namedInfo.status, 0);
    EXPECT_EQ(pipedInfo.out.substr(0, 2), "-\n");
    // The comparison starts at the first newline of both outputs, which drops the file name, `-`
    // in one and the path in the other. An output without a newline would make substr throw.
    EXPECT_EQ(pipedInfo.out.substr(pipedInfo.out.find('\n')),
              namedInfo.out.substr(namedInfo.out.find('\n')));
}

// A device that seeks is described from its headers, read in place: /dev/zero, which has no
// end, gives its answer at once rather than being copied until the disk is full.
TEST(Pipes, InfoReadsADeviceThatSeeksInPlace) {
    ScratchDir dir;
    if (::access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero here";
    const ProgramRun run = RunProgram("timeout", "20 " VIZIR_CLI_PATH " info /dev/zero", dir);
    ASSERT_EQ(run.status, 0) << "status 124 is the timeout: " << run.err;
    EXPECT_NE(run.out.find("load               refused: not a BMP file"), std::string::npos)
        << run.out;
}

// Runs vizir with standard output on a new terminal; its status, and what reached the terminal.
ProgramRun RunOnTerminal(const std::vector<std::string>& arguments, const ScratchDir& dir) {
    ProgramRun run;
    // O_NOCTTY keeps the new terminal from becoming the test's own controlling terminal. The other
    // end can be opened once grantpt and unlockpt have succeeded.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
    const std::string slaveName = ::ptsname(master);
    const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) return run;
    // Standard output goes to the terminal and standard error to a file, so the message can be
    // checked apart from what reached the terminal.
    const pid_t pid = SpawnCli(arguments, dir.File("err.txt"), slave);
    ::close(slave);
    // Waiting comes before reading. What the program wrote is then already there, and a poll with
    // no timeout is enough to collect it.
    run.status = WaitForExit(pid);
    pollfd ready{master, POLLIN, 0};
    char buffer[4096];
    while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        run.out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(master);
    const Bytes err = ReadBytes(dir.File("err.txt"));
    run.err.assign(err.begin(), err.end());
    return run;
}

TEST(Pipes, ResultOnATerminalIsRefused) {
    {
        // A machine without /dev/pts (a bare chroot, some containers) has no terminal to give.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        const bool usable = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                            ::access(::ptsname(master), R_OK | W_OK) == 0;
        if (master >= 0) ::close(master);
        if (!usable) GTEST_SKIP() << "no pseudo-terminal can be opened here (is /dev/pts mounted?)";
    }
    ScratchDir dir;
    BmpImage image = PatternImage(8, 8, 24, 7);
    ASSERT_TRUE(image.Save(dir.File("in.bmp").c_str()).ok());
    const std::vector<std::vector<std::string>> commands = {
        {"highlight", dir.File("in.bmp"), "-", "--percent", "150"},
        {"highlight", dir.File("in.bmp"), "/dev/stdout", "--percent", "150"},
        {"convert", dir.File("in.bmp"), "/dev/fd/1", "--depth", "8"},
        {"rescale", dir.File("in.bmp"), "-", "--mode", "W", "--amount", "4"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[2]);
        const ProgramRun run = RunOnTerminal(command, dir);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find("refusing to write a BMP file to a terminal"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("BM"), std::string::npos);
    }
}

}  // namespace
}  // namespace vizir::testing

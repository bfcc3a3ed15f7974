// An OUTPUT that already holds a file. Typed at a shell prompt, a command keeps an existing
// file that is not one of its inputs unless -f is given, so that a glob that matched two files
// (`vizir highlight *.bmp`) cannot turn the second into a copy of the first; in place, into an
// empty file or standard output, with --in-place or --out-dir it writes as before. Run by a
// script it replaces its OUTPUT, so that scripts and Makefiles re-run over their results.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image/bmp_image.h"
#include "tests/test_files.h"
#include "tests/utility_images.h"

namespace vizir {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ProgramRun;
using testing::Quoted;
using testing::ReadBytes;

// The files a case starts with, in the folder its commands run in.
enum class Start {
    TwoFiles,    // a.bmp, b.bmp
    ThreeFiles,  // a.bmp, b.bmp, c.bmp
    WithResult,  // a.bmp and out.bmp, which an earlier run wrote
    WithEmpty,   // a.bmp and an empty out.bmp (mktemp's)
    WithLink,    // a.bmp and link.bmp, a symbolic link to it
};

// Who runs the command.
enum class By {
    Prompt,      // a job-control shell: the command leads its own process group on a terminal
    Script,      // a script started at that terminal: the command is in the script's group
    NoTerminal,  // a program with no terminal, as CI or cron runs it
};

struct ExistingCase {
    const char* name;
    Start start;
    By by;
    const char* command;  // run by the shell in the folder; VIZIR stands for the program
    int runs;             // how many times in a row, each with `status`
    int status;
    std::vector<std::string> kept;     // files whose bytes stay as they were
    std::vector<std::string> changed;  // files whose bytes change
    const char* message;               // in stderr; empty: stderr is empty
    const char* answer = "\n";         // typed at the terminal, should it ask
};

class CliExistingOutput : public ::testing::Test {
  protected:
    // A 24-bit image that every command reads and changes: a different one for each name.
    void Write(const std::string& name, int seed) {
        BmpImage image;
        testing::MakePositionImage(image, 9 + seed, 7 + seed, 40 * seed);
        ASSERT_TRUE(image.SaveFile(File(name).c_str()));
    }
    std::string File(const std::string& name) const { return (work_ / name).string(); }

    void Prepare(Start start) {
        fs::create_directory(work_);
        Write("a.bmp", 1);
        switch (start) {
            case Start::TwoFiles:
                Write("b.bmp", 2);
                break;
            case Start::ThreeFiles:
                Write("b.bmp", 2);
                Write("c.bmp", 3);
                break;
            case Start::WithResult:
                ASSERT_EQ(Run(By::NoTerminal, "VIZIR highlight a.bmp out.bmp --percent 50").status,
                          0);
                break;
            case Start::WithEmpty:
                testing::WriteBytes(File("out.bmp"), Bytes{});
                break;
            case Start::WithLink:
                fs::create_symlink("a.bmp", work_ / "link.bmp");
                break;
        }
        fs::create_directory(work_ / "out");
    }

    ProgramRun Run(By by, std::string command, const std::string& answer = "\n") {
        for (std::size_t at = command.find("VIZIR"); at != std::string::npos;
             at = command.find("VIZIR", at)) {
            command.replace(at, 5, Quoted(VIZIR_CLI_PATH));
        }
        const std::string cd = "cd " + Quoted(work_.string()) + " && ";
        switch (by) {
            case By::Prompt:
                // The shell that leads the session becomes the command, as a job would.
                return OnTerminal(cd + "exec " + command, answer);
            case By::Script:
                return OnTerminal(cd + command + "; exit $?", answer);
            case By::NoTerminal:
                break;
        }
        return testing::RunArgv({"/bin/sh", "-c", cd + command}, dir_);
    }

    // Runs `script` with /bin/sh as the leader of a new session whose controlling terminal is
    // a new pseudo-terminal (standard input and output on it); stderr goes to a file.
    ProgramRun OnTerminal(const std::string& script, const std::string& answer) {
        ProgramRun run;
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
        // Typed ahead: the answer waits in the terminal's input for a question that may come.
        if (::write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
            return run;
        const std::string slave = ::ptsname(master);
        const std::string err = dir_.File("stderr.txt");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            const int terminal = ::open(slave.c_str(), O_RDWR);  // the controlling terminal
            const int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (terminal < 0 || errors < 0) ::_exit(126);
            ::dup2(terminal, STDIN_FILENO);
            ::dup2(terminal, STDOUT_FILENO);
            ::dup2(errors, STDERR_FILENO);
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        run.status = testing::WaitForExit(pid);
        ::close(master);
        const Bytes bytes = ReadBytes(err);
        run.err.assign(bytes.begin(), bytes.end());
        return run;
    }

    testing::ScratchDir dir_;
    fs::path work_ = dir_.path() / "work";
};

TEST_F(CliExistingOutput, AnExistingFileIsReplacedOnlyWhenThatIsAsked) {
    const char* kept = "already exists and is not an input: not replaced without -f (--force)";
    const By prompt = By::Prompt;
    const ExistingCase cases[] = {
        // Typed: a glob that matched two files would turn the second into a copy of the first.
        {"highlight *.bmp",
         Start::TwoFiles,
         prompt,
         "VIZIR highlight *.bmp --percent 120",
         1,
         3,
         {"a.bmp", "b.bmp"},
         {},
         "vizir: b.bmp: already exists and is not an input: not replaced without -f (--force); "
         "to take both files as inputs, add --out-dir DIR or --in-place\n"},
        {"rescale *.bmp",
         Start::TwoFiles,
         prompt,
         "VIZIR rescale *.bmp --mode P --amount 50",
         1,
         3,
         {"a.bmp", "b.bmp"},
         {},
         kept},
        {"convert *.bmp",
         Start::TwoFiles,
         prompt,
         "VIZIR convert *.bmp --depth 8",
         1,
         3,
         {"a.bmp", "b.bmp"},
         {},
         kept},
        {"convert *.bmp, run-length",
         Start::TwoFiles,
         prompt,
         "VIZIR convert *.bmp --depth 4 --compress rle",
         1,
         3,
         {"a.bmp", "b.bmp"},
         {},
         kept},
        {"paste *.bmp",
         Start::ThreeFiles,
         prompt,
         "VIZIR paste *.bmp",
         1,
         3,
         {"a.bmp", "b.bmp", "c.bmp"},
         {},
         "vizir: c.bmp: already exists and is not an input: not replaced without -f "
         "(--force)\n"},
        {"options before the glob",
         Start::TwoFiles,
         prompt,
         "VIZIR --max-pixels 1000 highlight --x 1 *.bmp --percent 120 < /dev/null > /dev/null",
         1,
         3,
         {"a.bmp", "b.bmp"},
         {},
         kept},
        {"re-run over a result",
         Start::WithResult,
         prompt,
         "VIZIR highlight a.bmp out.bmp --percent 150",
         1,
         3,
         {"a.bmp", "out.bmp"},
         {},
         kept},
        // Answered y at the terminal's question, or anything else (kept).
        {"re-run over a result, answered y",
         Start::WithResult,
         prompt,
         "VIZIR highlight a.bmp out.bmp --percent 150",
         2,
         0,
         {"a.bmp"},
         {"out.bmp"},
         "",
         "y\ny\n"},
        {"highlight *.bmp, answered no",
         Start::TwoFiles,
         prompt,
         "VIZIR highlight *.bmp --percent 120",
         1,
         3,
         {"a.bmp", "b.bmp"},
         {},
         kept,
         "no\n"},
        // Asked for: -f or --force, before or after the names.
        {"highlight -f",
         Start::TwoFiles,
         prompt,
         "VIZIR highlight -f a.bmp b.bmp --percent 120",
         1,
         0,
         {"a.bmp"},
         {"b.bmp"},
         ""},
        {"rescale --force",
         Start::TwoFiles,
         prompt,
         "VIZIR rescale a.bmp b.bmp --mode P --amount 50 --force",
         1,
         0,
         {"a.bmp"},
         {"b.bmp"},
         ""},
        {"convert -f",
         Start::TwoFiles,
         prompt,
         "VIZIR convert a.bmp b.bmp --depth 8 -f",
         1,
         0,
         {"a.bmp"},
         {"b.bmp"},
         ""},
        {"paste -f",
         Start::ThreeFiles,
         prompt,
         "VIZIR paste -f a.bmp b.bmp c.bmp",
         1,
         0,
         {"a.bmp", "b.bmp"},
         {"c.bmp"},
         ""},
        {"re-run -f",
         Start::WithResult,
         prompt,
         "VIZIR highlight -f a.bmp out.bmp --percent 150",
         2,
         0,
         {"a.bmp"},
         {"out.bmp"},
         ""},
        // Typed, in place (also through a link), into an empty file or into standard output.
        {"highlight in place",
         Start::TwoFiles,
         prompt,
         "VIZIR highlight a.bmp a.bmp --percent 120",
         2,
         0,
         {"b.bmp"},
         {"a.bmp"},
         ""},
        {"convert in place through a link",
         Start::WithLink,
         prompt,
         "VIZIR convert a.bmp link.bmp --depth 8",
         1,
         0,
         {},
         {"a.bmp"},
         ""},
        {"rescale in place, ./",
         Start::TwoFiles,
         prompt,
         "VIZIR rescale a.bmp ./a.bmp --mode P --amount 50",
         1,
         0,
         {"b.bmp"},
         {"a.bmp"},
         ""},
        {"paste into the destination",
         Start::ThreeFiles,
         prompt,
         "VIZIR paste a.bmp b.bmp b.bmp",
         2,
         0,
         {"a.bmp", "c.bmp"},
         {"b.bmp"},
         ""},
        {"an empty output",
         Start::WithEmpty,
         prompt,
         "VIZIR convert a.bmp out.bmp --depth 8",
         1,
         0,
         {"a.bmp"},
         {"out.bmp"},
         ""},
        {"- into a file",
         Start::TwoFiles,
         prompt,
         "VIZIR highlight a.bmp - --percent 120 > b.bmp",
         2,
         0,
         {"a.bmp"},
         {"b.bmp"},
         ""},
        {"/dev/stdout appended",
         Start::TwoFiles,
         prompt,
         "VIZIR convert a.bmp /dev/stdout --depth 8 >> b.bmp",
         2,
         0,
         {"a.bmp"},
         {"b.bmp"},
         ""},
        // Typed, several inputs: --in-place and --out-dir, twice in a row.
        {"--in-place twice",
         Start::TwoFiles,
         prompt,
         "VIZIR highlight -q *.bmp --in-place --percent 120",
         2,
         0,
         {},
         {"a.bmp", "b.bmp"},
         ""},
        {"--out-dir twice",
         Start::TwoFiles,
         prompt,
         "VIZIR convert -q *.bmp --out-dir out --depth 8",
         2,
         0,
         {"a.bmp", "b.bmp"},
         {"out/a.bmp", "out/b.bmp"},
         ""},
        // A script, started at the terminal or with none, re-runs over its results.
        {"script re-run",
         Start::WithResult,
         By::Script,
         "VIZIR highlight a.bmp out.bmp --percent 150",
         2,
         0,
         {"a.bmp"},
         {"out.bmp"},
         ""},
        {"script re-run of each command",
         Start::ThreeFiles,
         By::Script,
         "VIZIR rescale a.bmp b.bmp --mode P --amount 50 && VIZIR convert a.bmp b.bmp --depth 8 && "
         "VIZIR paste a.bmp b.bmp c.bmp",
         2,
         0,
         {"a.bmp"},
         {"b.bmp", "c.bmp"},
         ""},
        {"re-run with no terminal",
         Start::WithResult,
         By::NoTerminal,
         "VIZIR convert a.bmp out.bmp --depth 4",
         2,
         0,
         {"a.bmp"},
         {"out.bmp"},
         ""},
        // What a script asks for, it gets, as with cp: a script's glob is its author's.
        {"a script's glob",
         Start::TwoFiles,
         By::Script,
         "VIZIR highlight *.bmp --percent 120",
         1,
         0,
         {"a.bmp"},
         {"b.bmp"},
         ""},
    };
    for (const ExistingCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work_);
        Prepare(c.start);
        std::map<std::string, Bytes> before;
        for (const auto& names : {c.kept, c.changed}) {
            for (const std::string& name : names) before[name] = ReadBytes(File(name));
        }
        for (int i = 0; i < c.runs; ++i) {
            const ProgramRun run = Run(c.by, c.command, c.answer);
            EXPECT_EQ(run.status, c.status) << run.err;
            if (*c.message == '\0') {
                EXPECT_EQ(run.err, "");
            } else if (c.message[std::string(c.message).size() - 1] == '\n') {
                EXPECT_EQ(run.err, c.message);
            } else {
                EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            }
        }
        for (const std::string& name : c.kept) {
            EXPECT_TRUE(ReadBytes(File(name)) == before[name]) << name << " changed";
        }
        for (const std::string& name : c.changed) {
            EXPECT_TRUE(ReadBytes(File(name)) != before[name]) << name << " was not written";
            BmpImage image;
            EXPECT_TRUE(image.Load(File(name).c_str()).ok()) << name;
        }
        // Nothing else appeared beside the files.
        for (const auto& entry : fs::directory_iterator(work_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "a.bmp" || name == "b.bmp" || name == "c.bmp" || name == "out" ||
                        name == "out.bmp" || name == "link.bmp")
                << name;
        }
    }
}

// The help of every command that writes an OUTPUT names the option.
TEST_F(CliExistingOutput, EveryCommandWithAnOutputTakesForce) {
    for (const char* command : {"highlight", "rescale", "convert", "paste"}) {
        SCOPED_TRACE(command);
        fs::create_directories(work_);
        const ProgramRun help = Run(By::NoTerminal, std::string("VIZIR ") + command + " --help");
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("-f,--force"), std::string::npos) << help.out;
    }
}

}  // namespace
}  // namespace vizir

// vizir's answer to a command line it cannot follow, and its help: a word nothing takes is named
// first, with the nearest names; `vizir help CMD` is `vizir CMD --help`; help fits the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::ProgramRun;
using testing::RunCli;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Columns on a terminal: UTF-8 characters.
std::size_t Columns(const std::string& line) {
    return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::size_t Widest(const std::string& text) {
    std::size_t widest = 0;
    for (const std::string& line : Lines(text)) widest = std::max(widest, Columns(line));
    return widest;
}

// The subcommands the main help lists.
std::vector<std::string> Subcommands(const testing::ScratchDir& dir) {
    const ProgramRun run = RunCli(std::vector<std::string>{"--help"}, dir);
    std::vector<std::string> names;
    bool listed = false;
    for (const std::string& line : Lines(run.out)) {
        if (line == "Subcommands:") {
            listed = true;
        } else if (listed && line.empty()) {
            break;
        } else if (listed && line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ') {
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return names;
}

TEST(CliUsage, AWordNothingTakesIsNamedWithTheNearestNames) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // the whole of stderr but the line that points to the help
        std::string help;     // the command whose help that line names
    };
    const Case cases[] = {
        // Without it, the option a typo missed was reported as missing, the typo not at all.
        {{"highlight", "in.bmp", "out.bmp", "--precent", "120"},
         "unknown option \"--precent\"; did you mean --percent?",
         "vizir highlight"},
        {{"convert", "a.bmp", "b.bmp", "--dept", "8"},
         "unknown option \"--dept\"; did you mean --depth?",
         "vizir convert"},
        {{"highlight", "a.bmp", "b.bmp", "--percent", "5", "--x-spn=3", "-J", "2"},
         "unknown option \"--x-spn\"; did you mean --x-span?\n"
         "vizir: unknown option \"-J\"; did you mean -j?",
         "vizir highlight"},
        // The command's own options come first, then those of vizir itself.
        {{"rescale", "a.bmp", "b.bmp", "--max", "3"},
         "unknown option \"--max\"; did you mean --max-memory or --max-pixels?",
         "vizir rescale"},
        {{"--stirct", "info", "a.bmp"},
         "unknown option \"--stirct\"; did you mean --strict?",
         "vizir info"},
        {{"convert", "a.bmp", "b.bmp", "--percent", "5"},
         "unknown option \"--percent\"; it is an option of vizir highlight",
         "vizir convert"},
        {{"highlight", "a.bmp", "b.bmp", "--percent", "5", "--zzzzzz"},
         "unknown option \"--zzzzzz\"",
         "vizir highlight"},
        // A control character in the word is shown as an escape.
        {{"info", "--js\x1bn", "a.bmp"},
         "unknown option \"--js\\en\"; did you mean --json?",
         "vizir info"},
        // Subcommands, the one that was meant taking what follows it.
        {{"highlite", "in.bmp", "out.bmp", "--percent", "5"},
         "unknown subcommand \"highlite\"; did you mean highlight?",
         "vizir"},
        {{"ifno", "a.bmp"}, "unknown subcommand \"ifno\"; did you mean info?", "vizir"},
        {{"frobnicate"}, "unknown subcommand \"frobnicate\"", "vizir"},
        {{"help", "hihglight"},
         "unknown subcommand \"hihglight\"; did you mean highlight?",
         "vizir"},
        {{"help", "nosuch"}, "unknown subcommand \"nosuch\"", "vizir"},
        // No word unknown: the parser's own message, pointing to the command's help.
        {{"highlight", "in.bmp", "out.bmp"}, "--percent is required", "vizir highlight"},
    };
    testing::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.message);
        const ProgramRun run = RunCli(c.arguments, dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "vizir: " + c.message + "\nRun '" + c.help + " --help' for usage.\n");
    }
}

TEST(CliUsage, HelpCommandPrintsTheHelpOfTheCommand) {
    testing::ScratchDir dir;
    const std::vector<std::string> names = Subcommands(dir);
    for (const char* name : {"highlight", "info", "rescale", "convert", "paste", "help"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    const ProgramRun main = RunCli(std::vector<std::string>{"--help"}, dir);
    const ProgramRun help = RunCli(std::vector<std::string>{"help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out, main.out);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const ProgramRun asked = RunCli({"help", name}, dir);
        const ProgramRun flag = RunCli({name, "--help"}, dir);
        EXPECT_EQ(asked.status, 0);
        EXPECT_EQ(asked.err, "");
        EXPECT_EQ(flag.status, 0);
        EXPECT_NE(asked.out.find("Usage: vizir " + name + " "), std::string::npos) << asked.out;
        EXPECT_EQ(asked.out, flag.out);
    }
}

// Every line of an option or a subcommand is its name or hangs under the description column,
// which is `column` columns in.
void ExpectHangingDescriptions(const std::string& help, std::size_t column) {
    bool inGroup = false;
    for (const std::string& line : Lines(help)) {
        if (line.empty()) {
            inGroup = false;
        } else if (line == "Positionals:" || line == "Options:" || line == "Subcommands:") {
            inGroup = true;
        } else if (inGroup && line.compare(0, 3, "   ") == 0) {
            EXPECT_GE(line.find_first_not_of(' '), column) << line;
        } else if (inGroup) {
            EXPECT_EQ(line.compare(0, 2, "  "), 0) << line;
        }
        if (!line.empty()) {
            EXPECT_NE(line.back(), ' ') << line;
        }
    }
}

TEST(CliUsage, HelpIsWrappedToEightyColumnsWhenNotOnATerminal) {
    testing::ScratchDir dir;
    // A width in the environment does not change what goes into a file or a pipe.
    ::setenv("COLUMNS", "200", 1);
    std::vector<std::vector<std::string>> helps{{"--help"}};
    for (const std::string& name : Subcommands(dir)) helps.push_back({name, "--help"});
    for (const std::vector<std::string>& arguments : helps) {
        SCOPED_TRACE(arguments[0]);
        const ProgramRun run = RunCli(arguments, dir);
        EXPECT_EQ(run.status, 0);
        EXPECT_LE(Widest(run.out), 80u) << run.out;
        ExpectHangingDescriptions(run.out, 30);
    }
    ::unsetenv("COLUMNS");
}

// vizir ARGUMENTS with standard output on a terminal of `columns` columns: what it printed.
std::string OnTerminal(const std::vector<std::string>& arguments, unsigned short columns,
                       const testing::ScratchDir& dir) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "";
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ::ioctl(terminal, TIOCSWINSZ, &size);
    const pid_t pid = testing::SpawnCli(arguments, dir.File("stderr.txt"), terminal);
    ::close(terminal);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has closed its side
        }
    }
    ::close(master);
    EXPECT_EQ(testing::WaitForExit(pid), 0);
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
}

TEST(CliUsage, HelpFollowsTheTerminalsWidth) {
    testing::ScratchDir dir;
    struct Case {
        unsigned short columns;
        std::size_t widest;  // the width the lines fit
        std::size_t column;  // where the descriptions start
    };
    // Narrower and wider than 80; beyond 100 columns lines grow no longer.
    for (const Case c : {Case{60, 60, 30}, Case{120, 100, 30}, Case{20, 40, 20}}) {
        SCOPED_TRACE(c.columns);
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"--help"}, std::vector<std::string>{"info", "--help"}}) {
            const std::string out = OnTerminal(arguments, c.columns, dir);
            ASSERT_NE(out.find("Usage: vizir"), std::string::npos) << out;
            EXPECT_LE(Widest(out), c.widest) << out;
            EXPECT_GT(Widest(out), c.widest - 10) << out;
            ExpectHangingDescriptions(out, c.column);
        }
    }
}

}  // namespace
}  // namespace vizir

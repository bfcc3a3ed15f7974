// Shell completion: the scripts `vizir completion SHELL` prints, run by the shells themselves.
// Bash is everywhere and its completion is run word by word; zsh and fish, when installed,
// parse their scripts and complete a few command lines with them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::ProgramRun;

// The program `name` as found on PATH; empty when it is not there.
std::string FindProgram(const std::string& name) {
    // The fallback serves only when PATH is unset; a PATH that is set but empty yields no folders
    // and so an empty result.
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    // Folders are tried in PATH order and the first match wins, as in a shell. An empty entry
    // gives a bare name, looked up in the current folder.
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        // Taking an error code keeps an unreadable or missing folder from throwing; it just counts
        // as no match.
        std::error_code error;
        // Both tests are needed, because a folder can also pass the X_OK check.
        if (std::filesystem::is_regular_file(candidate, error) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return "";
}

// The script for `shell`, written into `dir`.
std::string WriteScript(const std::string& shell, const testing::ScratchDir& dir) {
    const ProgramRun run = testing::RunCli(std::vector<std::string>{"completion", shell}, dir);
    // EXPECT and not ASSERT, since GoogleTest's fatal checks can only be used in functions that
    // return void.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string path = dir.File("vizir." + shell);
    testing::WriteBytes(path, testing::Bytes(run.out.begin(), run.out.end()));
    return path;
}

// Splits at any run of white space, so newlines and spaces count alike and empty text gives no
// words. A file name with a space in it would come apart.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// Makes outputs comparable whatever order a shell lists them in. The order is by bytes, not by
// number, so depths read "1 16 2 24 32 4 8", and dashes and capitals come before small letters.
// Duplicates stay, so a word offered twice fails the comparison.
std::string Sorted(const std::string& lines) {
    std::vector<std::string> words = Words(lines);
    std::sort(words.begin(), words.end());
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Sets COMP_WORDS to `words` (the last one being completed, "" for a new word) in `folder` and
// runs the bash completion: the words it offers, sorted, separated by spaces.
std::string BashCompletes(const std::string& bash, const std::string& script,
                          const std::string& folder, const std::vector<std::string>& words,
                          const testing::ScratchDir& dir) {
    // Status 9 means the script could not be loaded or the folder not entered, 8 that _vizir
    // itself failed. After the shift only the command line is left in "$@", and COMP_CWORD points
    // at its last word. The count is tested first because printf without arguments would still
    // print an empty line.
    constexpr const char* kComplete =
        "source \"$1\" && cd \"$2\" && shift 2 || exit 9\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_vizir || exit 8\n"
        "((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // The argument after the -c text becomes $0, so a placeholder is needed there to make the
    // script $1 and the folder $2.
    std::vector<std::string> argv{bash, "-c", kComplete, "bash", script, folder};
    // Each word is passed as its own argument, which keeps an empty last word, the sign of a new
    // word at the cursor.
    argv.insert(argv.end(), words.begin(), words.end());
    const ProgramRun run = testing::RunArgv(argv, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return Sorted(run.out);
}

// Used for bash and zsh. Bash cases give one element per word, while zsh cases put the whole typed
// line in a single element.
struct CompletionCase {
    const char* why;
    std::vector<std::string> words;  // the command line, the word at the cursor last
    const char* offered;             // sorted, separated by spaces
};

TEST(CliCompletion, BashOffersTheCommandsOptionsAndValuesOfTheWordAtTheCursor) {
    const std::string bash = FindProgram("bash");
    if (bash.empty()) GTEST_SKIP() << "bash is not installed";
    testing::ScratchDir dir;
    const std::string script = WriteScript("bash", dir);
    // The folder completed in: two pictures, a folder and a name that begins with dashes.
    const std::filesystem::path folder = dir.path() / "pictures";
    std::filesystem::create_directories(folder / "out");
    for (const char* name : {"a.bmp", "b.bmp", "--odd.bmp"}) {
        testing::WriteBytes((folder / name).string(), testing::Bytes{'B', 'M'});
    }
    // Bash by default breaks words at "=", so --depth=1 arrives as "--depth", "=", "1" and must
    // offer the same as the form with a space. Several cases check that an option's value is not
    // counted as a file or a command: in "paste a.bmp --left 2 b" the word b is the second file,
    // not the third. The lists are exact, so a new command or option may need adding here.
    const CompletionCase cases[] = {
        {"a command", {"vizir", "hi"}, "highlight"},
        {"the listed commands", {"vizir", ""}, "convert help highlight info paste rescale"},
        {"an option of the command", {"vizir", "highlight", "--per"}, "--percent"},
        {"the options of another command", {"vizir", "convert", "--d"}, "--depth --dpi"},
        {"the depths", {"vizir", "convert", "--depth", ""}, "1 16 2 24 32 4 8"},
        {"the depths after =", {"vizir", "convert", "--depth", "=", ""}, "1 16 2 24 32 4 8"},
        {"a depth begun after =", {"vizir", "convert", "--depth", "=", "1"}, "1 16"},
        {"the compressions", {"vizir", "convert", "a.bmp", "b.bmp", "--compress", ""}, "none rle"},
        {"the modes", {"vizir", "rescale", "--mode", ""}, "F H P W"},
        {"folders only for --out-dir", {"vizir", "highlight", "--out-dir", ""}, "out"},
        {"nothing for a number", {"vizir", "highlight", "--percent", ""}, ""},
        {"files after an option's value", {"vizir", "highlight", "--percent", "50", "a"}, "a.bmp"},
        {"files after a flag", {"vizir", "highlight", "--in-place", "b"}, "b.bmp"},
        {"files after short flags",
         {"vizir", "info", "-b", "--json", ""},
         "--odd.bmp a.bmp b.bmp out"},
        {"files after --", {"vizir", "convert", "--", "--"}, "--odd.bmp"},
        {"a value after = is no file",
         {"vizir", "highlight", "--percent", "=", "5", ""},
         "--odd.bmp a.bmp b.bmp out"},
        {"no fourth file for paste", {"vizir", "paste", "a.bmp", "b.bmp", "c.bmp", ""}, ""},
        {"the second file of paste", {"vizir", "paste", "a.bmp", "--left", "2", "b"}, "b.bmp"},
        {"a flag of vizir before the command", {"vizir", "--strict", "c"}, "convert"},
        {"a value of vizir is no command", {"vizir", "--max-pixels", "5", "i"}, "info"},
        {"vizir's options after the command, a short option's value skipped",
         {"vizir", "highlight", "-j", "3", "--s"},
         "--strict --sync"},
        {"vizir's own options", {"vizir", "--v"}, "--version"},
        {"no command's options before the command", {"vizir", "--per"}, ""},
        {"no options of an unknown command", {"vizir", "highlite", "--per"}, ""},
    };
    for (const CompletionCase& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts a new bash, so no completion state carries over from one to the next.
        EXPECT_EQ(BashCompletes(bash, script, folder.string(), c.words, dir), c.offered);
    }
}

// Every option a command's help lists is completed after "vizir COMMAND --".
TEST(CliCompletion, BashCompletesEveryOptionTheHelpLists) {
    const std::string bash = FindProgram("bash");
    if (bash.empty()) GTEST_SKIP() << "bash is not installed";
    testing::ScratchDir dir;
    const std::string script = WriteScript("bash", dir);
    // Group 2 is the option name. Group 1 demands the start, white space, a comma or a bracket
    // before it, so "-f,--force" yields --force but dashes inside a word are passed over.
    const std::regex option("(^|[\\s,\\[])(--[a-z][a-z-]*)");
    for (const char* command : {"highlight", "info", "rescale", "convert", "paste"}) {
        SCOPED_TRACE(command);
        const ProgramRun help = testing::RunCli(std::vector<std::string>{command, "--help"}, dir);
        ASSERT_EQ(help.status, 0) << help.err;
        const std::vector<std::string> offered =
            Words(BashCompletes(bash, script, dir.path().string(), {"vizir", command, "--"}, dir));
        const std::set<std::string> completed(offered.begin(), offered.end());
        // A set, because help text may mention an option more than once.
        std::set<std::string> listed;
        for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end;
             ++it) {
            listed.insert((*it)[2]);
        }
        // Without a lower bound, a help layout the pattern no longer matches would leave the set
        // empty and the loop below would pass without checking anything.
        EXPECT_GE(listed.size(), 5u) << help.out;
        // One direction only: completion may offer options that the command's help does not list.
        for (const std::string& name : listed) EXPECT_EQ(completed.count(name), 1u) << name;
    }
}

TEST(CliCompletion, TheCompletionCommandTakesOnlyTheShellsItWritesFor) {
    testing::ScratchDir dir;
    // The vector type is spelled out because two string literals in braces could also build a
    // std::string from a pair of pointers, and RunCli takes a string as well.
    const ProgramRun unknown = testing::RunCli(std::vector<std::string>{"completion", "tcsh"}, dir);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("tcsh"), std::string::npos) << unknown.err;
    // Nothing goes to standard output, so a redirected script file would not receive the error
    // text.
    EXPECT_EQ(unknown.out, "");
    // The command is left out of the list of commands.
    const ProgramRun help = testing::RunCli(std::vector<std::string>{"--help"}, dir);
    EXPECT_EQ(help.out.find("completion"), std::string::npos) << help.out;
}

struct ShellCheck {
    const char* shell;
    std::vector<std::string> parse;  // the arguments that check a script without running it
};

// Catches syntax errors even where completion itself cannot be driven; the tests further down
// check what is offered.
TEST(CliCompletion, ZshAndFishParseTheirScripts) {
    const ShellCheck checks[] = {
        {"zsh", {"-n"}},
        {"fish", {"--no-execute"}},
    };
    for (const ShellCheck& check : checks) {
        SCOPED_TRACE(check.shell);
        const std::string program = FindProgram(check.shell);
        if (program.empty()) {
            std::printf("%s is not installed: its script is not checked\n", check.shell);
            // Not GTEST_SKIP, which would leave the test and lose the check of the other shell.
            continue;
        }
        testing::ScratchDir dir;
        const std::string script = WriteScript(check.shell, dir);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), check.parse.begin(), check.parse.end());
        // The script path goes last, after the flags that stop the shell from running it.
        argv.push_back(script);
        const ProgramRun run = testing::RunArgv(argv, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

// Runs zsh's completion as at a prompt: an interactive zsh on a pseudo-terminal loads the script
// from $fpath, gets LINE and a tab, and records what the completion adds (compadd), a word a
// line. Arguments: the script, the folder completed in, LINE. Status 6 when the shell hung, 7
// when it could not start.
constexpr const char* kZshDriver = R"zsh(
zmodload zsh/zpty || exit 7
work=$(mktemp -d) || exit 7
mkdir $work/fpath && cp $1 $work/fpath/_vizir || exit 7
zpty z 'TERM=dumb zsh -f -i'
zpty -w z "cd ${(q)2}; fpath=($work/fpath \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "compadd() {
    if (( \${@[(I)-[OAD]*]} )); then builtin compadd \"\$@\"; return; fi
    local -a hits; builtin compadd -O hits \"\$@\"; print -rl -- \$hits >> $work/offered
    builtin compadd \"\$@\"
}"
# Keys typed before the line editor starts are not completed: the line goes once it is there,
# which the editor's own start of a line tells.
zpty -w z "zle-line-init() { : >| $work/ready }; zle -N zle-line-init"
for i in {1..400}; do [[ -e $work/ready ]] && break; sleep 0.05; done
zpty -w -n z "$3"$'\t'
zpty -w -n z $'\C-u'"touch $work/done"$'\n'
for i in {1..400}; do [[ -e $work/done ]] && break; sleep 0.05; done
zpty -d z
[[ -e $work/done ]] || exit 6
[[ ! -e $work/offered ]] || sort -u $work/offered
rm -rf $work
)zsh";

// The driver types each line into an interactive zsh, so this covers loading from $fpath through
// compinit as well as the words offered.
TEST(CliCompletion, ZshOffersTheCommandsOptionsAndValues) {
    const std::string zsh = FindProgram("zsh");
    if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
    testing::ScratchDir dir;
    const std::string script = WriteScript("zsh", dir);
    const std::filesystem::path folder = dir.path() / "pictures";
    std::filesystem::create_directories(folder / "out");
    testing::WriteBytes((folder / "a.bmp").string(), testing::Bytes{'B', 'M'});
    // A trailing space matters: "vizir " asks for a new word, while "vizir hi" completes the one
    // begun.
    const CompletionCase cases[] = {
        {"a command", {"vizir hi"}, "highlight"},
        {"the listed commands", {"vizir "}, "convert help highlight info paste rescale"},
        {"an option of the command", {"vizir highlight --per"}, "--percent"},
        {"the compressions", {"vizir convert a.bmp b.bmp --compress "}, "none rle"},
        {"the depths after =", {"vizir convert --depth="}, "1 16 2 24 32 4 8"},
        {"the modes", {"vizir rescale --mode "}, "F H P W"},
        {"folders only for --out-dir", {"vizir highlight --out-dir "}, "out"},
        {"files", {"vizir paste a.bmp "}, "a.bmp out"},
        {"vizir's own options", {"vizir --s"}, "--strict --sync"},
    };
    for (const CompletionCase& c : cases) {
        SCOPED_TRACE(c.why);
        // The second "zsh" fills $0, so the driver sees the script, folder and line as $1, $2 and
        // $3. The -f keeps startup files out. Each of the driver's two waits lasts up to 400 times
        // 0.05 seconds, about 20 seconds, so a hung shell ends with status 6 instead of blocking
        // the run.
        const ProgramRun run = testing::RunArgv(
            {zsh, "-f", "-c", kZshDriver, "zsh", script, folder.string(), c.words.front()}, dir);
        // Status 7 comes from the driver's setup and says nothing about the script, so it skips;
        // every other failure, a hang included, fails the test.
        if (run.status == 7) GTEST_SKIP() << "zsh cannot run a pseudo-terminal here: " << run.err;
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Sorted(run.out), c.offered);
    }
}

// `complete -C LINE` prints what fish offers for LINE, a word and its description a line.
TEST(CliCompletion, FishOffersTheCommandsOptionsAndValues) {
    const std::string fish = FindProgram("fish");
    if (fish.empty()) GTEST_SKIP() << "fish is not installed";
    testing::ScratchDir dir;
    const std::string script = WriteScript("fish", dir);
    const std::filesystem::path folder = dir.path() / "pictures";
    std::filesystem::create_directories(folder / "out");
    testing::WriteBytes((folder / "a.bmp").string(), testing::Bytes{'B', 'M'});
    struct FishCase {
        const char* line;
        const char* offered;
    };
    // Fish marks folders with a slash, so the folder reads "out/" here and "out" in the bash and
    // zsh cases.
    const FishCase cases[] = {
        {"vizir hi", "highlight"},
        {"vizir highlight --per", "--percent"},
        {"vizir convert --depth ", "1 16 2 24 32 4 8"},
        {"vizir rescale --mode ", "F H P W"},
        {"vizir convert a.bmp b.bmp --compress ", "none rle"},
        {"vizir info ", "a.bmp out/"},
        {"vizir highlight --out-dir ", "out/"},
    };
    for (const FishCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Fish puts the arguments after the -c text straight into $argv, with no $0 to fill as in
        // the other two shells. Each "and" runs its command only if the one before succeeded, so a
        // script that does not load leaves a failing status. The cut drops the description, which
        // follows the word after a tab.
        const ProgramRun run = testing::RunArgv(
            {fish, "--no-config", "-c",
             "source $argv[1]; and cd $argv[2]; and complete -C $argv[3] | cut -f 1", script,
             folder.string(), c.line},
            dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Sorted(run.out), c.offered);
    }
}

}  // namespace
}  // namespace vizir

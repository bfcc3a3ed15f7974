#include "cli/existing_output.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "bmpfile/output_file.h"
#include "cli/cli_support.h"

namespace vizir::cli {

namespace fs = std::filesystem;

void AddForceOption(CLI::App& command, bool& force) {
    command.add_flag("-f,--force", force,
                     "replace an existing OUTPUT that is not an input without asking when the "
                     "command is typed at a shell prompt (there, without it, the command asks "
                     "and keeps the file, status 3, unless the answer is y)");
}

bool TypedAtPrompt() {
#if defined(_WIN32)
    return false;
#else
    // A job-control shell makes each command line typed at it a process group of its own,
    // led by the command's first process. Whatever a script, make or another program starts
    // stays in the group of the process that started it, and a service or cron job has no
    // controlling terminal.
    if (::getpgrp() != ::getpid()) return false;
    const int terminal = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal < 0) return false;
    ::close(terminal);
    return true;
#endif
}

// Asks on the terminal whether to replace `output`: true on an answer that starts with y or Y,
// false on any other, on an empty line (the default), on the end of the input or when the
// terminal cannot be asked.
bool AnswersYes(const std::string& output) {
#if defined(_WIN32)
    (void)output;
    return false;
#else
    const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return false;
    const std::string question = "vizir: " + TerminalText(output) +
                                 " already exists and is not an input; replace it? [y/N] ";
    bool yes = false;
    if (::write(terminal, question.data(), question.size()) ==
        static_cast<ssize_t>(question.size())) {
        // One line; a signal (Ctrl-C) or the end of the input answers no.
        char c = 0;
        bool first = true;
        while (::read(terminal, &c, 1) == 1 && c != '\n') {
            if (first) yes = c == 'y' || c == 'Y';
            first = false;
        }
    }
    ::close(terminal);
    return yes;
#endif
}

bool RefuseExistingOutput(const std::string& output, std::initializer_list<std::string> inputs,
                          const std::string& hint) {
    const std::string target = OutputPath(output);
    if (OutputFile::NamesDescriptor(target.c_str())) return false;
    std::error_code error;
    const fs::path path = PathOf(target);
    // Links followed: the file they lead to is the one a save replaces. A name that cannot be
    // examined is left to the save, which reports why.
    if (!fs::is_regular_file(fs::status(path, error)) || error) return false;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size == 0) return false;
    for (const std::string& input : inputs) {
        std::error_code same;
        if (fs::equivalent(PathOf(InputPath(input)), path, same) && !same) return false;
    }
    // cppcheck-suppress knownConditionTrueFalse ; always false only on Windows
    if (!TypedAtPrompt()) return false;
    if (AnswersYes(output)) return false;
    ReportError(output, "already exists and is not an input: not replaced without -f (--force)" +
                            (hint.empty() ? std::string() : "; " + hint));
    return true;
}

}  // namespace vizir::cli

// What vizir says about a command line it cannot follow: a word it does not know (an option or
// a subcommand) is named, with the nearest known names when one is close, before anything the
// parser reports; every usage error ends by pointing to the help of the command in use. Also
// the `help` subcommand, which prints the help of another.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vizir::cli {

// The edit distance of `a` and `b` with a swap of two neighbouring letters counted as one edit
// (the optimal string alignment distance), letters compared ignoring case.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The names of `known` nearest to `word` (all at the same distance, in the order of `known`),
// leading dashes and an "=VALUE" ignored: those within an edit distance of a third of the word's
// length, rounded (at least 1; a name or word of one letter matches only itself), and those the
// word begins when it has two letters or more, which count as one edit away. Empty when none is
// that close, so that nonsense gets no suggestion.
std::vector<std::string> NearestNames(std::string_view word, const std::vector<std::string>& known);

// Reports the parse error `error` of `app` (the top-level command) on stderr and returns the
// exit status of a usage error. The words the command line held that no option or subcommand
// took are reported instead when there are any, each with the nearest names.
int ReportUsageError(const CLI::App& app, const CLI::ParseError& error);

// `vizir help [COMMAND]`: prints the help of COMMAND as `vizir COMMAND --help` does, or that of
// `app` itself; an unknown COMMAND is a usage error. `status` receives the exit status.
void AddHelpCommand(CLI::App& app, int& status);

}  // namespace vizir::cli

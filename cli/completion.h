// Shell completion for vizir: scripts for bash, zsh and fish written from the commands as they
// are declared (their options, which of them take a value and what it may be, and their file
// arguments), printed by the hidden command `vizir completion SHELL`.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace vizir::cli {

struct CommandContext;

// What the completion offers for the value of an option whose parser takes any text: declared
// where the option is, so that the scripts follow the commands as they change. Without one, an
// option's value is a number or a text (nothing is offered) and a positional argument is a
// file name.
CLI::Option* CompletesOneOf(CLI::Option* option, const std::string& words);  // separated by spaces
CLI::Option* CompletesFolder(CLI::Option* option);

// The shells a script is written for.
inline constexpr const char* kCompletionShells[] = {"bash", "zsh", "fish"};

// The completion script for `shell` (one of kCompletionShells) of the program `app` declares:
// its visible commands, their options and arguments, and the options of `app` itself.
std::string CompletionScript(const CLI::App& app, const std::string& shell);

// Declares `vizir completion SHELL`, left out of the help and of the completion itself, which
// prints the script for SHELL of every command `app` has when it runs.
void AddCompletionCommand(CLI::App& app, CommandContext& context);

}  // namespace vizir::cli

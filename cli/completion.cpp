/*
 * Turns the commands declared to CLI11 into completion scripts for three shells. ProgramOf first
 * copies the names, help texts and value kinds out of the CLI::App into plain structs, and a
 * writer for each shell then builds its script from those structs alone, so the shells agree on
 * what exists. What CLI11 cannot tell, such as the words an option accepts, comes from a
 * process-wide map filled by CompletesOneOf and CompletesFolder; these must have run before
 * CompletionScript is called. The hidden command declared at the end does the walk inside its
 * callback and writes the result to standard output.
 */
#include "cli/completion.h"

#include "cli/command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace vizir::cli {
namespace {

// What an option's value or a positional argument may be.
enum class ValueKind {
    kNone,    // a flag: no value
    kAny,     // a number or a text: nothing to offer
    kFile,    // a file name
    kFolder,  // a folder name
    kChoice,  // one of a few words
};

// An option (its names, "--jobs" then "-j") or a positional argument (its name).
struct Argument {
    std::vector<std::string> names;
    std::string summary;
    ValueKind kind = ValueKind::kNone;
    std::string choices;  // kChoice: the words, separated by spaces
    bool many = false;    // a positional argument taking every word left
};

// One subcommand as plain text, with no pointer back into CLI11. The positionals keep the order
// CLI11 lists them in, because the bash and zsh writers turn their index into an argument number.
struct Command {
    std::string name;
    std::string summary;
    std::vector<Argument> options;  // its own, then those of the program it passes on
    std::vector<Argument> positionals;
};

// The whole command line as the script writers see it. ProgramOf has to fill the options before
// the commands, since it copies them into the commands that pass unknown options on.
struct Program {
    std::string name;
    std::vector<Argument> options;
    std::vector<Command> commands;
};

// What the commands declared of their options' values (CompletesOneOf, CompletesFolder).
struct ValueHint {
    ValueKind kind = ValueKind::kAny;
    // cppcheck-suppress unusedStructMember ; read through the map by ApplyHint
    std::string choices;
};
// The key is the address of the option, so a hint is found only through the very object it was
// declared on. The map is built at the first call, which lets options be declared at any time, and
// nothing here removes an entry.
std::map<const CLI::Option*, ValueHint>& DeclaredHints() {
    static std::map<const CLI::Option*, ValueHint> hints;
    return hints;
}

// The first phrase of a help text, for the shells that show one beside each word.
std::string SummaryOf(const std::string& text) {
    // Up to the first stop that leaves a few words.
    constexpr std::size_t kShortest = 8;
    // Lowered by any stop that gives an earlier cut, so the order in which the stops are tried
    // does not matter. A text without a usable stop is kept whole up to the length check.
    std::size_t end = text.size();
    for (const char* stop : {"\n", ". ", "; ", " (", ": ", ", e.g."}) {
        // Goes on to later matches of the same stop when one comes too early. In "none (the
        // default) or rle: RLE4 at..." the " (" at 4 is below 8 and is passed over, and the ": "
        // at 25 makes the summary "none (the default) or rle".
        for (std::size_t at = text.find(stop); at != std::string::npos;
             at = text.find(stop, at + 1)) {
            if (at >= kShortest) {
                end = std::min(end, at);
                break;
            }
        }
    }
    std::string summary = text.substr(0, end);
    // A text that is a single sentence ends in a full stop with no space after it, which the
    // search above does not find, so it is dropped here.
    if (!summary.empty() && summary.back() == '.') summary.pop_back();
    constexpr std::size_t kLongest = 72;
    if (summary.size() > kLongest) {
        // At the last clause that fits, else at the last word, marked as cut.
        std::size_t cut = std::string::npos;
        // A comma is preferred: " and " is looked for only when no ", " starts at or before
        // position 72, even if it would keep more of the text. Either way at most 72 characters
        // remain.
        for (const char* stop : {", ", " and "}) {
            cut = summary.rfind(stop, kLongest);
            if (cut != std::string::npos) break;
        }
        if (cut == std::string::npos) {
            // Three characters are held back for the dots, so the result is at most 69 + 3 = 72
            // long. A single word longer than that has no space to cut at and is cut in the
            // middle.
            cut = summary.rfind(' ', kLongest - 3);
            summary.resize(cut == std::string::npos ? kLongest - 3 : cut);
            summary += "...";
        } else {
            summary.resize(cut);
        }
    }
    return summary;
}

// Replaces the kind and the choices together, so words never stay behind with a kind they do not
// belong to. An option without a declared hint keeps what ArgumentOf chose.
void ApplyHint(Argument& argument, const CLI::Option& option) {
    const auto hint = DeclaredHints().find(&option);
    if (hint == DeclaredHints().end()) return;
    argument.kind = hint->second.kind;
    argument.choices = hint->second.choices;
}

// Works out the default kind from the shape of the option alone: a positional is a file, an option
// that expects no value is a flag, and any other takes a value for which nothing is offered.
Argument ArgumentOf(const CLI::Option& option) {
    Argument argument;
    argument.summary = SummaryOf(option.get_description());
    if (option.get_positional()) {
        argument.names.push_back(option.get_name(true));
        argument.kind = ValueKind::kFile;
        argument.many = option.get_items_expected_max() > 1;
    } else {
        // Long names go first because AddZshSpecs takes the front name as the label of the value,
        // which reads better as "jobs" than as "j".
        for (const std::string& name : option.get_lnames()) argument.names.push_back("--" + name);
        for (const std::string& name : option.get_snames()) argument.names.push_back("-" + name);
        argument.kind = option.get_expected_max() == 0 ? ValueKind::kNone : ValueKind::kAny;
    }
    // Has to come last, since it overrides the default set above: a positional declared with
    // CompletesFolder changes from kFile to kFolder here.
    ApplyHint(argument, option);
    return argument;
}

// One common name is enough. If a command has its own "-j", a program option named "--jobs" and
// "-j" counts as shared and is left out as a whole, not just its short name.
bool SharesAName(const std::vector<Argument>& arguments, const Argument& argument) {
    for (const Argument& other : arguments) {
        for (const std::string& name : other.names) {
            if (std::find(argument.names.begin(), argument.names.end(), name) !=
                argument.names.end()) {
                return true;
            }
        }
    }
    return false;
}

// An empty group is how CLI11 marks an option as hidden from the help, so hidden options stay out
// of the completion too.
bool Visible(const CLI::Option* option) {
    return !option->get_group().empty();
}

// Flattens the parser into the structs above, in two passes: the options of the program, then each
// listed command with its own options and, where it falls through, those of the program.
Program ProgramOf(const CLI::App& app) {
    Program program;
    program.name = app.get_name();
    // Positionals of the program itself are skipped: the scripts take the first plain word to be
    // the command.
    for (const CLI::Option* option : app.get_options(Visible)) {
        if (!option->get_positional()) program.options.push_back(ArgumentOf(*option));
    }
    // CLI11 keeps option groups as subcommands without a name, which are no words a user can type.
    // An empty group hides a command, and that is how the completion command leaves itself out.
    const auto listed = [](const CLI::App* command) {
        return !command->get_name().empty() && !command->get_group().empty();
    };
    for (const CLI::App* sub : app.get_subcommands(listed)) {
        Command command;
        command.name = sub->get_name();
        command.summary = SummaryOf(sub->get_description());
        for (const CLI::Option* option : sub->get_options(Visible)) {
            Argument argument = ArgumentOf(*option);
            (option->get_positional() ? command.positionals : command.options)
                .push_back(std::move(argument));
        }
        // Options the command does not know go to the program.
        if (sub->get_fallthrough()) {
            // Added after the command's own options, and only where no name clashes, so that a
            // name appears once for a command and has the meaning the command gives it.
            for (const Argument& option : program.options) {
                if (!SharesAName(command.options, option)) command.options.push_back(option);
            }
        }
        program.commands.push_back(std::move(command));
    }
    return program;
}

// The parts one after the other.
std::string Concat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) text += part;
    return text;
}

// The separator goes in only once there is some text, so an empty list gives an empty string and a
// single word stands alone: "--jobs" and "-j" with "|" become "--jobs|-j".
std::string Joined(const std::vector<std::string>& words, const std::string& separator) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

std::vector<std::string> OptionNames(const std::vector<Argument>& options) {
    std::vector<std::string> names;
    for (const Argument& option : options) {
        names.insert(names.end(), option.names.begin(), option.names.end());
    }
    return names;
}

// --- bash ---

std::string BashKind(const Argument& argument) {
    // These words are a small protocol with kBashCompletion, which compares against "flag", strips
    // the "choice " prefix and has a case for "file" and "folder". It has no case for "value", so
    // nothing is offered there. Changing a word here means changing it there.
    switch (argument.kind) {
        case ValueKind::kNone:
            return "flag";
        case ValueKind::kAny:
            return "value";
        case ValueKind::kFile:
            return "file";
        case ValueKind::kFolder:
            return "folder";
        case ValueKind::kChoice:
            return "choice " + argument.choices;
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "value";
}

// Writes one case arm per option, with a pattern for each of its names, such as "convert
// --jobs"|"convert -j". For the program's own options the command is empty and the pattern begins
// with the space, which is what "$1 $2" expands to when the first argument is empty.
void AddBashKinds(std::string& script, const std::string& command,
                  const std::vector<Argument>& options) {
    for (const Argument& option : options) {
        std::vector<std::string> patterns(option.names.size());
        std::transform(option.names.begin(), option.names.end(), patterns.begin(),
                       [&command](const std::string& name) {
                           return Concat({"\"", command, " ", name, "\""});
                       });
        script += "    " + Joined(patterns, "|") + ") echo \"" + BashKind(option) + "\" ;;\n";
    }
}

// The part of the bash script that is the same whatever the commands are. It relies on the four
// lookup functions BashScript writes before it, and on their exit status as much as their output:
// a failed lookup moves _vizir on to its next case. _vizir_offer sees cur because bash lets a
// called function read its caller's locals. For "--depth=8" bash passes "--depth", "=" and "8", so
// with the cursor on "8" the previous word is "=" and the option is the word two back.
constexpr const char* kBashCompletion = R"bash(
# _vizir_offer KIND: the words of KIND (file, folder, "choice WORD...") that begin with $cur.
_vizir_offer() {
    case $1 in
    file)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    folder)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    choice\ *) mapfile -t COMPREPLY < <(compgen -W "${1#choice }" -- "$cur") ;;
    esac
}

_vizir() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev="" command="" option="" kind word
    local -i i arguments=0 rest=0
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # The command is the first word that is neither an option nor an option's value (bash
    # splits --depth=8 into three words); the words after it that are neither are its
    # arguments, and so is every word after --.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((rest)) || [[ $word != -* && $word != "=" && ${COMP_WORDS[i - 1]} != "=" ]]; then
            if [[ -z $command ]]; then command=$word; else arguments+=1; fi
        elif [[ $word == "--" ]]; then
            rest=1
        elif [[ $word != *=* && ${COMP_WORDS[i + 1]} != "=" ]] &&
            kind=$(_vizir_kind "$command" "$word") && [[ $kind != flag ]]; then
            i+=1
        fi
    done
    # The value of an option: "--depth 8", or "--depth=8".
    if ((!rest)); then
        if [[ $cur == "=" && $prev == -* ]]; then
            option=$prev cur=""
        elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
            option=${COMP_WORDS[COMP_CWORD - 2]}
        elif [[ $prev == -* && $prev != *=* ]]; then
            option=$prev
        fi
    fi
    if [[ -n $option ]] && kind=$(_vizir_kind "$command" "$option") && [[ $kind != flag ]]; then
        _vizir_offer "$kind"
    elif ((!rest)) && [[ $cur == -* ]]; then
        _vizir_offer "choice $(_vizir_options "$command")"
    elif [[ -z $command ]]; then
        _vizir_offer "choice $(_vizir_commands)"
    elif kind=$(_vizir_argument "$command" "$arguments"); then
        _vizir_offer "$kind"
    fi
    return 0
}

complete -F _vizir vizir
)bash";

// Writes the lookup tables as shell functions made of case statements, then appends the fixed part
// that calls them. The words printed inside the double quotes are not escaped, so names and
// choices have to be free of characters the shell expands there.
std::string BashScript(const Program& program) {
    std::string script =
        "# bash completion for vizir, written by `vizir completion bash`            "
        "-*- shell-script -*-\n"
        "# Installed as share/bash-completion/completions/vizir; or source it.\n\n"
        "# _vizir_kind COMMAND OPTION: what OPTION of COMMAND (\"\" before the command) takes:\n"
        "# flag (nothing), value (a number or a text), file, folder or \"choice WORD...\".\n"
        "# Status 1 for an option COMMAND does not have.\n"
        "_vizir_kind() {\n    case \"$1 $2\" in\n";
    AddBashKinds(script, "", program.options);
    for (const Command& command : program.commands)
        AddBashKinds(script, command.name, command.options);
    script += "    *) return 1 ;;\n    esac\n}\n\n";

    script += "# _vizir_options COMMAND: the options COMMAND takes.\n_vizir_options() {\n";
    script += "    case $1 in\n";
    for (const Command& command : program.commands) {
        script += "    " + command.name + ") echo \"" + Joined(OptionNames(command.options), " ") +
                  "\" ;;\n";
    }
    // The default arm answers for the empty command, before one has been typed, and also for a
    // word that is no command.
    script += "    *) echo \"" + Joined(OptionNames(program.options), " ") + "\" ;;\n";
    script += "    esac\n}\n\n";

    std::vector<std::string> names(program.commands.size());
    std::transform(program.commands.begin(), program.commands.end(), names.begin(),
                   [](const Command& command) { return command.name; });
    script += "_vizir_commands() { echo \"" + Joined(names, " ") + "\"; }\n\n";

    script +=
        "# _vizir_argument COMMAND N: what the argument after the first N arguments of COMMAND\n"
        "# is (as _vizir_kind says); status 1 when COMMAND takes no more.\n"
        "_vizir_argument() {\n    case \"$1 $2\" in\n";
    for (const Command& command : program.commands) {
        for (std::size_t i = 0; i < command.positionals.size(); ++i) {
            const Argument& positional = command.positionals[i];
            // The count starts at 0, so the first file of a convert command would match "convert
            // 0". For a positional that takes the remaining words, the star stays outside the
            // quotes, as a quoted star would match only itself.
            const std::string pattern = positional.many
                                            ? "\"" + command.name + " \"*"
                                            : "\"" + command.name + " " + std::to_string(i) + "\"";
            script += "    " + pattern + ") echo \"" + BashKind(positional) + "\" ;;\n";
            // Its pattern matches whatever the count is, so an arm for a later positional could
            // never be reached. Arms for earlier positionals were written before it and still win,
            // as case takes the first match.
            if (positional.many) break;
        }
    }
    script += "    *) return 1 ;;\n    esac\n}\n";
    // The fixed part begins with a line break, which leaves a blank line between the two.
    return script + kBashCompletion;
}

// --- zsh ---

// `text` inside the single quotes of an _arguments option entry, in its [description].
std::string ZshDescription(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\'') {
            // A single-quoted shell string has no escape for a quote, so this closes the string,
            // adds an escaped quote and opens it again.
            escaped += "'\\''";
        } else {
            // Brackets and colons delimit the fields of an entry, so "ratio 4:3" has to be written
            // as "ratio 4\:3" or the text after the colon would be read as another field.
            if (c == '[' || c == ']' || c == ':' || c == '\\') escaped += '\\';
            escaped += c;
        }
    }
    return escaped;
}

std::string ZshAction(const Argument& argument) {
    switch (argument.kind) {
        case ValueKind::kFile:
            return "_files";
        case ValueKind::kFolder:
            return "_files -/";
        case ValueKind::kChoice:
            return "(" + argument.choices + ")";
        case ValueKind::kNone:
        case ValueKind::kAny:
            break;
    }
    // A lone space tells _arguments that a value is expected but that there are no matches to
    // list; zsh then shows just the message.
    return " ";
}

std::string ZshMessage(const std::string& name) {
    std::string message;
    for (const char c : name) {
        // Skips only leading dashes, since the message is no longer empty after the first letter:
        // "--out-dir" gives "out-dir", and "INPUT" gives "input".
        if (c == '-' && message.empty()) continue;
        message += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return message;
}

// Writes one quoted entry per option name and per positional, for the _arguments call the caller
// has begun. Each line ends in a backslash, so the caller must write one more line to finish the
// call.
void AddZshSpecs(std::string& script, const std::vector<Argument>& options,
                 const std::vector<Argument>& positionals, const std::string& indent) {
    for (const Argument& option : options) {
        // The list in parentheses names what zsh stops offering once this entry is used, so after
        // "-j" it no longer suggests "--jobs". An option with a single name needs no list.
        const std::string excluded =
            option.names.size() > 1 ? "(" + Joined(option.names, " ") + ")" : "";
        for (const std::string& name : option.names) {
            std::string entry = excluded + name;
            // A name of two characters is a dash and a letter. The plus lets its value follow
            // directly or as the next word; the equals sign lets a long option take it after "="
            // or as the next word.
            if (option.kind != ValueKind::kNone) entry += name.size() == 2 ? "+" : "=";
            entry += "[" + ZshDescription(option.summary) + "]";
            if (option.kind != ValueKind::kNone) {
                entry += ":" + ZshMessage(option.names.front()) + ":" + ZshAction(option);
            }
            script += Concat({indent, "'", entry, "' \\\n"});
        }
    }
    for (std::size_t i = 0; i < positionals.size(); ++i) {
        const Argument& positional = positionals[i];
        // zsh numbers arguments from 1, unlike the bash table, which counts from 0. The star
        // stands for the arguments that remain.
        const std::string position = positional.many ? "*" : std::to_string(i + 1);
        script += Concat({indent, "'", position, ":", ZshMessage(positional.names.front()), ":",
                          ZshAction(positional), "' \\\n"});
    }
}

// The generated function completes in two steps: an outer _arguments call handles the program's
// options and finds the command, then the state it sets selects either the list of commands or a
// second _arguments call for that command.
std::string ZshScript(const Program& program) {
    std::string script =
        "#compdef vizir\n"
        "# zsh completion for vizir, written by `vizir completion zsh`; installed as _vizir in\n"
        "# share/zsh/site-functions (or any folder of $fpath), or source it after compinit.\n\n"
        "_vizir() {\n"
        "    local curcontext=$curcontext state state_descr line ret=1\n"
        "    typeset -A opt_args\n"
        "    _arguments -C \\\n";
    AddZshSpecs(script, program.options, {}, "        ");
    // These two lines finish the call the option entries left open. The double colon in
    // '*::argument' makes zsh narrow the words to the arguments, starting at the command, so the
    // inner call counts a command's positionals from 1.
    script +=
        "        '1:command:->command' \\\n"
        "        '*::argument:->argument' && ret=0\n"
        "    case $state in\n"
        "    command)\n"
        "        local -a commands=(\n";
    for (const Command& command : program.commands) {
        // _describe splits each entry at its first unescaped colon, so the colons within the
        // summary must be escaped while this one is not.
        script += "            '" + command.name + ":" + ZshDescription(command.summary) + "'\n";
    }
    script +=
        "        )\n"
        "        _describe -t commands 'vizir command' commands && ret=0\n"
        "        ;;\n"
        "    argument)\n"
        "        curcontext=${curcontext%:*:*}:vizir-$line[1]:\n"
        "        case $line[1] in\n";
    for (const Command& command : program.commands) {
        script += "        " + command.name + ")\n            _arguments \\\n";
        AddZshSpecs(script, command.options, command.positionals, "                ");
        // Ends the call that the last backslash continued. ret starts at 1 and drops to 0 only if
        // a call succeeded, which is how zsh learns whether to try something else.
        script += "                && ret=0\n            ;;\n";
    }
    script +=
        "        esac\n"
        "        ;;\n"
        "    esac\n"
        "    return ret\n"
        "}\n\n"
        "# Loaded from $fpath the file is the body of _vizir; sourced, it declares the function.\n"
        "if [[ $funcstack[1] == _vizir ]]; then\n"
        "    _vizir \"$@\"\n"
        "else\n"
        "    compdef _vizir vizir\n"
        "fi\n";
    return script;
}

// --- fish ---

std::string FishQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Inside single quotes fish accepts a backslash before a quote or a backslash, so the
        // string need not be closed and reopened as for zsh.
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// What fish offers as the value of an option: its words, or none.
std::string FishWords(const Argument& argument) {
    // The parentheses are a fish command substitution. Quoted like this it is kept as text and run
    // when completion is asked for, so the folders are those present at that moment.
    if (argument.kind == ValueKind::kFolder) return " -a '(__fish_complete_directories)'";
    if (argument.kind == ValueKind::kChoice) return " -a " + FishQuoted(argument.choices);
    return "";
}

std::string FishOption(const std::string& condition, const Argument& option) {
    std::string names = "complete -c vizir" + condition;
    for (const std::string& name : option.names) {
        // fish wants names without dashes: "-j" becomes "-s j" and "--jobs" becomes "-l jobs".
        // They share one complete line, so fish treats them as the same option.
        names += (name.size() == 2 ? " -s " + name.substr(1) : " -l " + name.substr(2));
    }
    if (option.kind == ValueKind::kNone) return names + " -d " + FishQuoted(option.summary) + "\n";
    // -r says a value must follow, and -F allows file names again after the general -f at the top
    // of the script.
    if (option.kind == ValueKind::kFile) {
        return names + " -r -F -d " + FishQuoted(option.summary) + "\n";
    }
    // The words on a line of their own, which fish shows without the option's description; the
    // description on the last line, which fish shows beside the option.
    const std::string words = FishWords(option);
    // -x means that a value is required and that no files are offered. An option with choices gets
    // two lines, one with the words and one with the description; an option of kind kAny has no
    // words and gets only the second.
    return (words.empty() ? "" : names + " -x" + words + "\n") + names + " -x -d " +
           FishQuoted(option.summary) + "\n";
}

std::string FishScript(const Program& program) {
    std::string script =
        "# fish completion for vizir, written by `vizir completion fish`; installed as\n"
        "# share/fish/vendor_completions.d/vizir.fish.\n\n"
        "# Nothing but what is listed here: file names only where a command takes them.\n"
        "complete -c vizir -f\n\n"
        "# The commands.\n";
    for (const Command& command : program.commands) {
        script += "complete -c vizir -n __fish_use_subcommand -a " + command.name + " -d " +
                  FishQuoted(command.summary) + "\n";
    }
    script += "\n# The options of vizir itself.\n";
    // These apply only until a command is typed. Commands that fall through carry copies of them
    // in their own options and so list them again below.
    for (const Argument& option : program.options) {
        script += FishOption(" -n __fish_use_subcommand", option);
    }
    for (const Command& command : program.commands) {
        // Begins with a space because it is appended directly to "complete -c vizir", here and in
        // FishOption.
        const std::string condition = " -n '__fish_seen_subcommand_from " + command.name + "'";
        script += "\n# vizir " + command.name + "\n";
        for (const Argument& option : command.options) script += FishOption(condition, option);
        // Fish does not count the arguments: what any of them may be, once.
        std::vector<std::string> offered;
        for (const Argument& positional : command.positionals) {
            std::string line;
            if (positional.kind == ValueKind::kFile) {
                line = "complete -c vizir" + condition + " -F\n";
            } else if (positional.kind == ValueKind::kFolder) {
                line = "complete -c vizir" + condition + " -a '(__fish_complete_directories)'\n";
            } else if (positional.kind == ValueKind::kChoice) {
                line = "complete -c vizir" + condition + " -a " + FishQuoted(positional.choices) +
                       "\n";
            }
            // Two file arguments, such as an input and an output, produce the same line, and the
            // second is dropped. The comparison is on the finished text, so choices with different
            // words are both kept.
            if (std::find(offered.begin(), offered.end(), line) == offered.end()) {
                offered.push_back(line);
                script += line;
            }
        }
    }
    return script;
}

}  // namespace

// Returns the option it was given so that the call can wrap its declaration. A second call for the
// same option replaces the first hint. The bash and zsh writers insert the words without escaping
// them, so they must be plain words without quotes or other characters special to a shell.
CLI::Option* CompletesOneOf(CLI::Option* option, const std::string& words) {
    DeclaredHints()[option] = ValueHint{ValueKind::kChoice, words};
    return option;
}

CLI::Option* CompletesFolder(CLI::Option* option) {
    DeclaredHints()[option] = ValueHint{ValueKind::kFolder, ""};
    return option;
}

// Walks the app afresh at each call, so the script reflects what is declared at that moment. A
// name other than zsh or fish gives the bash script; the completion command refuses unknown names
// before it gets here.
std::string CompletionScript(const CLI::App& app, const std::string& shell) {
    const Program program = ProgramOf(app);
    if (shell == "zsh") return ZshScript(program);
    if (shell == "fish") return FishScript(program);
    return BashScript(program);
}

void AddCompletionCommand(CLI::App& app, CommandContext& context) {
    // CLI11 stores a reference to this string and writes to it while parsing, after this function
    // has returned. The callback's copy of the pointer keeps it alive until then.
    auto shell = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "completion",
        "Print the script that completes vizir's commands, options and their values in SHELL; "
        "the package installs it for each shell.\n  vizir completion bash|zsh|fish");
    command->group("");  // left out of the list of commands
    command->add_option("SHELL", *shell, "bash, zsh or fish")
        ->required()
        ->check(CLI::IsMember(
            std::vector<std::string>(std::begin(kCompletionShells), std::end(kCompletionShells))));
    ExitStatusHelp statuses;
    statuses.ok = "the script was printed";
    statuses.input = "not used";
    statuses.output = "standard output could not be written";
    command->footer(ExitStatusText(statuses));
    // The app and the context are captured by reference, so both must outlive the parsing that
    // runs this.
    command->callback([&app, &context, shell] {
        const std::string script = CompletionScript(app, *shell);
        // Small writes may only reach the buffer, so a full disk or a closed pipe can show up
        // first at the flush. If fwrite falls short the flush is skipped, and errno is read right
        // after the call that failed.
        if (std::fwrite(script.data(), 1, script.size(), stdout) != script.size() ||
            std::fflush(stdout) != 0) {
            ReportError("standard output", std::strerror(errno));
            context.exitStatus = kExitOutput;
        }
    });
}

}  // namespace vizir::cli

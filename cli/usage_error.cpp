/*
 * Turns a command line that could not be parsed into messages that name the unknown words and
 * suggest close ones. ReportUsageError goes through the words the parser left over and hands them
 * to UnknownOption or UnknownSubcommand, which gather the known names from the CLI::App and rank
 * them with NearestNames, itself built on EditDistance. The parser's own text is used only when no
 * word gave a message. The help subcommand words an unknown name in the same way. Nothing is kept
 * between calls.
 */
#include "cli/usage_error.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>

#include "cli/cli_support.h"

namespace vizir::cli {

namespace {

// std::tolower is defined only for values of unsigned char and EOF, and a plain char above ASCII
// may be negative, hence the inner cast.
char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// `word` without its leading dashes and without an "=VALUE".
std::string_view BareName(std::string_view word) {
    // A word of dashes alone gives npos, and substr throws when it starts past the end; the min
    // turns that into an empty name. "--mode=W" comes out as "mode".
    word = word.substr(std::min(word.find_first_not_of('-'), word.size()));
    return word.substr(0, word.find('='));
}

// The size test must come first, because std::equal reads as many characters of `text` as `start`
// has.
bool BeginsWith(std::string_view text, std::string_view start) {
    return text.size() >= start.size() &&
           std::equal(start.begin(), start.end(), text.begin(),
                      [](char a, char b) { return Lower(a) == Lower(b); });
}

// Whether a word no option or subcommand took was meant as an option: a dash and a letter (a
// lone "-" is standard input, "-5" a number).
bool IsOptionWord(std::string_view word) {
    if (word.size() < 2 || word[0] != '-' || word == "--") return false;
    // For a word with two dashes the character after both decides. A digit or a point means a
    // number, so "-.5" is no option either.
    const char next = word[1] == '-' && word.size() > 2 ? word[2] : word[1];
    return std::isdigit(static_cast<unsigned char>(next)) == 0 && next != '.';
}

// CLI11 stores names without dashes; they are put back so that a suggestion can be typed as shown.
std::vector<std::string> OptionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        const std::vector<std::string>& longNames = option->get_lnames();
        const std::vector<std::string>& shortNames = option->get_snames();
        std::transform(longNames.begin(), longNames.end(), std::back_inserter(names),
                       [](const std::string& name) { return "--" + name; });
        std::transform(shortNames.begin(), shortNames.end(), std::back_inserter(names),
                       [](const std::string& name) { return "-" + name; });
    }
    return names;
}

std::vector<const CLI::App*> Subcommands(const CLI::App& app) {
    // With an empty filter CLI11 returns every subcommand declared, whereas the call without
    // arguments returns those found on the command line.
    std::vector<const CLI::App*> commands = app.get_subcommands({});
    // Subcommands without a name are CLI11's option groups, which nobody can type.
    std::erase_if(commands, [](const CLI::App* command) { return command->get_name().empty(); });
    return commands;
}

// "a", "a or b", "a, b or c" (or with "and").
std::string Listed(const std::vector<std::string>& names, const char* last = " or ") {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? last : ", ";
        text += names[i];
    }
    return text;
}

std::string Quoted(std::string_view word) {
    return "\"" + std::string(word) + "\"";
}

std::string UnknownSubcommand(std::string_view word, const CLI::App& app) {
    const std::vector<const CLI::App*> commands = Subcommands(app);
    std::vector<std::string> names(commands.size());
    std::transform(commands.begin(), commands.end(), names.begin(),
                   [](const CLI::App* command) { return command->get_name(); });
    std::string message = "unknown subcommand " + Quoted(word);
    const std::vector<std::string> nearest = NearestNames(word, names);
    if (!nearest.empty()) message += "; did you mean " + Listed(nearest) + "?";
    return message;
}

// An option `command` (or the top level `app`, when no subcommand was given) does not take.
std::string UnknownOption(std::string_view word, const CLI::App& app, const CLI::App* command) {
    // The value is cut off so that the name alone is shown and can be compared exactly with the
    // names of other subcommands below.
    const std::string_view shown = word.substr(0, word.find('='));
    std::vector<std::string> known = OptionNames(app);
    if (command != nullptr) {
        const std::vector<std::string> own = OptionNames(*command);
        // The subcommand's own options go first because NearestNames keeps the order given: at
        // equal distance they are suggested ahead of the global ones.
        known.insert(known.begin(), own.begin(), own.end());
    }
    std::string message = "unknown option " + Quoted(shown);
    const std::vector<std::string> nearest = NearestNames(word, known);
    if (!nearest.empty()) return message + "; did you mean " + Listed(nearest) + "?";
    // Perhaps an option of another subcommand, or of one not given.
    std::vector<std::string> takers;
    for (const CLI::App* other : Subcommands(app)) {
        const std::vector<std::string> names = OptionNames(*other);
        if (other != command && std::find(names.begin(), names.end(), shown) != names.end()) {
            takers.push_back(app.get_name() + " " + other->get_name());
        }
    }
    if (!takers.empty()) message += "; it is an option of " + Listed(takers, " and ");
    return message;
}

void PointToHelp(const CLI::App& app, const CLI::App* command) {
    const std::string name =
        command == nullptr ? app.get_name() : app.get_name() + " " + command->get_name();
    std::fprintf(stderr, "Run '%s --help' for usage.\n", name.c_str());
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
    // Three rows of the table: two back, the previous one and the one being filled.
    std::vector<std::size_t> before(b.size() + 1);
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> row(b.size() + 1);
    // Row 0 of the table: making the first j letters of `b` out of nothing takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            // The cheapest of dropping a letter of `a`, adding one of `b`, or putting one in place
            // of the other, which is free when they are equal.
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + change});
            // Two crossed neighbours cost one edit on top of the distance before both. For "mdoe"
            // and "mode" at i = 3, j = 3 that is before[1] + 1 = 0 + 1, where two replacements
            // would cost 2.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
                Lower(a[i - 2]) == Lower(b[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // After both swaps `before` and `previous` have each moved down one row, and `row` holds
        // the oldest one, which the next turn overwrites in full.
        std::swap(before, previous);
        std::swap(previous, row);
    }
    // The last finished row was swapped into `previous`. With an empty `a` it is still row 0, so
    // the answer is the length of `b`.
    return previous[b.size()];
}

std::vector<std::string> NearestNames(std::string_view word,
                                      const std::vector<std::string>& known) {
    const std::string_view bare = BareName(word);
    if (bare.empty()) return {};
    // A single letter is matched only by itself (in another case or with other dashes).
    const std::size_t limit = bare.size() < 2 ? 0 : std::max<std::size_t>(1, (bare.size() + 1) / 3);
    // The limit above comes to 1 edit for words of 2 to 4 letters, 2 for 5 to 7 and 3 for 8.
    // Starting `best` at the largest value lets the first name that qualifies set it.
    std::size_t best = std::numeric_limits<std::size_t>::max();
    std::vector<std::string> nearest;
    for (const std::string& name : known) {
        const std::string_view candidate = BareName(name);
        std::size_t distance = EditDistance(bare, candidate);
        const bool begun = bare.size() >= 2 && BeginsWith(candidate, bare);
        // A single-letter name is matched only by itself too.
        const bool near = distance <= (candidate.size() < 2 ? 0 : limit);
        if (!near && !begun) continue;
        // "resc" is three edits from "rescale" and over its limit of 1, but as its beginning it
        // counts as one. The min leaves an exact match at 0.
        if (begun) distance = std::min<std::size_t>(distance, 1);
        // A closer name throws out those gathered so far, while equal ones are added. The search
        // below drops repeats, as an option may be known both to the top level and to a
        // subcommand.
        if (distance < best) {
            best = distance;
            nearest.clear();
        }
        if (distance == best && std::find(nearest.begin(), nearest.end(), name) == nearest.end()) {
            nearest.push_back(name);
        }
    }
    return nearest;
}

int ReportUsageError(const CLI::App& app, const CLI::ParseError& error) {
    // These are the subcommands found on the command line, in order; the first is taken as the one
    // in use.
    const std::vector<CLI::App*>& given = app.get_subcommands();
    const CLI::App* command = given.empty() ? nullptr : given.front();
    std::vector<std::string> messages;
    // The argument true also collects the words left over inside subcommands, which would
    // otherwise be missed.
    for (const std::string& word : app.remaining(true)) {
        if (IsOptionWord(word)) {
            messages.push_back(UnknownOption(word, app, command));
        } else if (command == nullptr && std::isalpha(static_cast<unsigned char>(word[0])) != 0) {
            // The first word that may be a name: what follows it was written for it.
            messages.push_back(UnknownSubcommand(word, app));
            break;
        }
    }
    // Reached for errors other than unknown words, such as a missing required option, and for
    // leftover plain words after a known subcommand.
    if (messages.empty()) messages.emplace_back(error.what());
    for (const std::string& message : messages) ReportError("", message);
    PointToHelp(app, command);
    return kExitUsage;
}

void AddHelpCommand(CLI::App& app, int& status) {
    // The parser writes the name and the callback reads it after this function has returned, so
    // the callback's copy of the pointer keeps the string alive. `app` and `status` are held by
    // reference and must last through the parse.
    auto name = std::make_shared<std::string>();
    CLI::App* help =
        app.add_subcommand("help", "Print the help of a subcommand, the same as " + app.get_name() +
                                       " SUBCOMMAND --help, or without one this help.\n  " +
                                       app.get_name() + " help [SUBCOMMAND]");
    help->add_option("SUBCOMMAND", *name, "the subcommand to describe");
    help->footer("Exit status: 0 the help was printed; 2 usage error (no such subcommand).");
    help->callback([&app, &status, name] {
        if (name->empty()) {
            std::cout << app.get_formatter()->make_help(&app, app.get_name(),
                                                        CLI::AppFormatMode::Normal);
            std::cout.flush();
            status = kExitOk;
            return;
        }
        for (const CLI::App* command : Subcommands(app)) {
            if (command->get_name() != *name) continue;
            std::cout << command->get_formatter()->make_help(
                command, app.get_name() + " " + command->get_name(), CLI::AppFormatMode::Normal);
            std::cout.flush();
            status = kExitOk;
            return;
        }
        ReportError("", UnknownSubcommand(*name, app));
        // No valid subcommand is in use here, so the hint leads to the top-level help.
        PointToHelp(app, nullptr);
        status = kExitUsage;
    });
}

}  // namespace vizir::cli

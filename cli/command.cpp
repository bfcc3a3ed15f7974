/*
 * Builds the help text and the shared options with which subcommands are declared. AddSubcommand
 * registers a command whose footer puts its notes above the exit statuses, and AddGlobalOptions
 * ties the common flags to a GlobalOptions, which must outlive parsing because CLI11 writes into
 * it then.
 */
#include "cli/command.h"

#include "cli/decimal_option.h"

namespace vizir::cli {

// The fields of `help` should carry no closing punctuation, as the semicolons and the final period
// are added here.
std::string ExitStatusText(const ExitStatusHelp& help) {
    std::string text = "Exit status: 0 " + help.ok + "; 1 " + help.input + "; 2 " + help.usage;
    if (!help.output.empty()) text += "; 3 " + help.output;
    return text + ".";
}

std::string CommandFooter(const CommandHelp& help) {
    const std::string statuses = ExitStatusText(help.exitStatus);
    return help.notes.empty() ? statuses : help.notes + "\n" + statuses;
}

void AddGlobalOptions(CLI::App& app, GlobalOptions& global) {
    // The value `global.maxPixels` holds at this call is what the help shows as the default, so
    // set it beforehand.
    AddDecimalOption(app, "--max-pixels", global.maxPixels,
                     "refuse images of more than this many pixels (width x height; at least 1)",
                     std::uint64_t{1})
        ->capture_default_str();
    // Kept so that --allow-short can exclude it below; giving both is then a parse error.
    CLI::Option* refuseShort =
        app.add_flag("--refuse-short", global.refuseShort,
                     "refuse a file whose pixel data ends early (status 1), also under --strict "
                     "(the default under extended rules)");
    app.add_flag("--allow-short", global.allowShort,
                 "load a file whose pixel data ends early, with its missing rows in white and a "
                 "warning, instead of refusing it (status 1); --strict loads it so by itself")
        ->excludes(refuseShort);
    app.add_flag("--sync", global.sync,
                 "flush every saved file and its folder to the device before it replaces the "
                 "old one (slower; for files that must survive a crash or a power loss)");
}

// The same two names are INPUT and OUTPUT without --out-dir and --in-place, but two inputs with
// either. AddBatchCommand reads files[1] only after this returns true, so the size test also
// protects that index.
bool NamesOnePair(const BatchOptions& batch) {
    return !batch.outDirGiven && !batch.inPlace && batch.files.size() == 2;
}

CLI::App& AddSubcommand(CLI::App& app, const CommandHelp& help) {
    CLI::App* command = app.add_subcommand(help.name, help.description);
    command->footer(CommandFooter(help));
    return *command;
}

}  // namespace vizir::cli

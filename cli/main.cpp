// vizir: the command-line face of the library.
#include <CLI/CLI.hpp>
#include <exception>

#include "cli/cli_support.h"
#include "cli/command.h"
#include "cli/completion.h"
#include "cli/help_format.h"
#include "cli/usage_error.h"
#include "vizir_version.h"

namespace {

constexpr const char* kNotes =
    "Errors are reported on stderr as \"vizir: PATH: reason\".\n"
    "Memory: --max-pixels bounds each image (a loaded image holds 4 bytes a pixel, so the "
    "default of 2^28 pixels allows 1 GiB per image; a rescale holds the image it reads and "
    "writes the new one as it computes it); --max-memory "
    "SIZE bounds what the files of one highlight, rescale or convert batch hold together "
    "(default: half of the memory available). A file waits until its share fits in what is "
    "left; a file larger than the whole budget runs alone.";

// The order of the set-up matters. Subcommands take over fallthrough and the help layout from
// `app` when they are added, so both are set first. The options are bound to fields of `context`,
// which parsing fills in, so `context` has to live until the parse is over.
int Run(int argc, char** argv) {
    using namespace vizir::cli;
    CLI::App app{"vizir - highlight, inspect and convert Windows bitmap (BMP) files", "vizir"};
    app.set_version_flag("--version", "vizir " VIZIR_VERSION_TEXT);
    app.require_subcommand(1);
    // An option that a subcommand doesn't know is offered to `app`, so `--strict` also works when
    // written after the subcommand's name.
    app.fallthrough();
    app.footer(ExitStatusText(ExitStatusHelp{}) + "\n" + kNotes);
    UseWrappedHelp(app);  // before the subcommands, which take the layout over

    CommandContext context;
    AddGlobalOptions(app, context.global);
    app.add_flag("--strict", context.global.strict,
                 "read files by the strict rules of the export (uncompressed, bottom-up, with "
                 "the 14-byte file header; bit fields only at 16 bits) instead of also reading "
                 "top-down, RLE, OS/2, bit-field, 2-bit and header-less files");
    AddHighlightCommand(app, context);
    AddInfoCommand(app, context);
    AddRescaleCommand(app, context);
    AddConvertCommand(app, context);
    AddPasteCommand(app, context);
    AddHelpCommand(app, context.exitStatus);
    AddCompletionCommand(app, context);

    // The parser reports help and version requests as exceptions derived from ParseError. They are
    // caught first, because the last handler would otherwise turn `--help` into a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return ReportUsageError(app, e);
    }
    // A parse that succeeds has no status of its own: the process returns whatever
    // `context.exitStatus` holds by then.
    return context.exitStatus;
}

}  // namespace

// An exception that leaves Run becomes a message without a path and the usage status, instead of
// ending the process through std::terminate.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        // Only the command-line parser and the standard library throw; the library never does.
        vizir::cli::ReportError("", e.what());
        return vizir::cli::kExitUsage;
    }
}

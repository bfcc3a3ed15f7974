// vizir: the command-line face of the library.
#include <CLI/CLI.hpp>

#include "cli/cli_support.h"
#include "cli/convert_command.h"
#include "cli/decimal_option.h"
#include "cli/highlight_command.h"
#include "cli/info_command.h"
#include "cli/paste_command.h"
#include "cli/rescale_command.h"
#include "vizir_version.h"

namespace {

constexpr const char* kExitStatuses =
    "Exit status: 0 the result was written; 1 the input could not be read or was refused; "
    "2 usage error; 3 the output could not be written.\n"
    "Errors are reported on stderr as \"vizir: PATH: reason\".";

}  // namespace

namespace {

int Run(int argc, char** argv) {
    using namespace vizir::cli;
    CLI::App app{"vizir - highlight, inspect and convert Windows bitmap (BMP) files", "vizir"};
    app.set_version_flag("--version", "vizir " VIZIR_VERSION_TEXT);
    app.require_subcommand(1);
    app.fallthrough();
    app.footer(kExitStatuses);

    GlobalOptions global;
    AddDecimalOption(app, "--max-pixels", global.maxPixels,
                     "refuse images of more than this many pixels (width x height; at least 1)",
                     std::uint64_t{1})
        ->capture_default_str();

    int exitStatus = kExitOk;
    AddHighlightCommand(app, global, exitStatus);
    AddInfoCommand(app, global, exitStatus);
    AddRescaleCommand(app, global, exitStatus);
    AddConvertCommand(app, global, exitStatus);
    AddPasteCommand(app, global, exitStatus);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        ReportError("", e.what());
        std::fprintf(stderr, "Run 'vizir --help' for usage.\n");
        return kExitUsage;
    }
    return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        // Only the command-line parser and the standard library throw; the library never does.
        vizir::cli::ReportError("", e.what());
        return vizir::cli::kExitUsage;
    }
}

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
    "Errors are reported on stderr as \"vizir: PATH: reason\".\n"
    "Memory: --max-pixels bounds each image (a loaded image holds 4 bytes a pixel, so the "
    "default of 2^28 pixels allows 1 GiB per image, twice or more for rescale); --max-memory "
    "SIZE bounds what the files of one highlight, rescale or convert batch hold together "
    "(default: half of the memory available). A file waits until its share fits in what is "
    "left; a file larger than the whole budget runs alone.";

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

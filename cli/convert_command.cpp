// vizir convert: change the bit depth, optionally to a gray palette, and the resolution.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/decimal_option.h"
#include "cli/integer_list.h"
#include "utilities/convert_operation.h"

namespace vizir::cli {
namespace {

// Filled by the parser and read by PrepareConvert. The optionals tell an option that was left out
// from one that was given with any value: "--depth 0" is a depth to refuse, while no --depth at
// all can mean that the depth is kept.
struct ConvertOptions {
    // cppcheck-suppress unusedStructMember ; declared and read by AddBatchCommand
    BatchOptions batch;
    std::optional<std::int32_t> depth;  // none: the depth is kept (with --dpi)
    bool gray = false;
    std::string compress = "none";
    std::optional<std::string> dpi;  // given, even empty: H or H,V
};

// Checks only the form of what is typed; which values and combinations make sense is decided in
// PrepareConvert. The words given to CompletesOneOf are suggestions for the shell and restrict
// nothing: "--depth 5" gets through here and is refused there. A newly supported depth must
// therefore be added in both places.
void DeclareConvertOptions(CLI::App& command, ConvertOptions& options) {
    CompletesOneOf(
        AddDecimalOption(command, "--depth", options.depth,
                         "bits per pixel of the result: 1, 4 or 8 (with the standard palette of "
                         "the depth, each pixel mapped to its nearest colour), 2 (the first four "
                         "colours of an indexed image, else black, two grays and white; few "
                         "programs read 2-bit files), 16 (5-6-5), 24 or 32 (an input's alpha "
                         "mask is kept, in a V5 header); without it (with --dpi) the depth is "
                         "kept"),
        "1 2 4 8 16 24 32");
    command.add_flag("--gray", options.gray,
                     "use evenly spaced grays from black to white as the palette instead "
                     "(only with --depth 1, 2, 4 or 8)");
    CompletesOneOf(command.add_option("--compress", options.compress,
                                      "none (the default) or rle: RLE4 at --depth 4, RLE8 at "
                                      "--depth 8"),
                   "none rle");
    // Read as text because it may hold one number or two; PrepareConvert splits it.
    command.add_option("--dpi", options.dpi,
                       "the resolution in dots per inch, H for both axes or H,V; stored as "
                       "pixels per metre, truncated (96 becomes 3779); 0 leaves it unset");
}

// Checks the options before any file is opened, then packs the conversion into two functions. The
// usage status is set first so that each early return carries it, with its message already
// reported; the job and the estimate are set only once the checks have passed.
BatchWork PrepareConvert(const ConvertOptions& options, const GlobalOptions& global) {
    BatchWork work;
    work.status = kExitUsage;
    // Kept apart from d because an explicit "--depth 0" also gives d == 0, and that has to be
    // refused as unsupported rather than read as keeping the depth.
    const bool keep = !options.depth;
    const std::int32_t d = options.depth.value_or(0);  // 0 with `keep`: the image's own depth
    const bool indexed = d == 1 || d == 2 || d == 4 || d == 8;
    if (keep && !options.dpi) {
        ReportError("", "--depth is required, unless --dpi alone changes the resolution");
        return work;
    }
    // With the depth kept, the input's own depth is not known at this point, so neither option can
    // be checked against it. If both are given, only --gray is named. A misspelt --compress passes
    // this test and is refused below.
    if (keep && (options.gray || options.compress == "rle")) {
        ReportError("", options.gray ? "--gray needs --depth 1, 2, 4 or 8"
                                     : "--compress rle needs --depth 4 or 8");
        return work;
    }
    if (!keep && !indexed && d != 16 && d != 24 && d != 32) {
        ReportError("", "--depth: unsupported bit depth " + std::to_string(d) +
                            "; use 1, 2, 4, 8, 16, 24 or 32");
        return work;
    }
    if (options.compress != "none" && options.compress != "rle") {
        ReportError("", "--compress: expected none or rle, not '" + options.compress + "'");
        return work;
    }
    const bool runLength = options.compress == "rle";
    // A kept depth combined with rle or --gray has already returned, so in this test and the next
    // d is the depth that was typed.
    if (runLength && d != 4 && d != 8) {
        ReportError("", "--compress rle needs --depth 4 or 8, not " + std::to_string(d));
        return work;
    }
    if (options.gray && !indexed) {
        ReportError("",
                    "--gray needs a depth with a palette (1, 2, 4 or 8), not " + std::to_string(d));
        return work;
    }
    std::optional<std::vector<std::int64_t>> dpi;
    if (options.dpi) {
        // One or two numbers, each within the range of a 32-bit integer, so the casts further down
        // lose nothing.
        dpi = ParseIntegerList(*options.dpi, 1, 2, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
        if (!dpi) {
            ReportError(
                "", "--dpi: expected H or H,V (whole dots per inch), not '" + *options.dpi + "'");
            return work;
        }
    }
    // Copied into both functions below, since they are used after this call has ended. The global
    // options are captured by reference instead and must outlive the returned work.
    ConvertRequest request;
    request.depth = d;
    request.gray = options.gray;
    request.runLength = runLength;
    if (dpi) {
        // A single number serves both axes: "300" gives 300 and 300, while "300,150" gives 300 and
        // 150. Without --dpi the field keeps its default.
        request.dpi =
            DotsPerInch{static_cast<std::int32_t>((*dpi)[0]),
                        static_cast<std::int32_t>(dpi->size() > 1 ? (*dpi)[1] : (*dpi)[0])};
    }
    // The library chooses between the streamed pass and the grid.
    work.job = [&global, request](const std::string& input, const std::string& output, OutputLook) {
        // Held in a variable because ConvertFile receives a pointer into it. Where there is no
        // target path, a null pointer is passed.
        const std::optional<std::string> target = OperationOutput(output);
        const OperationResult result =
            ConvertFile(InputPath(input).c_str(), target ? target->c_str() : nullptr, request,
                        LoadOptionsOf(global));
        return ReportOperation(result, input, output);
    };
    work.estimate = [&global, request](const InputShape& shape) {
        // With nothing known about the input, the answer is the largest number there is, rather
        // than an estimate made from bytes that were not read.
        if (!shape.known) return std::numeric_limits<std::uint64_t>::max();
        // Uses the same request and load options as the job, so the figure describes the
        // conversion that will be run.
        return ConvertMemoryNeeded(std::span<const std::byte>(shape.start, shape.startCount),
                                   request, LoadOptionsOf(global), shape.outputIsFile);
    };
    return work;
}

}  // namespace

void AddConvertCommand(CLI::App& app, CommandContext& context) {
    CommandHelp help;
    help.name = "convert";
    help.description =
        "Write a BMP file at another bit depth, optionally with a gray palette, run-length "
        "encoded or with a new resolution.\n  vizir convert INPUT OUTPUT --depth N [--gray] "
        "[--compress rle] [--dpi H[,V]]\n  vizir convert INPUT OUTPUT --dpi H[,V]\n  vizir "
        "convert "
        "INPUT... --out-dir DIR --depth N [options]";
    help.notes =
        "Without --dpi the resolution is kept (an unset one is written as 3780 pixels per "
        "metre, 96 dots per inch).";
    // Repeats in words what PrepareConvert refuses, so the two have to be changed together.
    help.exitStatus.usage =
        "usage error (an unsupported depth, --gray at 16, 24 or 32 bits, or --compress rle "
        "at a depth other than 4 or 8)";
    help.exitStatus.output =
        "the output could not be written, or its rows would be longer than a BMP file can store";
    // The template argument is the type both functions share: the first ties the parser to its
    // fields, the second reads them.
    AddBatchCommand<ConvertOptions>(app, context, help, DeclareConvertOptions, PrepareConvert);
}

}  // namespace vizir::cli

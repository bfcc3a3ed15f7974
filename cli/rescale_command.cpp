// vizir rescale: bilinear rescaling by percentage, width, height or longer side.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "cli/command.h"
#include "cli/completion.h"
#include "cli/decimal_option.h"
#include "utilities/rescale.h"
#include "utilities/rescale_operation.h"

namespace vizir::cli {
namespace {

// Used by both the help of --mode and the error for an unknown mode, so the two cannot drift
// apart. The letters themselves are listed again in DeclareRescaleOptions and PrepareRescale.
constexpr const char* kModes =
    "P (amount is a percentage of the present size), W (amount is the new width, the height "
    "follows in proportion), H (amount is the new height, the width follows in proportion), F "
    "(amount is the new length of the longer side; a square counts as high); either case";

struct RescaleOptions {
    // cppcheck-suppress unusedStructMember ; declared and read by AddBatchCommand
    BatchOptions batch;
    std::string mode;
    std::int32_t amount = 0;
};

// Why the library refused to rescale the input.
std::string RefusalReason(const OperationResult& result, const GlobalOptions& global) {
    // Only this refusal has its own wording; any other falls through to the text about pixels and
    // memory, so a new kind of refusal would need its own branch here.
    if (result.refusal == OperationRefusal::RowTooLong) {
        return "a row of " + std::to_string(result.newWidth) + " pixels at " +
               std::to_string(kRescaledDepth) + " bits is longer than a BMP file can store";
    }
    return "the rescaled image would have more than " + std::to_string(global.maxPixels) +
           " pixels (see --max-pixels) or does not fit in memory";
}

void DeclareRescaleOptions(CLI::App& command, RescaleOptions& options) {
    CompletesOneOf(command.add_option("--mode", options.mode,
                                      std::string("how to read the amount: ") + kModes),
                   "P W H F")
        ->required();
    AddDecimalOption(command, "--amount", options.amount,
                     "the percentage or the new length in pixels; a side that comes out below 1 "
                     "(an amount of 0 or less included) becomes 1")
        ->required();
}

// Checks the mode once for the whole batch, then returns the two functions that do the work for
// each input. For an unknown mode both are left unset and only the status is filled in, so the
// status has to be looked at before the job is called.
BatchWork PrepareRescale(const RescaleOptions& options, const GlobalOptions& global) {
    BatchWork work;
    // The length test keeps a word such as "Wide" from passing as W, since only the first
    // character is looked up.
    const bool known = options.mode.size() == 1 &&
                       std::string("PWHFpwhf").find(options.mode[0]) != std::string::npos;
    if (!known) {
        ReportError("", "--mode: unknown mode '" + options.mode + "'; the modes are " + kModes);
        work.status = kExitUsage;
        return work;
    }
    // Both lambdas copy the request because they run after this function has returned. They hold
    // `global` by reference, so it must outlive the work.
    const RescaleRequest request{options.mode[0], options.amount};
    // The library chooses between the rescale from the file's rows and the loaded image.
    work.job = [&global, request](const std::string& input, const std::string& output, OutputLook) {
        // Kept in a named variable because the pointer passed below points into its text. An empty
        // optional becomes a null output path.
        const std::optional<std::string> target = OperationOutput(output);
        const OperationResult result =
            RescaleFile(InputPath(input).c_str(), target ? target->c_str() : nullptr, request,
                        LoadOptionsOf(global));
        // The reason is left empty unless the library refused, as RefusalReason would word any
        // other outcome as a size problem.
        return ReportOperation(result, input, output,
                               result.refusal == OperationRefusal::None
                                   ? std::string()
                                   : RefusalReason(result, global));
    };
    // Takes the same request and load options as the job, so that the figure describes the work
    // the job will really do.
    work.estimate = [&global, request](const InputShape& shape) {
        // Without header bytes there is nothing to reckon from, so the largest value stands for a
        // job that has to run alone.
        if (!shape.known) return std::numeric_limits<std::uint64_t>::max();
        return RescaleMemoryNeeded(std::span<const std::byte>(shape.start, shape.startCount),
                                   request, LoadOptionsOf(global));
    };
    return work;
}

}  // namespace

void AddRescaleCommand(CLI::App& app, CommandContext& context) {
    CommandHelp help;
    help.name = "rescale";
    help.description =
        "Rescale a BMP file by bilinear interpolation and write it as a 24-bit file.\n  vizir "
        "rescale INPUT OUTPUT --mode LETTER --amount N\n  vizir rescale INPUT... --out-dir DIR "
        "--mode LETTER --amount N [options]";
    help.notes =
        "The result is 24 bits per pixel whatever the input's depth; sizes are rounded down. "
        "The first and last rows and columns keep the old edge pixels.";
    // The width follows from the depth: 89478485 pixels of 24 bits are 2147483640 bits, and one
    // pixel more would pass the largest signed 32-bit number, 2147483647.
    help.exitStatus.input =
        "the input could not be read or was refused, or the new size exceeds --max-pixels or "
        "has rows too long for a BMP file (more than 89478485 pixels wide)";
    help.exitStatus.usage = "usage error (an unknown mode included)";
    AddBatchCommand<RescaleOptions>(app, context, help, DeclareRescaleOptions, PrepareRescale);
}

}  // namespace vizir::cli

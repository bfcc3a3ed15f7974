// vizir rescale: bilinear rescaling by percentage, width, height or longer side.
#include <algorithm>
#include <cctype>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "bmpfile/row_buffer_size.h"
#include "cli/command.h"
#include "cli/completion.h"
#include "cli/decimal_option.h"
#include "utilities/file_rescale.h"
#include "utilities/rescale.h"
#include "utilities/streamed_rescale.h"

namespace vizir::cli {
namespace {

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

// Why RescaleImage refused `image`, which it left as it was.
std::string RefusalReason(const BmpImage& image, const RescaleOptions& options,
                          const GlobalOptions& global) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const bool sized = RescaledSize(image, options.mode[0], options.amount, width, height);
    if (sized &&
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <=
            global.maxPixels &&
        RowBufferSize(width, kRescaledDepth) < 0) {
        return "a row of " + std::to_string(width) + " pixels at " +
               std::to_string(kRescaledDepth) + " bits is longer than a BMP file can store";
    }
    return "the rescaled image would have more than " + std::to_string(global.maxPixels) +
           " pixels (see --max-pixels) or does not fit in memory";
}

// The loaded image, which the interpolation reads from, and the result's grid (which the
// rescale written as it is computed does not hold: the estimate is generous).
std::uint64_t RescaleBytes(const InputShape& shape, const RescaleOptions& options,
                           const GlobalOptions& global) {
    const LoadOptions load = LoadOptionsOf(global);
    const std::uint64_t source = LoadedImageBytes(shape, load);
    std::int64_t loadedWidth = 0;
    std::int64_t loadedHeight = 0;
    // An unknown input counts as the most there is; a refused one holds nothing.
    if (!LoadedSize(shape, load, loadedWidth, loadedHeight)) return source;
    const double width = static_cast<double>(loadedWidth);
    const double height = static_cast<double>(loadedHeight);
    const double amount = options.amount;
    char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(options.mode[0])));
    if (mode == 'F') mode = width > height ? 'W' : 'H';
    double newWidth = amount;
    double newHeight = amount;
    if (mode == 'P') {
        newWidth = width * amount * 0.01;
        newHeight = height * amount * 0.01;
    } else if (mode == 'W') {
        newHeight = amount / width * height;
    } else {
        newWidth = amount / height * width;
    }
    const double pixels = std::max(newWidth, 1.0) * std::max(newHeight, 1.0);
    const double result = pixels > static_cast<double>(global.maxPixels) ? 0.0 : pixels * 4;
    const double total = static_cast<double>(source) + result + (4 << 20);
    return total >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                           : static_cast<std::uint64_t>(total);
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

// The rescale straight from the rows of a regular 24-bit input into an output saved through a
// rename (into standard output nothing is written before the whole input was read).
// The exit status once it is final; empty when it declined, having written nothing: the loaded
// image's path then reads the file again and reports whatever there is to report.
std::optional<int> RescaleFromRows(const RescaleOptions& options, const GlobalOptions& global,
                                   const std::string& input, const std::string& output,
                                   OutputLook look) {
    if (!IsRegularFile(input) || !SavedThroughRename(output, look)) return std::nullopt;
    try {
        SaveResult saved;
        int readError = 0;
        switch (RescaleFile(InputPath(input).c_str(), options.mode[0], options.amount,
                            LoadOptionsOf(global), OutputPath(output).c_str(), saved, readError)) {
            case FileRescale::Written:
                ReportSaveWarnings(output, saved);
                return int{kExitOk};
            case FileRescale::ReadFailed: {
                LoadResult load;
                load.error = LoadError::ReadFailed;
                load.systemError = readError;
                ReportError(input, load.Message());
                return int{kExitInput};
            }
            case FileRescale::SaveFailed:
                ReportError(output, saved.Message());
                return int{kExitOutput};
            case FileRescale::Declined:
                break;
        }
    } catch (const std::bad_alloc&) {
        // The buffers could not be had: the loaded image's path reports its own outcome.
    }
    return std::nullopt;
}

BatchWork PrepareRescale(const RescaleOptions& options, const GlobalOptions& global) {
    BatchWork work;
    const bool known = options.mode.size() == 1 &&
                       std::string("PWHFpwhf").find(options.mode[0]) != std::string::npos;
    if (!known) {
        ReportError("", "--mode: unknown mode '" + options.mode + "'; the modes are " + kModes);
        work.status = kExitUsage;
        return work;
    }
    work.job = [&options, &global](const std::string& input, const std::string& output,
                                   OutputLook look) {
        if (const std::optional<int> status =
                RescaleFromRows(options, global, input, output, look)) {
            return *status;
        }
        BmpImage image;
        if (!LoadForCommand(image, input, global)) return int{kExitInput};
        if (!RescaleAccepted(image, options.mode[0], options.amount, global.maxPixels)) {
            ReportError(input, "refused: " + RefusalReason(image, options, global));
            return int{kExitInput};
        }
        // The new image is written as it is computed, into the same targets a save of it
        // would reach, with the same bytes.
        if (RefuseTerminalOutput(output)) return int{kExitOutput};
        SaveResult saved;
        SaveRescaled(image, options.mode[0], options.amount, global.maxPixels,
                     OutputPath(output).c_str(), saved);
        if (!saved.ok()) {
            ReportError(output, saved.Message());
            return int{kExitOutput};
        }
        ReportSaveWarnings(output, saved);
        return int{kExitOk};
    };
    work.estimate = [&options, &global](const InputShape& shape) {
        return RescaleBytes(shape, options, global);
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
    help.exitStatus.input =
        "the input could not be read or was refused, or the new size exceeds --max-pixels or "
        "has rows too long for a BMP file (more than 89478485 pixels wide)";
    help.exitStatus.usage = "usage error (an unknown mode included)";
    AddBatchCommand<RescaleOptions>(app, context, help, DeclareRescaleOptions, PrepareRescale);
}

}  // namespace vizir::cli

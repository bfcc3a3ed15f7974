// vizir convert: change the bit depth, optionally to a gray palette, and the resolution.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/decimal_option.h"
#include "cli/integer_list.h"
#include "utilities/gray_palette.h"

namespace vizir::cli {
namespace {

struct ConvertOptions {
    // cppcheck-suppress unusedStructMember ; declared and read by AddBatchCommand
    BatchOptions batch;
    std::int32_t depth = 0;
    bool gray = false;
    std::string compress = "none";
    std::optional<std::string> dpi;  // given, even empty: H or H,V
};

void DeclareConvertOptions(CLI::App& command, ConvertOptions& options) {
    AddDecimalOption(command, "--depth", options.depth,
                     "bits per pixel of the result: 1, 4 or 8 (with the standard palette of "
                     "the depth, each pixel mapped to its nearest colour), 2 (the first four "
                     "colours of an indexed image, else black, two grays and white; few "
                     "programs read 2-bit files), 16 (5-6-5), 24 or 32")
        ->required();
    command.add_flag("--gray", options.gray,
                     "use evenly spaced grays from black to white as the palette instead "
                     "(only with --depth 1, 4 or 8)");
    command.add_option("--compress", options.compress,
                       "none (the default) or rle: RLE4 at --depth 4, RLE8 at --depth 8");
    command.add_option("--dpi", options.dpi,
                       "the resolution in dots per inch, H for both axes or H,V; stored as "
                       "pixels per metre, truncated (96 becomes 3779); 0 leaves it unset");
}

BatchWork PrepareConvert(const ConvertOptions& options, const GlobalOptions& global) {
    BatchWork work;
    work.status = kExitUsage;
    const std::int32_t d = options.depth;
    const bool indexed = d == 1 || d == 2 || d == 4 || d == 8;
    if (!indexed && d != 16 && d != 24 && d != 32) {
        ReportError("", "--depth: unsupported bit depth " + std::to_string(d) +
                            "; use 1, 2, 4, 8, 16, 24 or 32");
        return work;
    }
    if (options.compress != "none" && options.compress != "rle") {
        ReportError("", "--compress: expected none or rle, not '" + options.compress + "'");
        return work;
    }
    SaveOptions save;
    save.runLength = options.compress == "rle";
    if (save.runLength && d != 4 && d != 8) {
        ReportError("", "--compress rle needs --depth 4 or 8, not " + std::to_string(d));
        return work;
    }
    if (d == 2) save.depth = 2;
    if (options.gray && !indexed) {
        ReportError("",
                    "--gray needs a depth with a palette (1, 2, 4 or 8), not " + std::to_string(d));
        return work;
    }
    std::optional<std::vector<std::int64_t>> dpi;
    if (options.dpi) {
        dpi = ParseIntegerList(*options.dpi, 1, 2, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
        if (!dpi) {
            ReportError(
                "", "--dpi: expected H or H,V (whole dots per inch), not '" + *options.dpi + "'");
            return work;
        }
    }
    work.job = [&options, &global, dpi, save](const std::string& input, const std::string& output) {
        BmpImage image;
        if (!LoadForCommand(image, input, global)) return int{kExitInput};
        if (options.depth == 2) {
            // The save maps onto the first four entries of an indexed image, or onto grays.
            if (options.gray) image.ChangeBitDepth(24);
        } else {
            image.ChangeBitDepth(options.depth);
            if (options.gray) FillGrayscalePalette(image);
        }
        if (dpi) {
            const auto horizontal = static_cast<std::int32_t>((*dpi)[0]);
            const auto vertical =
                static_cast<std::int32_t>(dpi->size() > 1 ? (*dpi)[1] : (*dpi)[0]);
            image.SetDpi(horizontal, vertical);
        }
        return SaveForCommand(image, output, save) ? int{kExitOk} : int{kExitOutput};
    };
    // One grid, changed in place, and the save's buffers.
    work.estimate = [&global](const InputShape& shape) {
        return LoadedImageBytes(shape, global.maxPixels);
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
        "[--compress rle] [--dpi H[,V]]\n  vizir "
        "convert "
        "INPUT... --out-dir DIR --depth N [options]";
    help.notes =
        "Without --dpi the resolution is kept (an unset one is written as 3780 pixels per "
        "metre, 96 dots per inch).";
    help.exitStatus.usage =
        "usage error (an unsupported depth, --gray at 16, 24 or 32 bits, or --compress rle "
        "at a depth other than 4 or 8)";
    help.exitStatus.output =
        "the output could not be written, or its rows would be longer than a BMP file can store";
    AddBatchCommand<ConvertOptions>(app, context, help, DeclareConvertOptions, PrepareConvert);
}

}  // namespace vizir::cli

// vizir highlight: brighten or darken a rectangle of one file or of several.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "cli/command.h"
#include "cli/decimal_option.h"
#include "cli/geometry.h"
#include "highlight/highlight.h"

namespace vizir::cli {
namespace {

// Changes the brightness of a rectangle in one or more BMP files. The declared options fill a
// HighlightOptions, PrepareHighlight wraps it in a job and a memory estimate for the batch code,
// and the job calls HighlightOne for an input and its output. HighlightOne takes one of two routes
// by how the output gets written: HighlightFile when it is saved through a rename, otherwise a
// full load, change and save in memory. Both routes take their rectangle from RequestOf, so the
// same options select the same pixels on either.
struct HighlightOptions {
    // cppcheck-suppress unusedStructMember ; declared and read by AddBatchCommand
    BatchOptions batch;
    std::int32_t percent = 100;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::optional<std::int32_t> xSpan;
    std::optional<std::int32_t> ySpan;
    std::optional<Geometry> region;  // instead of the four above
};

// The rectangle asked for: --region WxH+X+Y is --x X --y Y --x-span W-1 --y-span H-1.
HighlightRequest RequestOf(const HighlightOptions& options) {
    // Spans that were not given stay empty here, because their default, the image's last column or
    // row, needs a size that is not known yet.
    if (!options.region) return {options.x, options.y, options.xSpan, options.ySpan};
    const Geometry& region = *options.region;
    // A span is the distance from the first column or row to the last, hence the minus 1: 10x5+2+3
    // becomes x 2, y 3 and spans 9 and 4, which is columns 2 to 11 and rows 3 to 7.
    return {region.x, region.y, region.width - 1, region.height - 1};
}

// The highlight of a loaded image, for an output written in place (standard output, a
// descriptor, a FIFO, a device): the whole input is read before the first byte goes out, so
// that a short file refused or a failed read leaves nothing there.
int HighlightLoaded(const HighlightOptions& options, const GlobalOptions& global,
                    const std::string& input, const std::string& output) {
    BmpImage image;
    if (!LoadForCommand(image, input, global)) return kExitInput;
    // The rectangle can be settled only after the load, since RectangleOf needs the image's width
    // and height.
    ScaleRectangle(image, RectangleOf(RequestOf(options), image.Width(), image.Height()),
                   options.percent);
    return SaveForCommand(image, output) ? kExitOk : kExitOutput;
}

int HighlightOne(const HighlightOptions& options, const GlobalOptions& global,
                 const std::string& input, const std::string& output, OutputLook look) {
    if (!SavedThroughRename(output, look)) return HighlightLoaded(options, global, input, output);
    const HighlightResult result = HighlightFile(input.c_str(), output.c_str(), RequestOf(options),
                                                 options.percent, LoadOptionsOf(global));
    if (!result.load.ok()) {
        ReportError(input, result.load.Message());
        return kExitInput;
    }
    // Comes before the save is judged, so that a short input is mentioned even when writing the
    // output then fails.
    ReportTruncation(input, result.load);
    // The save result counts only when a save was attempted. Its failure is reported under the
    // output's name with the output status, where a failed load above goes under the input's.
    if (result.saveAttempted && !result.save.ok()) {
        ReportError(output, result.save.Message());
        return kExitOutput;
    }
    ReportSaveWarnings(output, result.save);
    return kExitOk;
}

void DeclareHighlightOptions(CLI::App& command, HighlightOptions& options) {
    AddDecimalOption(command, "--percent", options.percent,
                     "brightness in percent: 100 keeps the pixels, 150 brightens by half, 50 "
                     "halves, 0 or less gives black (required)")
        ->required();
    AddDecimalOption(command, "--x", options.x, "first column of the rectangle (0 = left edge)")
        ->capture_default_str();
    AddDecimalOption(command, "--y", options.y, "first row of the rectangle (0 = top row)")
        ->capture_default_str();
    AddDecimalOption(command, "--x-span", options.xSpan,
                     "the last column is x + x-span (default: the image's last column); a "
                     "negative span selects nothing");
    AddDecimalOption(command, "--y-span", options.ySpan,
                     "the last row is y + y-span (default: the image's last row)");
    // The four names passed last are the options whose values RequestOf ignores once a region is
    // set.
    AddGeometryOption(command, "--region", options.region,
                      "the rectangle as W columns and H rows from column X, row Y: WxH+X+Y, or "
                      "WxH from 0, 0; the same as --x X --y Y --x-span W-1 --y-span H-1, "
                      "which also take negative values",
                      {"--x", "--y", "--x-span", "--y-span"});
}

// Both lambdas hold references, so the options and global settings must outlive the returned
// BatchWork.
BatchWork PrepareHighlight(const HighlightOptions& options, const GlobalOptions& global) {
    BatchWork work;
    work.job = [&options, &global](const std::string& input, const std::string& output,
                                   OutputLook look) {
        return HighlightOne(options, global, input, output, look);
    };
    // What the library's choice of path holds.
    work.estimate = [&global](const InputShape& shape) {
        // With no readable start of the file there is nothing to estimate from; the largest value
        // keeps the need from being understated.
        if (!shape.known) return std::numeric_limits<std::uint64_t>::max();
        return HighlightMemoryNeeded(std::span<const std::byte>(shape.start, shape.startCount),
                                     LoadOptionsOf(global), shape.outputIsFile);
    };
    return work;
}

}  // namespace

void AddHighlightCommand(CLI::App& app, CommandContext& context) {
    CommandHelp help;
    help.name = "highlight";
    help.description =
        "Brighten or darken a rectangle of a BMP file by a percentage and write the whole image "
        "at the bit depth it was read with (indexed images through their own palette, 16-bit "
        "images as 5-6-5).\n  vizir highlight INPUT OUTPUT --percent P [options]\n  vizir "
        "highlight INPUT... --out-dir DIR --percent P [options]";
    help.notes =
        "Red, green and blue of every pixel in the rectangle are multiplied in single precision "
        "and clamped to 0..255; alpha is kept. Parts of the rectangle outside the image are "
        "ignored.";
    help.exitStatus.output =
        "the output could not be written (with several files: the worst of "
        "theirs)";
    AddBatchCommand<HighlightOptions>(app, context, help, DeclareHighlightOptions,
                                      PrepareHighlight);
}

}  // namespace vizir::cli

// vizir convert: change the bit depth, optionally to a gray palette, and the resolution.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bmpfile/header_rules.h"
#include "bmpfile/row_buffer_size.h"
#include "bmpfile/streamed_convert.h"
#include "bmpfile/tile_plan.h"
#include "cli/command.h"
#include "cli/completion.h"
#include "cli/decimal_option.h"
#include "cli/integer_list.h"
#include "image/tile_tasks.h"
#include "utilities/gray_palette.h"

namespace vizir::cli {
namespace {

struct ConvertOptions {
    // cppcheck-suppress unusedStructMember ; declared and read by AddBatchCommand
    BatchOptions batch;
    std::optional<std::int32_t> depth;  // none: the depth is kept (with --dpi)
    bool gray = false;
    std::string compress = "none";
    std::optional<std::string> dpi;  // given, even empty: H or H,V
};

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
    command.add_option("--dpi", options.dpi,
                       "the resolution in dots per inch, H for both axes or H,V; stored as "
                       "pixels per metre, truncated (96 becomes 3779); 0 leaves it unset");
}

struct Resolution {
    std::int32_t horizontal = 0;
    std::int32_t vertical = 0;
};

Resolution ResolutionOf(const std::vector<std::int64_t>& dpi) {
    Resolution resolution;
    resolution.horizontal = static_cast<std::int32_t>(dpi[0]);
    resolution.vertical = static_cast<std::int32_t>(dpi.size() > 1 ? dpi[1] : dpi[0]);
    return resolution;
}

// The conversion without the grid, for a regular input and an output saved through a rename
// (a regular file or a new name; into standard output nothing is written before the whole
// input was read, so that a refusal at its end leaves the output empty). The exit
// status once it is final: written, the input refused or unreadable once its rows were read,
// or the output failed after that. Empty when the pass declined before reading the rows: the
// grid path then reads the file again, reporting whatever is wrong with it as ever.
std::optional<int> StreamConvertFile(std::int32_t depth, bool gray,
                                     const std::optional<Resolution>& resolution,
                                     const GlobalOptions& global, const std::string& input,
                                     const std::string& output, OutputLook look) {
    if (!IsRegularFile(input) || !SavedThroughRename(output, look)) return std::nullopt;
    // The palette and resolution exactly as the grid path sets them.
    BmpImage form;
    form.ChangeBitDepth(depth);
    if (gray) FillGrayscalePalette(form);
    ConvertTarget target;
    target.depth = depth;
    if (form.Palette()) {
        std::copy(form.Palette(), form.Palette() + form.PaletteSize(), target.palette);
    }
    if (resolution) {
        form.SetDpi(resolution->horizontal, resolution->vertical);
        target.newResolution = true;
        target.xPelsPerMeter = form.XPelsPerMeter();
        target.yPelsPerMeter = form.YPelsPerMeter();
    }
    LoadResult load;
    try {
        StreamedConvert stream;
        bool written = false;
        if (stream.Open(input.c_str(), depth, LoadOptionsOf(global))) {
            written = stream.Write(output.c_str(), target, load);
        }
        if (stream.ReadError() != 0) {
            load.error = LoadError::ReadFailed;
            load.systemError = stream.ReadError();
            ReportError(input, load.Message());
            return int{kExitInput};
        }
        if (!stream.RowsRead()) return std::nullopt;
        if (!load.ok()) {
            ReportError(input, load.Message());
            return int{kExitInput};
        }
        ReportTruncation(input, load);
        if (written) {
            ReportSaveWarnings(output, stream.SaveOutcome());
            return int{kExitOk};
        }
        SaveResult saved = stream.SaveOutcome();
        if (saved.ok()) saved.error = SaveError::WriteFailed;
        ReportError(output, saved.Message());
        return int{kExitOutput};
    } catch (const std::bad_alloc&) {
        // The tables or buffers could not be had: the grid path reports its own outcome.
        return std::nullopt;
    }
}

// A row of the result that a BMP file cannot store, found from the headers of a regular
// `input` before anything is read or allocated: the refusal's message, or empty. Only a file
// header with a Windows or OS/2 2.x info header is looked at (an OS/2 1.x width has 16 bits,
// too few for such a row), and only an image the load would take on its size; anything else,
// and a pipe, which is read once, meets the same refusal from the save.
std::optional<std::string> RowRefusedEarly(const std::string& input, std::int32_t depth,
                                           const GlobalOptions& global) {
    if (!IsRegularFile(input)) return std::nullopt;
    std::FILE* file = std::fopen(input.c_str(), "rb");
    if (!file) return std::nullopt;
    const BmpHeaders headers = ReadBmpHeaders(file);
    std::fclose(file);
    const BmpInfoHeader& info = headers.info;
    if (headers.error != LoadError::None || info.biSize == 12 || info.biWidth <= 0 ||
        info.biHeight == 0 || info.biHeight == std::numeric_limits<std::int32_t>::min()) {
        return std::nullopt;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(info.biWidth) *
                                 static_cast<std::uint64_t>(std::abs(info.biHeight));
    if (pixels > global.maxPixels || RowBufferSize(info.biWidth, depth) >= 0) return std::nullopt;
    SaveResult refused;
    refused.error = SaveError::RowTooLong;
    refused.width = info.biWidth;
    refused.bitDepth = depth;
    return refused.Message();
}

// What the streamed pass holds for an input with this header, which it accepts: two batches
// of row tiles, in and out, and a row of pixels a thread.
std::uint64_t StreamedBytes(const BmpInfoHeader& info, std::int32_t depth) {
    const std::uint64_t in = RowBytesOf(info);
    const std::uint64_t out = StoredRowLength(static_cast<std::uint64_t>(info.biWidth),
                                              static_cast<std::uint64_t>(depth));
    const std::uint64_t longer = std::max(in, out);
    if (longer > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    const TilePlan plan = PlanTiles(static_cast<std::int32_t>(longer), info.biHeight);
    const std::uint64_t tile = static_cast<std::uint64_t>(plan.tileRows) * (in + out);
    const std::uint64_t pixels = 4 * static_cast<std::uint64_t>(info.biWidth);
    return 2 * kMaxTileThreads * tile + kMaxTileThreads * pixels + (1u << 20);
}

BatchWork PrepareConvert(const ConvertOptions& options, const GlobalOptions& global) {
    BatchWork work;
    work.status = kExitUsage;
    const bool keep = !options.depth;
    const std::int32_t d = options.depth.value_or(0);  // 0 with `keep`: the image's own depth
    const bool indexed = d == 1 || d == 2 || d == 4 || d == 8;
    if (keep && !options.dpi) {
        ReportError("", "--depth is required, unless --dpi alone changes the resolution");
        return work;
    }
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
    const bool streamable = !keep && d != 2 && !save.runLength;
    work.job = [&options, &global, d, dpi, save, streamable](
                   const std::string& input, const std::string& output, OutputLook look) {
        if (const std::optional<std::string> refusal =
                d == 0 ? std::nullopt : RowRefusedEarly(input, d, global)) {
            ReportError(output, *refusal);
            return int{kExitOutput};
        }
        std::optional<Resolution> resolution;
        if (dpi) resolution = ResolutionOf(*dpi);
        if (streamable) {
            const std::optional<int> status =
                StreamConvertFile(d, options.gray, resolution, global, input, output, look);
            if (status) return *status;
        }
        BmpImage image;
        if (!LoadForCommand(image, input, global)) return int{kExitInput};
        if (d == 2) {
            // The save maps onto the first four entries of an indexed image, or onto grays.
            if (options.gray) image.ChangeBitDepth(24);
        } else if (d != 0) {
            image.ChangeBitDepth(d);
            if (options.gray) FillGrayscalePalette(image);
        }
        if (resolution) image.SetDpi(resolution->horizontal, resolution->vertical);
        return SaveForCommand(image, output, save) ? int{kExitOk} : int{kExitOutput};
    };
    // The streamed pass holds two batches of row tiles; the grid path one grid, changed in
    // place, and the save's buffers. Whether the pass takes the file is asked of the pass.
    work.estimate = [&global, d, streamable](const InputShape& shape) {
        const LoadOptions load = LoadOptionsOf(global);
        const std::uint64_t grid = LoadedImageBytes(shape, load);
        if (!streamable || !shape.known || !shape.outputIsFile) return grid;
        const BmpHeaders headers = StartHeaders(shape);
        if (!StreamedConvert::Accepts(headers, load, d)) return grid;
        return std::min(grid, StreamedBytes(headers.info, d));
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
    help.exitStatus.usage =
        "usage error (an unsupported depth, --gray at 16, 24 or 32 bits, or --compress rle "
        "at a depth other than 4 or 8)";
    help.exitStatus.output =
        "the output could not be written, or its rows would be longer than a BMP file can store";
    AddBatchCommand<ConvertOptions>(app, context, help, DeclareConvertOptions, PrepareConvert);
}

}  // namespace vizir::cli

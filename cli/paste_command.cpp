// vizir paste: copy a rectangle of one BMP file into another, optionally leaving out a key colour.
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/decimal_option.h"
#include "cli/existing_output.h"
#include "cli/geometry.h"
#include "cli/integer_list.h"
#include "utilities/pixel_copy.h"

namespace vizir::cli {
namespace {

// The four edges stay empty when not given because two of their defaults depend on the size of the
// source, which RunPaste knows only after loading it.
struct PasteOptions {
    std::string source;
    std::string destination;
    std::string output;
    std::optional<std::int32_t> left;
    std::optional<std::int32_t> right;
    std::optional<std::int32_t> top;
    std::optional<std::int32_t> bottom;
    std::optional<Geometry> block;  // instead of the four above
    std::int32_t toX = 0;
    std::int32_t toY = 0;
    std::optional<std::string> key;  // given, even empty: R,G,B
    bool force = false;
};

// The parser keeps references to the fields of `options` and fills them while it parses, so that
// object has to stay in place until the parse is over.
void DeclarePasteOptions(CLI::App& command, PasteOptions& options) {
    command.add_option("SOURCE", options.source, "the BMP file to copy from")->required();
    command.add_option("DESTINATION", options.destination, "the BMP file to copy into")->required();
    command.add_option("OUTPUT", options.output, "where to write the result")->required();
    AddDecimalOption(command, "--left", options.left,
                     "first source column of the rectangle (default 0, the left edge)");
    AddDecimalOption(command, "--right", options.right,
                     "last source column, inclusive (default the source's last column); "
                     "a right below left copies nothing");
    AddDecimalOption(command, "--top", options.top, "first source row (default 0, the top row)");
    AddDecimalOption(command, "--bottom", options.bottom,
                     "last source row, inclusive (default the source's last row); top and "
                     "bottom may come in either order");
    AddGeometryOption(command, "--block", options.block,
                      "the source rectangle as W columns and H rows from column X, row Y: "
                      "WxH+X+Y, or WxH from 0, 0; the same as --left X --right X+W-1 --top Y "
                      "--bottom Y+H-1, which also take negative values",
                      {"--left", "--right", "--top", "--bottom"});
    AddDecimalOption(command, "--to-x", options.toX,
                     "destination column of the rectangle's top-left pixel (default 0)");
    AddDecimalOption(command, "--to-y", options.toY,
                     "destination row of the rectangle's top-left pixel (default 0)");
    command.add_option("--key", options.key,
                       "leave out source pixels of this colour: R,G,B (each 0 to 255) or "
                       "#rrggbb; alpha is not compared");
    AddForceOption(command, options.force);
}

// "#rrggbb" as red, green and blue; nothing for any other text.
std::optional<std::vector<std::int64_t>> HexColour(const std::string& text) {
    // Seven characters are the '#' and three pairs of digits; with the length settled here, the
    // substr calls below stay inside the text.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::vector<std::int64_t> rgb;
    // Each turn reads one pair: in "#ff8000" the pair "ff" gives 16 * 15 + 15 = 255, then "80"
    // gives 128 and "00" gives 0.
    for (std::size_t at = 1; at < 7; at += 2) {
        int value = 0;
        for (const char c : text.substr(at, 2)) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            // One character that is no hex digit rejects the whole text, so the caller goes on to
            // try it as R,G,B.
            if (digit < 0) return std::nullopt;
            value = 16 * value + digit;
        }
        rgb.push_back(value);
    }
    return rgb;
}

// The checks run from cheap to costly: the key's text, then the output's name, then the two loads.
// The paste changes only the destination image in memory, and the output is written by the save at
// the end, so a failure before it leaves the output as it was.
int RunPaste(const PasteOptions& options, const GlobalOptions& global) {
    std::optional<BgraPixel> key;
    // The test is whether --key was given, not whether it has text, so an empty value is parsed
    // like any other and does not quietly turn into a paste without a key.
    if (options.key) {
        auto rgb = HexColour(*options.key);
        // Exactly three numbers from 0 to 255 are asked for. The casts to one byte below rely on
        // that range, which two hex digits cannot exceed either.
        if (!rgb) rgb = ParseIntegerList(*options.key, 3, 3, 0, 255);
        if (!rgb) {
            ReportError("", "--key: expected R,G,B with each value 0 to 255, or #rrggbb, not '" +
                                *options.key + "'");
            return kExitUsage;
        }
        // The pixel is built blue first, so the list is read backwards: "255,128,0" becomes {0,
        // 128, 255, 0}. The last 0 is only a filler, as alpha takes no part in the comparison.
        key = BgraPixel{static_cast<std::uint8_t>((*rgb)[2]), static_cast<std::uint8_t>((*rgb)[1]),
                        static_cast<std::uint8_t>((*rgb)[0]), 0};
    }
    // --force skips this check altogether. Without it the check comes before the loads, so that a
    // refusal costs no reading of large files.
    if (!options.force &&
        RefuseExistingOutput(options.output, {options.source, options.destination}, "")) {
        return kExitOutput;
    }
    BmpImage source;
    if (!LoadForCommand(source, options.source, global)) return kExitInput;
    BmpImage destination;
    if (!LoadForCommand(destination, options.destination, global)) return kExitInput;
    // Edges are inclusive, hence the - 1: a source 100 pixels wide has the default right edge 99.
    // Values given by the user are passed on unclipped.
    std::int32_t left = options.left.value_or(0);
    std::int32_t right = options.right.value_or(source.Width() - 1);
    std::int32_t top = options.top.value_or(0);
    std::int32_t bottom = options.bottom.value_or(source.Height() - 1);
    // A block replaces all four edges, defaults included. For 10x5+2+3 the columns are 2 to 2 + 10
    // - 1 = 11 and the rows 3 to 3 + 5 - 1 = 7.
    if (options.block) {
        left = options.block->x;
        right = options.block->LastX();
        top = options.block->y;
        bottom = options.block->LastY();
    }
    if (key) {
        // The rectangle goes in as left, right, bottom, top, with bottom ahead of top; all are
        // plain integers, so the compiler would not notice a mix-up.
        CopyBlockExcept(source, left, right, bottom, top, destination, options.toX, options.toY,
                        *key);
    } else {
        CopyBlock(source, left, right, bottom, top, destination, options.toX, options.toY);
    }
    // The pixels of a source without alpha carry alpha 0: a result that kept the
    // destination's alpha would show them transparent in other programs.
    if (!source.HasAlphaChannel()) destination.SetAlphaChannel(false);
    WarnOfOtherFormatName(options.output);
    // A failed save has its own exit status, apart from the one for a failed load, so a script can
    // tell which side went wrong.
    return SaveForCommand(destination, options.output) ? kExitOk : kExitOutput;
}

}  // namespace

// PasteOptions ties the two functions together: what DeclarePasteOptions binds to its fields is
// what RunPaste reads. A new option needs a field, a declaration and a use in RunPaste, and also a
// place in the description here, whose synopsis is written by hand.
void AddPasteCommand(CLI::App& app, CommandContext& context) {
    CommandHelp help;
    help.name = "paste";
    help.description =
        "Copy a rectangle of SOURCE into DESTINATION and write the result, at DESTINATION's "
        "bit depth, to OUTPUT.\n  vizir paste SOURCE DESTINATION OUTPUT [--left L] [--right R] "
        "[--top T] [--bottom B] [--to-x X] [--to-y Y] [--key R,G,B]\n  vizir paste SOURCE "
        "DESTINATION OUTPUT --block WxH+X+Y [--to-x X] [--to-y Y] [--key R,G,B]";
    help.notes =
        "The rectangle is cut to the source and to the destination; parts that would land "
        "outside the destination (left, right, above or below) are not copied. Pixels are "
        "copied whole, alpha included. A 32-bit result keeps DESTINATION's alpha mask only when "
        "SOURCE has one too.";
    help.exitStatus.input = "SOURCE or DESTINATION could not be read or was refused";
    AddCommand<PasteOptions>(app, context, help, DeclarePasteOptions, RunPaste);
}

}  // namespace vizir::cli

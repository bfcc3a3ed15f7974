// A rectangle written as ImageMagick writes a geometry: "WxH+X+Y" is W columns and H rows
// whose top-left pixel is column X, row Y (row 0 is the top row).
//
// W and H are decimal integers from 1, X and Y decimal integers from 0, each after '+'; the
// offsets may be left out together ("WxH" is "WxH+0+0"), and the last column X+W-1 and the
// last row Y+H-1 lie within 2147483647. Leading zeros are decimal and "x" may be written "X".
// There are no spaces and no '%', '!', '<', '>', '^' or '@' flags. A negative offset ("-5" or
// "+-5") is refused: ImageMagick gives it more than one meaning, and the options that take the
// edges one by one take negative positions plainly.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vizir::cli {

struct Geometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;

    // The last column and the last row of the rectangle.
    std::int32_t LastX() const { return x + (width - 1); }
    std::int32_t LastY() const { return y + (height - 1); }
};

// The geometry `text` holds, or nothing and the reason, which quotes `text`.
struct GeometryParse {
    std::optional<Geometry> geometry;
    std::string refusal;
};
GeometryParse ParseGeometry(std::string_view text);

// Adds the option `name` to `command`, read into `variable`, in place of the options
// `replaced` (already added), which give the same rectangle by its edges. A value that is no
// geometry is a usage error that names the option and quotes the value; so is the option
// given together with any of `replaced`.
CLI::Option* AddGeometryOption(CLI::App& command, const std::string& name,
                               std::optional<Geometry>& variable, const std::string& description,
                               const std::vector<std::string>& replaced);

}  // namespace vizir::cli

/*
 * Turns text such as 64x32+10+5 into a checked rectangle and hooks that parser into a CLI11
 * option. ParseGeometry eats the text from the front, piece by piece, then tests shape, signs,
 * range, zero sizes and far edges in that order, returning the message of the first test that
 * fails. The option parses its text twice: as a validator, for the message, and in its callback,
 * for the value. Unless help was asked for, the callback also turns the option down when an edge
 * option it replaces was given.
 */
#include "cli/geometry.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <system_error>

namespace vizir::cli {
namespace {

constexpr std::int64_t kHighest = std::numeric_limits<std::int32_t>::max();

// One number of a geometry as written: its sign and its digits.
struct Number {
    bool negative = false;
    // A view into the parsed text, so it must not outlive that text.
    std::string_view digits;
};

// Takes the decimal digits at the front of `text`; empty when there are none.
std::string_view TakeDigits(std::string_view& text) {
    std::size_t count = 0;
    while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
    const std::string_view digits = text.substr(0, count);
    text.remove_prefix(count);
    return digits;
}

// Takes an offset at the front of `text`: '+' digits, or the negative forms "+-" digits and
// '-' digits; nothing when the front holds none of these.
std::optional<Number> TakeOffset(std::string_view& text) {
    Number number;
    // Tested before the single signs: otherwise "+-5" would lose its '+' and then show no digits.
    if (text.starts_with("+-")) {
        number.negative = true;
        text.remove_prefix(2);
    } else if (text.starts_with('+') || text.starts_with('-')) {
        number.negative = text.front() == '-';
        text.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    number.digits = TakeDigits(text);
    if (number.digits.empty()) return std::nullopt;
    return number;
}

// The value of `digits` when it is at most kHighest.
std::optional<std::int32_t> ValueOf(std::string_view digits) {
    // Empty digits make from_chars fail, so an absent offset is passed in as "0". Leading zeros
    // are harmless: 0010 gives 10.
    std::uint64_t value = 0;
    const char* const end = digits.data() + digits.size();
    const auto [next, error] = std::from_chars(digits.data(), end, value, 10);
    // Digits beyond 64 bits are beyond 31 bits too.
    if (error != std::errc() || next != end || value > static_cast<std::uint64_t>(kHighest)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

GeometryParse ParseGeometry(std::string_view text) {
    // Kept for the messages, since the calls below shorten `text` as they read.
    const std::string_view whole = text;
    const std::string_view width = TakeDigits(text);
    const bool separated = text.starts_with('x') || text.starts_with('X');
    if (separated) text.remove_prefix(1);
    // Without a separator the height stays empty, so a lone "64" fails the shape test below.
    const std::string_view height = separated ? TakeDigits(text) : std::string_view();
    std::optional<Number> x;
    std::optional<Number> y;
    if (!text.empty()) {
        x = TakeOffset(text);
        if (x) y = TakeOffset(text);
    }
    // Offsets come as a pair: 64x32+10 sets x but not y and is refused, while 64x32 sets neither
    // and passes.
    const bool offsetsWhole = x.has_value() == y.has_value();
    if (width.empty() || height.empty() || !offsetsWhole || !text.empty()) {
        return {std::nullopt,
                "expected WxH or WxH+X+Y (W columns and H rows from column X, row "
                "Y, such as 64x32+10+5), got " +
                    Quoted(whole)};
    }
    // The sign is tested, not the value, so "-0" is refused too.
    if ((x && x->negative) || (y && y->negative)) {
        return {std::nullopt,
                "the offsets X and Y must be 0 or more, written +X+Y, got " + Quoted(whole)};
    }
    // In the order of Geometry's fields, which are filled from it by position below.
    const std::optional<std::int32_t> values[] = {ValueOf(width), ValueOf(height),
                                                  ValueOf(x ? x->digits : "0"),
                                                  ValueOf(y ? y->digits : "0")};
    if (std::any_of(std::begin(values), std::end(values),
                    [](const std::optional<std::int32_t>& value) { return !value; })) {
        return {std::nullopt, "every value must lie from 0 to " + std::to_string(kHighest) +
                                  ", got " + Quoted(whole)};
    }
    const Geometry geometry{*values[0], *values[1], *values[2], *values[3]};
    if (geometry.width == 0 || geometry.height == 0) {
        return {std::nullopt, "the width and the height must be at least 1, got " + Quoted(whole)};
    }
    // Added in 64 bits, as the 32-bit sum could overflow. X 2147483647 with W 1 just fits; W 2
    // does not. This also keeps LastX() and LastY() within range.
    if (std::int64_t{geometry.x} + geometry.width - 1 > kHighest ||
        std::int64_t{geometry.y} + geometry.height - 1 > kHighest) {
        return {std::nullopt, "the last column X+W-1 and the last row Y+H-1 must lie within " +
                                  std::to_string(kHighest) + ", got " + Quoted(whole)};
    }
    return {geometry, {}};
}

CLI::Option* AddGeometryOption(CLI::App& command, const std::string& name,
                               std::optional<Geometry>& variable, const std::string& description,
                               const std::vector<std::string>& replaced) {
    // Runs while the command line is parsed, after this function has returned: the name and the
    // list are therefore copied, while `command` and `variable` are references that must still be
    // alive. The validator has already passed the text.
    const auto read = [&command, &variable, name, replaced](const std::string& text) {
        variable = ParseGeometry(text).geometry;
        // Asked for help, the reader gets it, whatever else was given.
        if (command.count("--help") > 0) return;
        std::string given;
        for (const std::string& edge : replaced) {
            // CLI11's count throws for a name the command does not have, so each entry must match
            // an added option.
            if (command.count(edge) > 0) given += (given.empty() ? "" : ", ") + edge;
        }
        if (given.empty()) return;
        // Joins the names as prose: three become "A, B and C", two "A and B".
        std::string edges;
        for (std::size_t at = 0; at < replaced.size(); ++at) {
            edges += (at == 0 ? "" : at + 1 == replaced.size() ? " and " : ", ") + replaced[at];
        }
        throw CLI::ValidationError(name, "give the rectangle either as WxH+X+Y or by " + edges +
                                             ", not both (also given: " + given + ")");
    };
    // CLI11 takes an empty string from a validator as acceptance, which is what `refusal` holds
    // for a good geometry.
    CLI::Option* option =
        command.add_option_function<std::string>(name, read, description)
            ->check(CLI::Validator(
                [](const std::string& text) { return ParseGeometry(text).refusal; }, ""))
            ->type_name("WxH+X+Y");
    for (const std::string& edge : replaced) option->excludes(edge);
    return option;
}

}  // namespace vizir::cli

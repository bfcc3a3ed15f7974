// Integer options read as decimal and nothing else: "--percent 010" is ten, "0x10", "+5",
// " 5", an empty value, a sign on an unsigned option and a value out of range are usage errors
// that name the option ("vizir: --percent: expected a decimal integer, got \"0x10\"").
#pragma once

#include <CLI/CLI.hpp>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "cli/integer_list.h"

namespace vizir::cli {

namespace detail {
template <typename Target>
struct DecimalTarget {
    using Integer = Target;
};
template <typename Integer_>
struct DecimalTarget<std::optional<Integer_>> {
    using Integer = Integer_;
};

// The reason `text` is refused by an option that takes decimal integers from `low` to `high`.
std::string DecimalRefusal(const std::string& text, const std::string& low,
                           const std::string& high);
}  // namespace detail

// The integer type behind an option variable: `std::int32_t` for `std::optional<std::int32_t>`.
template <typename Target>
using DecimalInteger = typename detail::DecimalTarget<Target>::Integer;

// Refuses what is not a decimal integer within [low, high] and hands the command-line parser
// the value rewritten in the one form its own conversion reads exactly (no leading zeros).
template <std::integral Integer>
CLI::Validator DecimalValidator(Integer low, Integer high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            const std::optional<Integer> value = ParseDecimal(text, low, high);
            if (!value)
                return detail::DecimalRefusal(text, std::to_string(low), std::to_string(high));
            text = std::to_string(*value);
            return {};
        },
        "");
}

// Adds the option `name` to `command`, read into `variable` (an integer or an optional
// integer) as a decimal integer within [low, high], by default the whole range of its type.
template <typename Target>
requires std::integral<DecimalInteger<Target>> CLI::Option* AddDecimalOption(
    CLI::App& command, const std::string& name, Target& variable, const std::string& description,
    DecimalInteger<Target> low = std::numeric_limits<DecimalInteger<Target>>::min(),
    DecimalInteger<Target> high = std::numeric_limits<DecimalInteger<Target>>::max()) {
    return command.add_option(name, variable, description)->transform(DecimalValidator(low, high));
}

}  // namespace vizir::cli

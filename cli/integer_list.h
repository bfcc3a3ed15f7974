// Decimal integers on the command line: one value such as "010" (ten) or "-20", or
// comma-separated values such as "96,72" or "255,0,255".
//
// A value is an optional '-' and one or more decimal digits: leading zeros are decimal,
// there is no '+', no base prefix ("0x10"), no spaces and no empty value.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vizir::cli {

// The value of `text` when all of it is one decimal integer within [low, high]; nothing
// otherwise. For an unsigned `Integer` no sign is accepted at all.
template <std::integral Integer>
std::optional<Integer> ParseDecimal(std::string_view text, Integer low, Integer high) {
    Integer value{};
    const char* const end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || next != end || value < low || value > high) return std::nullopt;
    return value;
}

// Whether `text` is written as a decimal integer ('-' and digits), whatever its range.
bool IsDecimalText(std::string_view text);

// The values of `text` when it holds between `minCount` and `maxCount`
// decimal integers separated by commas, each within [low, high]; nothing
// otherwise (no spaces, no empty items).
std::optional<std::vector<std::int64_t>> ParseIntegerList(const std::string& text,
                                                          std::size_t minCount,
                                                          std::size_t maxCount, std::int64_t low,
                                                          std::int64_t high);

}  // namespace vizir::cli

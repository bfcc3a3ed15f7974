/*
 * Checks decimal text and splits comma-separated integers into a vector. A list is accepted whole
 * or not at all: one bad item or a wrong count yields nullopt, without saying which.
 */
#include "cli/integer_list.h"

#include <algorithm>

namespace vizir::cli {

// One leading minus is dropped and at least one digit must remain, so "-5" passes while "-" and
// "+5" fail.
bool IsDecimalText(std::string_view text) {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::vector<std::int64_t>> ParseIntegerList(const std::string& text,
                                                          std::size_t minCount,
                                                          std::size_t maxCount, std::int64_t low,
                                                          std::int64_t high) {
    std::vector<std::int64_t> values;
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        // Without a comma, substr takes the whole rest, which is the last item.
        const auto value = ParseDecimal(rest.substr(0, comma), low, high);
        if (!value) return std::nullopt;
        values.push_back(*value);
        if (values.size() > maxCount) return std::nullopt;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (values.size() < minCount) return std::nullopt;
    return values;
}

}  // namespace vizir::cli

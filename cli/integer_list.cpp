#include "cli/integer_list.h"

#include <charconv>

namespace vizir::cli {

std::optional<std::vector<std::int64_t>> ParseIntegerList(const std::string& text,
                                                          std::size_t minCount,
                                                          std::size_t maxCount, std::int64_t low,
                                                          std::int64_t high) {
    std::vector<std::int64_t> values;
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    while (true) {
        std::int64_t value = 0;
        const auto [next, error] = std::from_chars(position, end, value);
        if (error != std::errc() || value < low || value > high) return std::nullopt;
        values.push_back(value);
        if (values.size() > maxCount) return std::nullopt;
        if (next == end) break;
        if (*next != ',') return std::nullopt;
        position = next + 1;
    }
    if (values.size() < minCount) return std::nullopt;
    return values;
}

}  // namespace vizir::cli

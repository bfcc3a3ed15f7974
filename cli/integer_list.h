// Comma-separated integers on the command line, such as "96,72" or "255,0,255".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vizir::cli {

// The values of `text` when it holds between `minCount` and `maxCount`
// decimal integers separated by commas, each within [low, high]; nothing
// otherwise (no spaces, no empty items).
std::optional<std::vector<std::int64_t>> ParseIntegerList(const std::string& text,
                                                          std::size_t minCount,
                                                          std::size_t maxCount, std::int64_t low,
                                                          std::int64_t high);

}  // namespace vizir::cli

#include "cli/decimal_option.h"

namespace vizir::cli::detail {

std::string DecimalRefusal(const std::string& text, const std::string& low,
                           const std::string& high) {
    // A well-formed number out of range names the range; anything else is not a number at all.
    if (IsDecimalText(text)) {
        return "expected a decimal integer from " + low + " to " + high + ", got \"" + text + "\"";
    }
    return "expected a decimal integer, got \"" + text + "\"";
}

}  // namespace vizir::cli::detail

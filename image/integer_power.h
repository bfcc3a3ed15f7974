#pragma once

#include <cstdint>

namespace vizir {

// base raised to exponent by repeated multiplication in 32-bit arithmetic that
// wraps on overflow; 1 when exponent is 0 or less. IntegerPower(2, 32) is 0.
std::int32_t IntegerPower(std::int32_t base, std::int32_t exponent);

}  // namespace vizir

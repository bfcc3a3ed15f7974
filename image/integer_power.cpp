#include "image/integer_power.h"

namespace vizir {

std::int32_t IntegerPower(std::int32_t base, std::int32_t exponent) {
    // Unsigned arithmetic gives the two's-complement wrap without undefined behaviour.
    std::uint32_t product = 1;
    for (std::int32_t i = 0; i < exponent; ++i) product *= static_cast<std::uint32_t>(base);
    return static_cast<std::int32_t>(product);
}

}  // namespace vizir

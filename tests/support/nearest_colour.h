// The plain nearest-colour search that the matchers of the library are checked
// against: every entry in order, the smallest squared distance over red, green
// and blue, the lowest index on a tie. Alpha is not compared.
#pragma once

#include <cstdint>
#include <span>

#include "image/bgra_pixel.h"

namespace vizir::testing {

std::uint8_t LinearNearest(std::span<const BgraPixel> palette, BgraPixel colour);

}  // namespace vizir::testing

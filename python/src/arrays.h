// The pixels of an image as NumPy arrays: the view without a copy, the copies in a named
// channel order, the palette, and images made from arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "python/src/image.h"

namespace vizir::python {

// Image.pixels: a (height, width, 4) uint8 view of the grid in blue, green, red, alpha
// order, with strides (4, 4 * height, 1); it holds a reference to the grid.
py::array PixelView(const Image& self);

// Image.palette: a copy as an (n, 4) uint8 array, or None for an image without one.
py::object PaletteArray(const Image& self);

// Image.to_array: a C-ordered (height, width, 3 or 4) copy in the order `channels` names
// ("RGB", "RGBA", "BGR" or "BGRA").
py::array ToArray(const Image& self, const std::string& channels);

// NumPy's view of an image, as Pillow users expect it: (height, width, 3) red, green, blue, or
// at 32 bits (height, width, 4) red, green, blue, alpha, where an image whose alpha bytes are
// all 0 (no alpha) gets alpha 255. Always a new array: copy=False cannot be honoured.
py::array AsArray(const Image& self, const py::object& dtype, const py::object& copy);

// vizir.from_array: an image of `bitDepth` from a uint8 array of shape (h, w), (h, w, 3) or
// (h, w, 4), with `palette` (None, or an (n, 3) or (n, 4) array) at indexed depths.
Image FromArray(const py::object& object, std::int32_t bitDepth, const py::object& palette,
                const std::string& channels);

}  // namespace vizir::python

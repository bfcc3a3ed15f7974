// What the module does to images and files: rescale and convert an image, paste between
// images, highlight, convert and rescale a file, and describe a file as `vizir info` does.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "python/src/image.h"

namespace vizir::python {

// Image.rescale: bilinear, in place, to 24 bits; mode 'P', 'W', 'H' or 'F' (either case).
// Raises ValueError for an unknown mode or a size above `maxPixels`, MemoryError when the
// grid cannot be allocated.
void Rescale(Image& self, const std::string& mode, std::int32_t amount, std::uint64_t maxPixels);

// Image.convert: the depth a save writes, with the standard palette or, with `gray`, evenly
// spaced grays.
void Convert(Image& self, std::int32_t depth, bool gray);

// vizir.paste: columns left..right and rows top..bottom of `source` into `destination` at
// (toX, toY), leaving out pixels of the colour `key` when it is not None. `source` may be
// `destination`.
void Paste(Image& source, Image& destination, std::int32_t left, std::optional<std::int32_t> right,
           std::int32_t top, std::optional<std::int32_t> bottom, std::int32_t toX, std::int32_t toY,
           const py::object& key);

// vizir.highlight: a rectangle of a file (a path or content) scaled by `percent`, saved to
// `destination` or, when it is None, returned as bytes.
py::object Highlight(const py::object& source, const py::object& destination, std::int32_t x,
                     std::int32_t y, std::optional<std::int32_t> xSpan,
                     std::optional<std::int32_t> ySpan, std::int32_t percent, bool strict,
                     std::uint64_t maxPixels, bool allowShort);

// vizir.convert: a file (a path or content) at another depth, with a gray palette,
// run-length encoded or with a new resolution, as `vizir convert` writes it; saved to
// `destination` or, when it is None, returned as bytes. `compress` is None, "none" or "rle"
// and `dpi` None, a number or a pair. Raises ValueError for a request the conversion does not do.
py::object ConvertFileOperation(const py::object& source, const py::object& destination,
                                std::optional<std::int32_t> depth, bool gray,
                                const std::optional<std::string>& compress, const py::object& dpi,
                                bool strict, std::uint64_t maxPixels, bool allowShort);

// vizir.rescale: a file rescaled into a 24-bit file as `vizir rescale` writes it.
py::object RescaleFileOperation(const py::object& source, const py::object& destination,
                                const std::string& mode, std::int32_t amount, bool strict,
                                std::uint64_t maxPixels, bool allowShort);

// vizir.info: what `vizir info --json` prints about the file at `path`, as a dict.
py::dict Info(const py::object& path, std::uint64_t maxPixels, bool strict, bool allowShort);

}  // namespace vizir::python

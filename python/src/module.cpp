// The Python extension vizir._vizir: BMP images as Python objects over the
// C++ library, with the pixel grid shared with NumPy.
//
// An Image owns its BmpImage through a shared pointer; every NumPy view of
// the pixels holds another reference, so the grid outlives the Python Image
// while a view exists. The long operations (loads, saves, rescales,
// highlights, conversions, copies between grid and arrays) run without the GIL on
// references taken while it was held.
//
// This file names the module's classes, functions and arguments and documents them; the
// work is done in errors.cpp (the exceptions), image.cpp (the image, its lock, loads and
// saves), arrays.cpp (NumPy) and operations.cpp (rescale, convert, paste, highlight, info).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "image/bmp_image.h"
#include "image/codec_result.h"
#include "python/src/arrays.h"
#include "python/src/errors.h"
#include "python/src/image.h"
#include "python/src/operations.h"

namespace vizir::python {
namespace {

// Runs once, at import. The order matters: the exception classes come first, then Image, then the
// functions, so that the signatures pybind11 generates for functions taking or returning an Image
// can use its Python name.
void DefineModule(py::module_& m) {
    m.doc() = "BMP images over the vizir C++ library (see the vizir package for the API).";

    // The raising functions read class pointers that are null until this call, so it stays ahead
    // of everything that can fail with a LoadError or SaveError.
    AddErrors(m);
    // Informs callers only: the max_pixels defaults below are taken from the C++ constant at
    // import, so assigning to this attribute in Python does not change them.
    m.attr("DEFAULT_MAX_PIXELS") = vizir::DefaultMaxPixels;

    // No constructor is bound, so calling vizir.Image() raises TypeError; images come from open,
    // from_array, copy or unpickling. Image cannot be copied in C++, because it owns its mutex
    // through a unique_ptr, so functions that return one by value have it moved into the Python
    // object.
    py::class_<Image>(m, "Image",
                      "A BMP image in memory: a bit depth, a grid of full-colour pixels (also at "
                      "indexed depths), a palette at 1, 4 and 8 bits and a resolution.")
        .def_property_readonly(
            "width", [](const Image& self) { return SizeOf(self).first; }, "Columns.")
        .def_property_readonly(
            "height", [](const Image& self) { return SizeOf(self).second; }, "Rows.")
        .def_property_readonly(
            "bit_depth",
            [](const Image& self) { return Briefly(self, [&] { return self.get().BitDepth(); }); },
            "The depth a save writes: 1, 4, 8, 16, 24 or 32.")
        .def_property_readonly(
            "palette", &PaletteArray,
            "A copy of the palette as an (n, 4) uint8 array of blue, green, red and reserved "
            "bytes, or None at 16, 24 and 32 bits.")
        .def_property_readonly(
            "dpi",
            [](const Image& self) { return Briefly(self, [&] { return DpiOf(self.get()); }); },
            "(horizontal, vertical) dots per inch as a save stores them; an unset resolution "
            "reads as 96.")
        .def_property_readonly(
            "pels_per_meter",
            [](const Image& self) {
                // Both values are read in one hold of the lock, so a set_dpi on another thread is
                // seen for both directions or for neither. The pair reaches Python as a tuple.
                return Briefly(self, [&] {
                    return std::pair{self.get().XPelsPerMeter(), self.get().YPelsPerMeter()};
                });
            },
            "(horizontal, vertical) pixels per metre as held; 0 means unset.")
        .def_property_readonly(
            "missing_rows", [](const Image& self) { return self.missingRows; },
            "Rows the loaded file did not hold in full (0 for a complete file).")
        .def_property(
            "has_alpha",
            [](const Image& self) {
                return Briefly(self, [&] { return self.get().HasAlphaChannel(); });
            },
            [](Image& self, bool alpha) {
                // Takes the same lock as a save or a convert, so a long operation running on
                // another thread finishes before the flag changes.
                Briefly(self, [&] { self.get().SetAlphaChannel(alpha); });
            },
            "Whether the alpha of the pixels is meaningful: set by a load of a file with an alpha "
            "mask (extended rules), and then a save at 32 bits writes a V5 header with an alpha "
            "mask that other programs read as RGBA. Cleared by a convert to a depth other than "
            "16 or 32 and by a rescale.")
        .def_property_readonly(
            "pixels", &PixelView,
            "A (height, width, 4) uint8 view of the grid, without a copy, in blue, green, red, "
            "alpha order and with strides (4, 4 * height, 1). So PIL.Image.fromarray(image.pixels) "
            "swaps red and blue, and is fully transparent (alpha 0) for an image without alpha; "
            "np.asarray(image) or image.to_rgb() give the C-ordered RGB copy that Pillow and "
            "most NumPy code expect.\n\n"
            "The view shares memory with the image (writes go through) and keeps the grid "
            "alive; its strides describe the column-major grid. A rescale gives the image a "
            "new grid; views taken before keep the old one.")
        .def(
            "_grid_address",
            [](const Image& self) {
                // The address is returned as a plain integer and holds no reference to the grid,
                // unlike `pixels`. It says nothing about the image once a rescale has replaced the
                // grid or the image is gone.
                return Briefly(
                    self, [&] { return reinterpret_cast<std::uintptr_t>(self.get().Column(0)); });
            },
            "The address of the first pixel of the grid.")
        .def("__array__", &AsArray, py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
             "np.asarray(image): a new C-ordered (height, width, 3) uint8 array in red, green, "
             "blue order, or at 32 bits (height, width, 4) with alpha, which is 255 when every "
             "alpha byte of the image is 0. dtype converts it; copy=False raises ValueError.")
        .def("to_array", &ToArray, py::arg("channels") = "RGB",
             "A C-ordered (height, width, 3 or 4) copy of the pixels in the given channel order "
             "('RGB', 'RGBA', 'BGR' or 'BGRA').")
        .def(
            "to_rgb", [](const Image& self) { return ToArray(self, "RGB"); },
            "A C-ordered (height, width, 3) copy of the pixels in red, green, blue order.")
        .def("save", &SaveImage, py::arg("path"),
             "Writes the image at its own depth to `path`. The file is written beside the target "
             "and moved over it only when complete. Raises SaveError.")
        .def(
            "tobytes", [](const Image& self) { return ToPyBytes(SaveToBytes(self)); },
            "The BMP file a save would write, as bytes. Raises SaveError.")
        .def("copy", &CopyImage,
             "An independent copy (the resolution travels through whole dots per inch).")
        .def("rescale", &Rescale, py::arg("mode"), py::arg("amount"), py::kw_only(),
             py::arg("max_pixels") = vizir::DefaultMaxPixels,
             "Rescales in place by bilinear interpolation; the result is 24 bits. mode 'P': "
             "amount is a percentage; 'W': the new width; 'H': the new height; 'F': the new "
             "length of the longer side. Raises ValueError for an unknown mode or a size "
             "above max_pixels, MemoryError when the grid cannot be allocated.")
        .def("convert", &Convert, py::arg("depth"), py::arg("gray") = false,
             "Sets the depth a save writes (1, 4, 8, 16, 24 or 32). Indexed depths get the "
             "standard palette, or with gray=True evenly spaced grays; the pixels keep their "
             "colours and a save maps each to its nearest palette entry.")
        .def(
            "set_dpi",
            [](Image& self, std::int32_t horizontal, std::int32_t vertical) {
                // Both directions change under one hold of the lock, which pairs with the getters
                // of dpi and pels_per_meter.
                Briefly(self, [&] { self.get().SetDpi(horizontal, vertical); });
            },
            py::arg("horizontal"), py::arg("vertical"),
            "Sets the resolution in dots per inch (stored as pixels per metre).")
        .def("__repr__",
             [](const Image& self) {
                 // Only the three numbers are read under the lock; the text is built after it is
                 // let go. A 640 by 480 image at 24 bits gives "<vizir.Image 640x480 24-bit>".
                 const auto [width, height, depth] = Briefly(self, [&] {
                     const BmpImage& image = self.get();
                     // The tuple holds copies of the values, so nothing refers to the image once
                     // the lock is released.
                     return std::tuple{image.Width(), image.Height(), image.BitDepth()};
                 });
                 return "<vizir.Image " + std::to_string(width) + "x" + std::to_string(height) +
                        " " + std::to_string(depth) + "-bit>";
             })
        .def(py::pickle([](const Image& self) { return ToPyBytes(SaveToBytes(self)); },
                        [](const py::bytes& state) {
                            // The pickled state is the BMP file a save would write, and as bytes
                            // it is taken for content, not for a path. It is read by extended
                            // rules, with the default pixel limit whatever limit the image was
                            // first opened with, and a state that ends early raises LoadError.
                            // missing_rows is not part of those bytes, so the count of the
                            // original is not carried over.
                            return OpenImage(state, vizir::DefaultMaxPixels, false, false);
                        }));

    // The options after `source` can be given by keyword only, which keeps the two flags from
    // being swapped by position. A short file that is accepted shows in missing_rows of the
    // returned image.
    m.def("open", &OpenImage, py::arg("source"), py::kw_only(),
          py::arg("max_pixels") = vizir::DefaultMaxPixels, py::arg("strict") = false,
          py::arg("allow_short") = false,
          "Loads a BMP file from a path (str, bytes path or os.PathLike) or from its content "
          "(bytes, bytearray or memoryview). Raises LoadError.");
    // Unlike in the functions around it, the options may also be given by position, so their order
    // here is part of the interface.
    m.def("from_array", &FromArray, py::arg("array"), py::arg("bit_depth") = 24,
          py::arg("palette") = py::none(), py::arg("channels") = "RGB",
          "An image from a uint8 array of shape (h, w) (gray), (h, w, 3) or (h, w, 4); "
          "channels names the order of the last axis.");
    // Changes `destination` in place and returns None. `right` and `bottom` are inclusive, and
    // None stands for the last column or row of the source: with a width of 10, left=0 and
    // right=None copy columns 0 to 9. Both arguments may be the same image, and the block is then
    // taken from a copy made before the paste. A source without meaningful alpha also clears
    // has_alpha of the destination.
    m.def("paste", &Paste, py::arg("source"), py::arg("destination"), py::kw_only(),
          py::arg("left") = 0, py::arg("right") = py::none(), py::arg("top") = 0,
          py::arg("bottom") = py::none(), py::arg("to_x") = 0, py::arg("to_y") = 0,
          py::arg("key") = py::none(),
          "Copies columns left..right and rows top..bottom of source into destination with "
          "the top-left pixel at (to_x, to_y), leaving out pixels whose red, green and blue "
          "equal key.");
    // `percent` has no default although it follows arguments that do, which Python allows for
    // keyword-only arguments; leaving it out raises TypeError. With a destination path the
    // function returns None. A short file that is accepted gives a TruncatedWarning.
    m.def("highlight", &Highlight, py::arg("source"), py::arg("destination"), py::kw_only(),
          py::arg("x") = 0, py::arg("y") = 0, py::arg("x_span") = py::none(),
          py::arg("y_span") = py::none(), py::arg("percent"), py::arg("strict") = false,
          py::arg("max_pixels") = vizir::DefaultMaxPixels, py::arg("allow_short") = false,
          "Brightens or darkens a rectangle of a BMP file by percent, as `vizir highlight` "
          "does. destination None returns the result as bytes.");
    // `depth` may be None only when `dpi` is given, and unlike Image.convert it may also be 2.
    // `dpi` is one number for both directions or a pair: 300 means (300, 300). 'rle' needs a depth
    // of 4 or 8. These arguments are checked before the source is opened, and a bad one raises
    // ValueError.
    m.def("convert", &ConvertFileOperation, py::arg("source"), py::arg("destination"),
          py::kw_only(), py::arg("depth") = py::none(), py::arg("gray") = false,
          py::arg("compress") = py::none(), py::arg("dpi") = py::none(), py::arg("strict") = false,
          py::arg("max_pixels") = vizir::DefaultMaxPixels, py::arg("allow_short") = false,
          "Writes a BMP file at another depth, with a gray palette, run-length encoded or with "
          "a new resolution, as `vizir convert` does. destination None returns the result as "
          "bytes.");
    // Shares its name with Image.rescale but goes from file to file and leaves no image in Python.
    // `mode` is one letter, in upper or lower case.
    m.def("rescale", &RescaleFileOperation, py::arg("source"), py::arg("destination"),
          py::kw_only(), py::arg("mode"), py::arg("amount"), py::arg("strict") = false,
          py::arg("max_pixels") = vizir::DefaultMaxPixels, py::arg("allow_short") = false,
          "Rescales a BMP file into a 24-bit file, as `vizir rescale` does. destination None "
          "returns the result as bytes.");
    // A file that opens but does not load raises nothing: the dict has load["ok"] False and the
    // reason. A failed open raises OSError, not LoadError. `path` always names a file, so bytes
    // are a path here and not content. Header fields the file is too short to hold are None: with
    // 20 bytes biSize, which ends at byte 18, is given, and biWidth, which ends at 22, is not.
    m.def("info", &Info, py::arg("path"), py::kw_only(),
          py::arg("max_pixels") = vizir::DefaultMaxPixels, py::arg("strict") = false,
          py::arg("allow_short") = false,
          "What `vizir info --json` prints about a file, as a dict.");
}

}  // namespace
}  // namespace vizir::python

// The name has to match the extension's file name, because the macro builds from it the init
// function Python looks up. An exception thrown in the body makes the import fail.
PYBIND11_MODULE(_vizir, m) {
    vizir::python::DefineModule(m);
}

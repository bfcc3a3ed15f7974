/*
 * Loads, saves and copies images for the Python layer. Each operation first turns its Python
 * arguments into plain C++ data while the GIL is held, then works without the GIL, and raises only
 * after taking it back. Work on an image that Python already holds goes through Exclusively or
 * Briefly.
 */
#include "python/src/image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "python/src/errors.h"

namespace vizir::python {

std::string PathBytes(const py::handle& path) {
    // fsencode raises TypeError for what is not a path. The string is a copy, usable without the
    // GIL.
    py::object fs = py::module_::import("os").attr("fsencode")(path);
    return py::cast<std::string>(py::bytes(fs));
}

bool IsContent(const py::handle& source) {
    return py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
           py::isinstance<py::memoryview>(source);
}

ContentView::ContentView(const py::handle& source)
    : info(py::reinterpret_borrow<py::buffer>(source).request()) {
    // The span assumes adjacent bytes: a memoryview sliced with step 2 has stride 2 and itemsize
    // 1, and is refused.
    if (info.ndim > 1 || (info.ndim == 1 && info.strides[0] != info.itemsize)) {
        throw py::value_error("the file content must be a contiguous bytes-like object");
    }
    // `size` counts elements, not bytes: 10 elements of 4 bytes give 40.
    bytes = std::span<const std::byte>(static_cast<const std::byte*>(info.ptr),
                                       static_cast<std::size_t>(info.size * info.itemsize));
}

vizir::LoadOptions OptionsOf(std::uint64_t maxPixels, bool strict, bool allowShort) {
    // Extended rules read every form people have, as the vizir command does by
    // default; strict rules are the module export's. As in the command, a file whose
    // pixel data ends early is refused under extended rules unless allowShort; strict
    // rules load it with its missing rows white.
    vizir::LoadOptions options;
    options.maxPixels = maxPixels;
    options.rules = strict ? vizir::ReadRules::Strict : vizir::ReadRules::Extended;
    options.refuseShort = !strict && !allowShort;
    return options;
}

Image OpenImage(const py::object& source, std::uint64_t maxPixels, bool strict, bool allowShort) {
    Image result;
    const vizir::LoadOptions options = OptionsOf(maxPixels, strict, allowShort);
    LoadResult loaded;
    py::object filename = py::none();
    if (IsContent(source)) {
        ContentView view(source);
        // Declared after `view`, so it is destroyed first: the GIL is back before the buffer is
        // released.
        py::gil_scoped_release release;
        loaded = vizir::LoadBmp(view.bytes, result.get(), options);
    } else {
        filename = source;
        const std::string path = PathBytes(source);
        py::gil_scoped_release release;
        loaded = result.get().Load(path.c_str(), options);
    }
    if (!loaded.ok()) RaiseLoad(loaded, filename);
    // No lock is needed, since no other thread can reach `result` yet. A short file that loads is
    // recorded here without a warning.
    result.missingRows = loaded.missingRows;
    return result;
}

std::vector<std::byte> SaveToBytes(const Image& image) {
    std::vector<std::byte> bytes;
    const SaveResult saved = Exclusively(image, [&] { return vizir::SaveBmp(image.get(), bytes); });
    if (!saved.ok()) RaiseSave(saved, py::none());
    return bytes;
}

py::bytes ToPyBytes(const std::vector<std::byte>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void SaveImage(const Image& image, const py::object& path) {
    // Done before the lock is taken, because fsencode may run Python code.
    const std::string target = PathBytes(path);
    const SaveResult saved = Exclusively(image, [&] { return image.get().Save(target.c_str()); });
    if (!saved.ok()) RaiseSave(saved, path);
}

Image CopyImage(const Image& image) {
    Image copy;
    copy.missingRows = image.missingRows;
    const bool whole = Exclusively(image, [&] {
        copy.image = std::make_shared<BmpImage>(*image.image);
        // A copy whose size differs from the original's is reported as out of memory.
        return copy.image->Width() == image.image->Width() &&
               copy.image->Height() == image.image->Height();
    });
    if (!whole) RaiseNoMemory();
    return copy;
}

std::pair<std::int32_t, std::int32_t> DpiOf(const BmpImage& image) {
    // The getters run on a throwaway image that holds just the resolution, so no pixels are
    // copied.
    BmpImage scratch;
    scratch.SetPelsPerMeter(image.XPelsPerMeter(), image.YPelsPerMeter());
    return {scratch.HorizontalDpi(), scratch.VerticalDpi()};
}

std::pair<std::int32_t, std::int32_t> SizeOf(const Image& self) {
    // One hold of the lock covers both numbers, so a rescale on another thread cannot mix an old
    // width with a new height.
    return Briefly(self, [&] { return std::pair{self.get().Width(), self.get().Height()}; });
}

}  // namespace vizir::python

// The module's image - a BmpImage shared with the NumPy views of its pixels, and the lock
// that lets threads take turns on it - and what it is read from and written to.
#pragma once

#include <pybind11/pybind11.h>
// Every file of the module converts std::vector, std::optional and std::pair alike.
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/bmp_image.h"
#include "image/codec_result.h"

namespace py = pybind11;

namespace vizir::python {

// An image of the package. Every method that reads or changes it - the picture
// or which picture `image` points to - holds `lock`, so that calls from several
// threads on one image take turns. The lock is never held while the GIL is being
// taken: it is taken after the GIL was released (Exclusively) or, for a short
// step, tried while the GIL is held and waited for only after releasing it
// (Briefly); either way it is let go before the GIL is taken back. The work done
// under it touches no Python object.
struct Image {
    std::shared_ptr<BmpImage> image = std::make_shared<BmpImage>();
    std::int32_t missingRows = 0;
    std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();

    BmpImage& get() const { return *image; }
};

// `work()` with the lock of `self` held and the GIL released.
template <typename Work>
decltype(auto) Exclusively(const Image& self, Work&& work) {
    py::gil_scoped_release release;
    const std::lock_guard held(*self.lock);
    return work();
}

// `work()`, a step of a few microseconds, with the lock of `self` held; with the
// GIL too when the lock is free.
template <typename Work>
decltype(auto) Briefly(const Image& self, Work&& work) {
    if (self.lock->try_lock()) {
        const std::lock_guard held(*self.lock, std::adopt_lock);
        return work();
    }
    py::gil_scoped_release release;
    const std::lock_guard held(*self.lock);
    return work();
}

// A path argument: str, bytes of a path or os.PathLike, as the file system's
// bytes.
std::string PathBytes(const py::handle& path);

// Whether `source` holds file content rather than naming a file.
bool IsContent(const py::handle& source);

// A contiguous read-only view of a bytes-like object, held while in use.
struct ContentView {
    py::buffer_info info;
    std::span<const std::byte> bytes;

    explicit ContentView(const py::handle& source);
};

// The load options of the module's max_pixels, strict and allow_short arguments.
LoadOptions OptionsOf(std::uint64_t maxPixels, bool strict, bool allowShort);

// vizir.open: a path or file content loaded into a new image. Raises LoadError.
Image OpenImage(const py::object& source, std::uint64_t maxPixels, bool strict, bool allowShort);

// The file a save of `image` writes, in memory. Raises SaveError.
std::vector<std::byte> SaveToBytes(const Image& image);
py::bytes ToPyBytes(const std::vector<std::byte>& bytes);

// Image.save. Raises SaveError.
void SaveImage(const Image& image, const py::object& path);

// Image.copy: an independent image with the pixels, depth and palette of `image`; the
// resolution travels through whole dots per inch. Raises MemoryError.
Image CopyImage(const Image& image);

// The resolution in dots per inch as a save stores it, without writing the
// default into the image's unset fields.
std::pair<std::int32_t, std::int32_t> DpiOf(const BmpImage& image);

// (width, height).
std::pair<std::int32_t, std::int32_t> SizeOf(const Image& self);

}  // namespace vizir::python

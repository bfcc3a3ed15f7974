// The Python extension vizir._vizir: BMP images as Python objects over the
// C++ library, with the pixel grid shared with NumPy.
//
// An Image owns its BmpImage through a shared pointer; every NumPy view of
// the pixels holds another reference, so the grid outlives the Python Image
// while a view exists. The long operations (loads, saves, rescales,
// highlights, conversions, copies between grid and arrays) run without the GIL on
// references taken while it was held.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bmpfile/bmp_headers.h"
#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "bmpfile/byte_source.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/row_buffer_size.h"
#include "highlight/highlight.h"
#include "image/bmp_image.h"
#include "image/codec_result.h"
#include "utilities/gray_palette.h"
#include "utilities/pixel_copy.h"
#include "utilities/rescale.h"

namespace py = pybind11;

namespace {

using vizir::BgraPixel;
using vizir::BmpImage;
using vizir::LoadResult;
using vizir::SaveResult;

// The exception classes, created once at import.
PyObject* g_loadError = nullptr;
// These globals hold a reference that is not released, so the raising functions can borrow the
// classes at any later time.
PyObject* g_saveError = nullptr;
PyObject* g_truncatedWarning = nullptr;

// Maps the enumerator to the string Python sees as the exception's `code`, so these spellings are
// part of the interface that callers may compare against. The switch has no default label, which
// lets a compiler that checks enum switches point out an enumerator without a case; a value
// outside them ends at "Unknown".
const char* LoadCodeName(vizir::LoadError error) {
    switch (error) {
        case vizir::LoadError::None:
            return "None";
        case vizir::LoadError::CannotOpen:
            return "CannotOpen";
        case vizir::LoadError::NotBmp:
            return "NotBmp";
        case vizir::LoadError::TruncatedHeader:
            return "TruncatedHeader";
        case vizir::LoadError::UnsupportedCompression:
            return "UnsupportedCompression";
        case vizir::LoadError::UnsupportedBitDepth:
            return "UnsupportedBitDepth";
        case vizir::LoadError::InvalidWidth:
            return "InvalidWidth";
        case vizir::LoadError::InvalidHeight:
            return "InvalidHeight";
        case vizir::LoadError::TopDown:
            return "TopDown";
        case vizir::LoadError::TooManyPixels:
            return "TooManyPixels";
        case vizir::LoadError::RowTooLong:
            return "RowTooLong";
        case vizir::LoadError::OutOfMemory:
            return "OutOfMemory";
        case vizir::LoadError::ShortPixelData:
            return "ShortPixelData";
        case vizir::LoadError::ReadFailed:
            return "ReadFailed";
        case vizir::LoadError::UnsupportedHeader:
            return "UnsupportedHeader";
        case vizir::LoadError::InvalidPlanes:
            return "InvalidPlanes";
        case vizir::LoadError::CompressionMismatch:
            return "CompressionMismatch";
        case vizir::LoadError::EmbeddedImage:
            return "EmbeddedImage";
        case vizir::LoadError::Os2Compression:
            return "Os2Compression";
        case vizir::LoadError::TopDownCompressed:
            return "TopDownCompressed";
        case vizir::LoadError::InvalidMasks:
            return "InvalidMasks";
    }
    return "Unknown";
}

const char* SaveCodeName(vizir::SaveError error) {
    switch (error) {
        case vizir::SaveError::None:
            return "None";
        case vizir::SaveError::CannotOpen:
            return "CannotOpen";
        case vizir::SaveError::WriteFailed:
            return "WriteFailed";
        case vizir::SaveError::ReplaceFailed:
            return "ReplaceFailed";
        case vizir::SaveError::TooLarge:
            return "TooLarge";
        case vizir::SaveError::RowTooLong:
            return "RowTooLong";
        case vizir::SaveError::Cancelled:
            return "Cancelled";
        case vizir::SaveError::FolderNotFlushed:
            return "FolderNotFlushed";
    }
    return "Unknown";
}

// Raises `type` as an OSError: (errno, reason, filename) when the system gave
// an error number, else (reason,) with errno None. `reason` is the CLI's text
// and `code` the library's name for the failure.
[[noreturn]] void RaiseCodecError(PyObject* type, int systemError, const std::string& reason,
                                  const char* code, const py::object& filename) {
    // The class stays the one asked for whatever the number is: Python picks FileNotFoundError and
    // the like when OSError itself is called, as in RaiseOSError, not for a subclass.
    py::object cls = py::reinterpret_borrow<py::object>(type);
    py::object error = systemError != 0 ? cls(systemError, reason, filename) : cls(reason);
    // OSError fills its own `filename` from the three-argument form and leaves it None with one
    // argument. Setting `source` here gives handlers the name in both cases; it is None when the
    // input was content or the output was bytes.
    error.attr("source") = filename;
    error.attr("reason") = reason;
    error.attr("code") = code;
    // The error indicator has to be set before the throw, because error_already_set takes over the
    // pending Python error and pybind11 restores it when the exception leaves the bound function.
    PyErr_SetObject(type, error.ptr());
    throw py::error_already_set();
}

// Builds Python objects, so the GIL must be held. Callers therefore let their gil_scoped_release
// go out of scope before they test the result.
[[noreturn]] void RaiseLoad(const LoadResult& result, const py::object& filename) {
    RaiseCodecError(g_loadError, result.systemError, result.Message(), LoadCodeName(result.error),
                    filename);
}

// Has the same GIL requirement as RaiseLoad. `filename` is the destination as the caller gave it,
// or None when the file was being built in memory.
[[noreturn]] void RaiseSave(const SaveResult& result, const py::object& filename) {
    RaiseCodecError(g_saveError, result.systemError, result.Message(), SaveCodeName(result.error),
                    filename);
}

// Does nothing for a complete load. With 3 of 10 rows missing from a.bmp the text reads "a.bmp:
// pixel data ends early: 3 of 10 rows missing". Highlight calls this once its output has been
// produced; OpenImage stays silent and keeps the count in Image::missingRows.
void WarnTruncated(const LoadResult& result, const py::object& source) {
    if (!result.truncated()) return;
    const std::string where =
        source.is_none() ? std::string("<bytes>") : std::string(py::str(source));
    const std::string text = where +
                             ": pixel data ends early: " + std::to_string(result.missingRows) +
                             " of " + std::to_string(result.height) + " rows missing";
    // Stack level 1 is the Python frame that called into the extension, so 2 places the warning
    // one frame further out. A nonzero return means a warning filter turned it into an exception,
    // which is then already pending and has to be passed on.
    if (PyErr_WarnEx(g_truncatedWarning, text.c_str(), 2) != 0) throw py::error_already_set();
}

// A path argument: str, bytes of a path or os.PathLike, as the file system's
// bytes.
std::string PathBytes(const py::handle& path) {
    // os.fsencode encodes a str with the file system encoding, resolves an os.PathLike and passes
    // bytes through; other types raise TypeError, which pybind11 carries out as a C++ exception.
    // This runs Python code, so it must come before the GIL is released.
    py::object fs = py::module_::import("os").attr("fsencode")(path);
    return py::cast<std::string>(py::bytes(fs));
}

// Whether `source` holds file content rather than naming a file.
bool IsContent(const py::handle& source) {
    // The type alone decides; the bytes themselves are not looked at.
    return py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
           py::isinstance<py::memoryview>(source);
}

// A contiguous read-only view of a bytes-like object, held while in use.
struct ContentView {
    // Holds the buffer export: while it lives, Python refuses to resize a bytearray, so the
    // pointer in `bytes` stays valid. Its destructor gives the buffer back through the Python API,
    // so a view must be destroyed with the GIL held.
    py::buffer_info info;
    std::span<const std::byte> bytes;

    explicit ContentView(const py::handle& source)
        : info(py::reinterpret_borrow<py::buffer>(source).request()) {
        // A span needs adjacent bytes. A memoryview sliced with a step of 2 has a stride of 2 for
        // an item size of 1 and is refused; a plain bytes object has 1 and 1.
        if (info.ndim > 1 || (info.ndim == 1 && info.strides[0] != info.itemsize)) {
            throw py::value_error("the file content must be a contiguous bytes-like object");
        }
        // The length is counted in bytes, not items: a memoryview of 10 four-byte items gives a
        // span of 40.
        bytes = std::span<const std::byte>(static_cast<const std::byte*>(info.ptr),
                                           static_cast<std::size_t>(info.size * info.itemsize));
    }
};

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

    // A const Image still gives a mutable BmpImage, as constness covers the pointer and not the
    // grid. PixelView relies on this to hand out writable memory.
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

Image OpenImage(const py::object& source, std::uint64_t maxPixels, bool strict, bool allowShort) {
    Image result;
    const vizir::LoadOptions options = OptionsOf(maxPixels, strict, allowShort);
    LoadResult loaded;
    py::object filename = py::none();
    if (IsContent(source)) {
        ContentView view(source);
        py::gil_scoped_release release;
        loaded = vizir::LoadBmp(view.bytes, result.get(), options);
    } else {
        filename = source;
        const std::string path = PathBytes(source);
        py::gil_scoped_release release;
        loaded = result.get().Load(path.c_str(), options);
    }
    if (!loaded.ok()) RaiseLoad(loaded, filename);
    result.missingRows = loaded.missingRows;
    return result;
}

std::vector<std::byte> SaveToBytes(const Image& image) {
    std::vector<std::byte> bytes;
    const SaveResult saved = Exclusively(image, [&] { return vizir::SaveBmp(image.get(), bytes); });
    if (!saved.ok()) RaiseSave(saved, py::none());
    return bytes;
}

// Copies the vector into a new Python bytes object, so the vector may go away afterwards.
py::bytes ToPyBytes(const std::vector<std::byte>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void SaveImage(const Image& image, const py::object& path) {
    const std::string target = PathBytes(path);
    const SaveResult saved = Exclusively(image, [&] { return image.get().Save(target.c_str()); });
    if (!saved.ok()) RaiseSave(saved, path);
}

// The resolution in dots per inch as a save stores it, without writing the
// default into the image's unset fields.
std::pair<std::int32_t, std::int32_t> DpiOf(const BmpImage& image) {
    // A throwaway image takes just the two resolution fields, so no pixels are copied and reading
    // the dpi leaves the caller's image as it was.
    BmpImage scratch;
    scratch.SetPelsPerMeter(image.XPelsPerMeter(), image.YPelsPerMeter());
    return {scratch.HorizontalDpi(), scratch.VerticalDpi()};
}

py::array PixelView(const Image& self) {
    // The view's reference to the grid is taken under the lock, so that a rescale, which
    // works in place only on a grid nothing else refers to, sees it.
    auto owner = std::make_unique<std::shared_ptr<BmpImage>>();
    py::ssize_t height = 0;
    py::ssize_t width = 0;
    std::uint8_t* first = nullptr;
    Briefly(self, [&] {
        *owner = self.image;
        height = self.image->Height();
        width = self.image->Width();
        first = reinterpret_cast<std::uint8_t*>(self.image->Column(0));
    });
    // From here on the capsule owns the reference.
    py::capsule base(owner.release(), [](void* pointer) {
        delete static_cast<std::shared_ptr<BmpImage>*>(pointer);
    });
    return py::array_t<std::uint8_t>({height, width, py::ssize_t{4}},
                                     {py::ssize_t{4}, 4 * height, py::ssize_t{1}}, first, base);
}

// Where a channel name puts red, green, blue and alpha in the last axis.
struct ChannelOrder {
    // The defaults describe RGB. The other fields are offsets within one pixel of `count` bytes,
    // and an alpha of -1 means there is no such channel, which the copy loops test before they
    // index.
    int count = 3;
    int red = 0;
    int green = 1;
    int blue = 2;
    int alpha = -1;
};

// The braces list count, red, green, blue, alpha: "BGR" gives red at 2, green at 1 and blue at 0.
// Names are matched exactly, so lower case is refused.
ChannelOrder ParseChannels(const std::string& channels) {
    if (channels == "RGB") return {3, 0, 1, 2, -1};
    if (channels == "BGR") return {3, 2, 1, 0, -1};
    if (channels == "RGBA") return {4, 0, 1, 2, 3};
    if (channels == "BGRA") return {4, 2, 1, 0, 3};
    throw py::value_error("channels must be 'RGB', 'RGBA', 'BGR' or 'BGRA', not '" + channels +
                          "'");
}

std::pair<std::int32_t, std::int32_t> SizeOf(const Image& self) {
    return Briefly(self, [&] { return std::pair{self.get().Width(), self.get().Height()}; });
}

// Whether any pixel of `image` has an alpha byte other than 0.
bool AnyAlpha(const BmpImage& image) {
    for (std::int32_t x = 0; x < image.Width(); ++x) {
        const BgraPixel* column = image.Column(x);
        for (std::int32_t y = 0; y < image.Height(); ++y) {
            if (column[y].alpha != 0) return true;
        }
    }
    return false;
}

// A C-ordered copy of the pixels in the order `channels` names; without a name, as NumPy
// gets it from the image (see AsArray).
py::array CopyPixels(const Image& self, const std::optional<ChannelOrder>& channels) {
    // The array is made for the size (and, without a name, the depth) the image has now;
    // should another thread change them before the copy, it is made again.
    for (;;) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t depth = 0;
        Briefly(self, [&] {
            const BmpImage& image = self.get();
            width = image.Width();
            height = image.Height();
            depth = image.BitDepth();
        });
        const ChannelOrder order =
            channels ? *channels : ParseChannels(depth == 32 ? "RGBA" : "RGB");
        py::array_t<std::uint8_t> out(
            {py::ssize_t{height}, py::ssize_t{width}, py::ssize_t{order.count}});
        std::uint8_t* data = out.mutable_data();
        const bool copied = Exclusively(self, [&] {
            const BmpImage& image = self.get();
            if (image.Width() != width || image.Height() != height) return false;
            if (!channels && image.BitDepth() != depth) return false;
            // Without a name, an image without alpha is opaque rather than transparent.
            const bool opaque = !channels && order.alpha >= 0 && !AnyAlpha(image);
            const std::size_t rowStep = static_cast<std::size_t>(width) * order.count;
            for (std::int32_t x = 0; x < width; ++x) {
                const BgraPixel* column = image.Column(x);
                std::uint8_t* target = data + static_cast<std::size_t>(x) * order.count;
                for (std::int32_t y = 0; y < height; ++y, target += rowStep) {
                    const BgraPixel pixel = column[y];
                    target[order.red] = pixel.red;
                    target[order.green] = pixel.green;
                    target[order.blue] = pixel.blue;
                    if (order.alpha >= 0) target[order.alpha] = opaque ? 255 : pixel.alpha;
                }
            }
            return true;
        });
        if (copied) return out;
    }
}

py::array ToArray(const Image& self, const std::string& channels) {
    return CopyPixels(self, ParseChannels(channels));
}

// NumPy's view of an image, as Pillow users expect it: (height, width, 3) red, green, blue, or
// at 32 bits (height, width, 4) red, green, blue, alpha, where an image whose alpha bytes are
// all 0 (no alpha) gets alpha 255. Always a new array: copy=False cannot be honoured.
py::array AsArray(const Image& self, const py::object& dtype, const py::object& copy) {
    if (!copy.is_none() && !py::cast<bool>(copy)) {
        throw py::value_error(
            "an Image converts to a new array of its pixels, which copy=False does not allow; "
            "Image.pixels is the BGRA view without a copy");
    }
    py::array array = CopyPixels(self, std::nullopt);
    if (dtype.is_none()) return array;
    return array.attr("astype")(dtype, py::arg("copy") = false);
}

void RequireUint8(const py::array& array, const char* what) {
    // Compares the descriptor objects by identity, as NumPy shares one object for its built-in
    // uint8. The callers check this before they convert to a C-ordered array, so a float or int64
    // input is reported and not silently converted.
    if (!array.dtype().is(py::dtype::of<std::uint8_t>())) {
        throw py::type_error(std::string(what) + " must have dtype uint8, not " +
                             std::string(py::str(array.dtype())));
    }
}

void SetPalette(BmpImage& image, const py::object& palette, const ChannelOrder& channels) {
    py::array entries = py::array::ensure(palette);
    if (!entries) throw py::type_error("palette must be an array of shape (n, 3) or (n, 4)");
    RequireUint8(entries, "palette");
    if (!image.HasPalette()) {
        throw py::value_error("a palette needs a bit depth of 1, 4 or 8, not " +
                              std::to_string(image.BitDepth()));
    }
    if (entries.ndim() != 2 || (entries.shape(1) != 3 && entries.shape(1) != 4)) {
        throw py::value_error("palette must have shape (n, 3) or (n, 4)");
    }
    const py::ssize_t count = entries.shape(0);
    const py::ssize_t columns = entries.shape(1);
    if (count > image.PaletteSize()) {
        throw py::value_error("palette has " + std::to_string(count) + " entries; " +
                              std::to_string(image.BitDepth()) + " bits hold at most " +
                              std::to_string(image.PaletteSize()));
    }
    // Three columns follow the colour order of `channels`; a fourth is the
    // entry's reserved byte. The entries are read through the array's strides, which may be
    // 0 (a broadcast array) or negative (a reversed view), without a copy.
    const auto* first = static_cast<const std::uint8_t*>(entries.data());
    const py::ssize_t rowStride = entries.strides(0);
    const py::ssize_t columnStride = entries.strides(1);
    for (py::ssize_t i = 0; i < count; ++i) {
        const auto column = [&](int c) { return first[i * rowStride + c * columnStride]; };
        const std::uint8_t alpha = columns == 4 ? column(3) : 0;
        image.SetPaletteEntry(
            static_cast<std::int32_t>(i),
            BgraPixel{column(channels.blue), column(channels.green), column(channels.red), alpha});
    }
}

Image FromArray(const py::object& object, std::int32_t bitDepth, const py::object& palette,
                const std::string& channels) {
    py::array raw = py::array::ensure(object);
    if (!raw) throw py::type_error("from_array needs a NumPy array");
    RequireUint8(raw, "the array");
    ChannelOrder order{1, 0, 0, 0, -1};
    const ChannelOrder named = ParseChannels(channels);
    if (raw.ndim() == 3) {
        if (raw.shape(2) != named.count) {
            throw py::value_error("an array of shape (h, w, " + std::to_string(raw.shape(2)) +
                                  ") does not match channels '" + channels + "'");
        }
        order = named;
    } else if (raw.ndim() != 2) {
        throw py::value_error("the array must have shape (h, w), (h, w, 3) or (h, w, 4)");
    }
    if (raw.shape(0) < 1 || raw.shape(1) < 1 || raw.shape(0) > INT32_MAX ||
        raw.shape(1) > INT32_MAX) {
        throw py::value_error("the array must be at least 1 x 1 and at most 2^31 - 1 a side");
    }
    // The values are read where the array keeps them, through its strides (0 for a broadcast
    // axis, negative for a reversed one), never copied first: an array that claims more bytes
    // than the memory holds costs nothing until the grid is allocated, and a grid that cannot
    // be is a MemoryError.
    const auto height = static_cast<std::int32_t>(raw.shape(0));
    const auto width = static_cast<std::int32_t>(raw.shape(1));
    const auto* first = static_cast<const std::uint8_t*>(raw.data());
    const py::ssize_t rowStride = raw.strides(0);
    const py::ssize_t columnStride = raw.strides(1);
    const py::ssize_t channelStride = raw.ndim() == 3 ? raw.strides(2) : 0;
    Image result;
    BmpImage& image = result.get();
    if (!image.ChangeBitDepth(bitDepth)) {
        throw py::value_error("bit_depth must be 1, 4, 8, 16, 24 or 32, not " +
                              std::to_string(bitDepth));
    }
    if (!palette.is_none()) SetPalette(image, palette, named);
    bool sized = false;
    {
        py::gil_scoped_release release;
        sized = image.Resize(width, height);
        if (sized) {
            const py::ssize_t red = order.red * channelStride;
            const py::ssize_t green = order.green * channelStride;
            const py::ssize_t blue = order.blue * channelStride;
            const py::ssize_t alpha = order.alpha * channelStride;
            for (std::int32_t x = 0; x < width; ++x) {
                BgraPixel* column = image.Column(x);
                const std::uint8_t* source = first + x * columnStride;
                for (std::int32_t y = 0; y < height; ++y, source += rowStride) {
                    if (order.count == 1) {
                        column[y] = BgraPixel{source[0], source[0], source[0], 0};
                    } else {
                        column[y] = BgraPixel{source[blue], source[green], source[red],
                                              order.alpha >= 0 ? source[alpha] : std::uint8_t{0}};
                    }
                }
            }
        }
    }
    if (!sized) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
    return result;
}

void Rescale(Image& self, const std::string& mode, std::int32_t amount, std::uint64_t maxPixels) {
    if (mode.size() != 1 || std::string("PWHFpwhf").find(mode[0]) == std::string::npos) {
        throw py::value_error(
            "mode must be one of 'P' (percent), 'W' (width), 'H' (height) or "
            "'F' (longer side), not '" +
            mode + "'");
    }
    // Why a rescale failed, found while the image is held.
    struct Failure {
        bool sized = false;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    std::optional<Failure> failed;
    Exclusively(self, [&] {
        // A pixel view keeps the grid it was taken on: the rescaled grid then goes to a fresh
        // BmpImage. Views take their reference under the lock held here.
        const bool shared = self.image.use_count() > 1;
        std::shared_ptr<BmpImage> target = self.image;
        if (shared) {
            // The copy goes through whole dots per inch; the image keeps its resolution.
            const std::int32_t x = self.image->XPelsPerMeter();
            const std::int32_t y = self.image->YPelsPerMeter();
            target = std::make_shared<BmpImage>(*self.image);
            target->SetPelsPerMeter(x, y);
        }
        if (vizir::RescaleImage(*target, mode[0], amount, maxPixels)) {
            self.image = std::move(target);
            return;
        }
        Failure failure;
        failure.sized =
            vizir::RescaledSize(*target, mode[0], amount, failure.width, failure.height);
        failed = failure;
    });
    if (!failed) return;
    if (failed->sized &&
        static_cast<std::uint64_t>(failed->width) * static_cast<std::uint64_t>(failed->height) <=
            maxPixels) {
        if (vizir::RowBufferSize(failed->width, vizir::kRescaledDepth) < 0) {
            throw py::value_error("a row of " + std::to_string(failed->width) +
                                  " pixels at 24 bits is longer than a BMP file can store");
        }
        PyErr_NoMemory();
        throw py::error_already_set();
    }
    throw py::value_error("the rescaled image would have more than " + std::to_string(maxPixels) +
                          " pixels");
}

void Convert(Image& self, std::int32_t depth, bool gray) {
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        throw py::value_error("depth must be 1, 4, 8, 16, 24 or 32, not " + std::to_string(depth));
    }
    if (gray && depth > 8) throw py::value_error("gray needs a depth of 1, 4 or 8");
    Exclusively(self, [&] {
        BmpImage& image = self.get();
        image.ChangeBitDepth(depth);
        if (gray) vizir::FillGrayscalePalette(image);
    });
}

// Turns a Python sequence (red, green, blue) into a pixel: (255, 128, 0) becomes {0, 128, 255, 0}.
// The range is checked on ints before narrowing, where 256 would wrap to 0.
BgraPixel KeyColour(const py::object& key) {
    const auto rgb = py::cast<std::vector<int>>(key);
    if (rgb.size() != 3) throw py::value_error("key must be (red, green, blue)");
    for (const int value : rgb) {
        if (value < 0 || value > 255) throw py::value_error("key values must be 0 to 255");
    }
    return BgraPixel{static_cast<std::uint8_t>(rgb[2]), static_cast<std::uint8_t>(rgb[1]),
                     static_cast<std::uint8_t>(rgb[0]), 0};
}

void Paste(Image& source, Image& destination, std::int32_t left, std::optional<std::int32_t> right,
           std::int32_t top, std::optional<std::int32_t> bottom, std::int32_t toX, std::int32_t toY,
           const py::object& key) {
    const std::optional<BgraPixel> keyColour =
        key.is_none() ? std::nullopt : std::optional<BgraPixel>(KeyColour(key));
    const auto pasteBlock = [&](BmpImage& from, BmpImage& into) {
        const std::int32_t last = right.value_or(from.Width() - 1);
        const std::int32_t lowest = bottom.value_or(from.Height() - 1);
        if (keyColour) {
            vizir::CopyBlockExcept(from, left, last, lowest, top, into, toX, toY, *keyColour);
        } else {
            vizir::CopyBlock(from, left, last, lowest, top, into, toX, toY);
        }
        // Pixels without meaningful alpha would turn the destination's alpha into holes.
        if (!from.HasAlphaChannel()) into.SetAlphaChannel(false);
    };
    const bool copied = [&] {
        py::gil_scoped_release release;
        if (&source == &destination) {
            // An image pasted into itself: the block comes from the image as it was before
            // the paste, as when the command reads the file twice, rather than from pixels
            // the paste has already overwritten.
            const std::lock_guard held(*source.lock);
            BmpImage& image = source.get();
            const std::int32_t x = image.XPelsPerMeter();
            const std::int32_t y = image.YPelsPerMeter();
            BmpImage before(image);
            image.SetPelsPerMeter(x, y);  // the copy stores a default into an unset field
            if (before.Width() != image.Width() || before.Height() != image.Height()) return false;
            pasteBlock(before, image);
            return true;
        }
        // Both images are held; scoped_lock takes the two locks without a deadlock against a
        // paste on another thread that takes them the other way round.
        const std::scoped_lock held(*source.lock, *destination.lock);
        pasteBlock(source.get(), destination.get());
        return true;
    }();
    if (!copied) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
}

py::object Highlight(const py::object& source, const py::object& destination, std::int32_t x,
                     std::int32_t y, std::optional<std::int32_t> xSpan,
                     std::optional<std::int32_t> ySpan, std::int32_t percent, bool strict,
                     std::uint64_t maxPixels, bool allowShort) {
    const vizir::LoadOptions options = OptionsOf(maxPixels, strict, allowShort);
    const vizir::HighlightRequest request{x, y, xSpan, ySpan};
    const bool fromContent = IsContent(source);
    const py::object sourceName = fromContent ? py::none() : source;
    if (!destination.is_none() && !fromContent) {
        const std::string input = PathBytes(source);
        const std::string output = PathBytes(destination);
        vizir::HighlightResult result;
        {
            py::gil_scoped_release release;
            result = vizir::HighlightFile(input.c_str(), output.c_str(), request, percent, options);
        }
        if (!result.load.ok()) RaiseLoad(result.load, sourceName);
        if (result.saveAttempted && !result.save.ok()) RaiseSave(result.save, destination);
        WarnTruncated(result.load, sourceName);
        return py::none();
    }
    if (!destination.is_none()) {
        // Content into a file: load, scale and save, the same bytes.
        ContentView view(source);
        const std::string output = PathBytes(destination);
        BmpImage image;
        LoadResult loaded;
        SaveResult saved;
        {
            py::gil_scoped_release release;
            loaded = vizir::LoadBmp(view.bytes, image, options);
            if (loaded.ok()) {
                vizir::ScaleRectangle(
                    image, vizir::RectangleOf(request, image.Width(), image.Height()), percent);
                saved = image.Save(output.c_str());
            }
        }
        if (!loaded.ok()) RaiseLoad(loaded, sourceName);
        if (!saved.ok()) RaiseSave(saved, destination);
        WarnTruncated(loaded, sourceName);
        return py::none();
    }
    // Into memory: content is highlighted where it lies, a path is read once, front to back
    // and no further than the headers say, as the path-to-path branch reads it.
    std::vector<std::byte> output;
    vizir::HighlightResult result;
    if (fromContent) {
        const ContentView view(source);
        py::gil_scoped_release release;
        result = vizir::HighlightBmp(view.bytes, output, request, percent, options);
    } else {
        const std::string path = PathBytes(source);
        py::gil_scoped_release release;
        result = vizir::HighlightFile(path.c_str(), output, request, percent, options);
    }
    if (!result.load.ok()) RaiseLoad(result.load, sourceName);
    if (result.saveAttempted && !result.save.ok()) RaiseSave(result.save, py::none());
    WarnTruncated(result.load, sourceName);
    return ToPyBytes(output);
}

// OSError(errno, text, filename), which Python turns into its subclass for
// the number (FileNotFoundError, IsADirectoryError, ...).
[[noreturn]] void RaiseOSError(int error, const std::string& text, const py::object& filename) {
    py::object cls = py::reinterpret_borrow<py::object>(PyExc_OSError);
    py::object instance = cls(error, text, filename);
    // The type is taken from the instance, since calling OSError may have returned a subclass:
    // ENOENT gives a FileNotFoundError. This way the type and the value that are set agree.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    throw py::error_already_set();
}

// What `info` reports about a file: its two headers as stored and what a load makes of it.
struct Description {
    int openError = 0;  // the file could not be opened (or is a folder)
    vizir::BmpFileHeader file;
    vizir::BmpInfoHeader info;
    std::size_t headerBytes = 0;  // of the 54 bytes of the two headers, those the file holds
    LoadResult loaded;
};

// The headers field by field as stored, also when they are not those of a BMP file; a field
// the data does not hold in full keeps its default, and `headerBytes` tells which those are.
void ReadStoredHeaders(vizir::ByteSource& source, Description& description) {
    std::byte bytes[vizir::FileHeaderSize + vizir::InfoHeaderSize];
    description.headerBytes = source.Read(bytes, sizeof bytes);
    vizir::ByteSource fields(std::span<const std::byte>(bytes, description.headerBytes));
    vizir::ReadFileHeaderFields(fields, description.file);
    vizir::ReadInfoHeaderFields(fields, description.info);
}

// Describes the file at `path`, opened once, as the vizir command does: a file that can seek
// (a regular file, a device such as /dev/zero) is read for its headers and then loaded from
// its start; a FIFO or a pipe can be read only once, so its bytes are read to their end and
// described from memory.
Description Describe(const std::string& path, const vizir::LoadOptions& options, BmpImage& image) {
    Description description;
    const vizir::FileHandle input(std::fopen(path.c_str(), "rb"));
    if (!input) {
        description.openError = errno;
        return description;
    }
    struct stat status {};
    const bool known = ::fstat(::fileno(input.get()), &status) == 0;
    if (known && S_ISDIR(status.st_mode)) {
        description.openError = EISDIR;
        return description;
    }
    if (std::fseek(input.get(), 0, SEEK_CUR) == 0) {
        vizir::ByteSource source(input.get());
        ReadStoredHeaders(source, description);
        if (std::fseek(input.get(), 0, SEEK_SET) != 0) {
            description.loaded.error = vizir::LoadError::ReadFailed;
            description.loaded.systemError = errno;
            return description;
        }
        description.loaded = image.Load(input.get(), options);
        return description;
    }
    std::vector<std::byte> bytes;
    std::byte piece[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, input.get())) > 0) {
        bytes.insert(bytes.end(), piece, piece + got);
    }
    const int readError = std::ferror(input.get()) ? (errno != 0 ? errno : EIO) : 0;
    vizir::ByteSource source{std::span<const std::byte>(bytes)};
    ReadStoredHeaders(source, description);
    if (readError != 0) {
        description.loaded.error = vizir::LoadError::ReadFailed;
        description.loaded.systemError = readError;
        return description;
    }
    description.loaded = vizir::LoadBmp(bytes, image, options);
    return description;
}

py::dict Info(const py::object& path, std::uint64_t maxPixels, bool strict, bool allowShort) {
    const std::string file = PathBytes(path);
    BmpImage image;
    Description description;
    {
        // Opening a FIFO waits for its writer, which may be another thread of this program.
        py::gil_scoped_release release;
        description = Describe(file, OptionsOf(maxPixels, strict, allowShort), image);
    }
    if (description.openError == EISDIR) RaiseOSError(EISDIR, vizir::SystemErrorText(EISDIR), path);
    if (description.openError != 0) {
        RaiseOSError(description.openError, vizir::SystemErrorText(description.openError), path);
    }
    const vizir::BmpFileHeader& f = description.file;
    const vizir::BmpInfoHeader& h = description.info;
    const LoadResult& loaded = description.loaded;
    // A field the file does not hold is None, and a file in another format has none of them.
    const char* foreign = loaded.error == vizir::LoadError::NotBmp ? loaded.foreignFormat : nullptr;
    const std::size_t held = foreign ? 0 : description.headerBytes;
    const auto field = [held](std::size_t end, std::int64_t value) -> py::object {
        return end <= held ? py::object(py::int_(value)) : py::object(py::none());
    };
    py::dict fileHeader;
    fileHeader["bfType"] = field(2, f.bfType);
    fileHeader["bfSize"] = field(6, f.bfSize);
    fileHeader["bfReserved1"] = field(8, f.bfReserved1);
    fileHeader["bfReserved2"] = field(10, f.bfReserved2);
    fileHeader["bfOffBits"] = field(14, f.bfOffBits);
    py::dict infoHeader;
    infoHeader["biSize"] = field(18, h.biSize);
    infoHeader["biWidth"] = field(22, h.biWidth);
    infoHeader["biHeight"] = field(26, h.biHeight);
    infoHeader["biPlanes"] = field(28, h.biPlanes);
    infoHeader["biBitCount"] = field(30, h.biBitCount);
    infoHeader["biCompression"] = field(34, h.biCompression);
    infoHeader["biSizeImage"] = field(38, h.biSizeImage);
    infoHeader["biXPelsPerMeter"] = field(42, h.biXPelsPerMeter);
    infoHeader["biYPelsPerMeter"] = field(46, h.biYPelsPerMeter);
    infoHeader["biClrUsed"] = field(50, h.biClrUsed);
    infoHeader["biClrImportant"] = field(54, h.biClrImportant);
    const bool ok = loaded.ok();
    const auto number = [ok](std::int64_t value) -> py::object {
        return ok ? py::object(py::int_(value)) : py::object(py::none());
    };
    const auto [horizontalDpi, verticalDpi] = DpiOf(image);
    py::dict load;
    load["ok"] = ok;
    load["reason"] = ok ? py::object(py::none()) : py::object(py::str(loaded.Message()));
    load["width"] = number(image.Width());
    load["height"] = number(image.Height());
    load["bitDepth"] = number(image.BitDepth());
    load["paletteSize"] = number(image.HasPalette() ? image.PaletteSize() : 0);
    load["xPelsPerMeter"] = number(image.XPelsPerMeter());
    load["yPelsPerMeter"] = number(image.YPelsPerMeter());
    load["horizontalDpi"] = number(horizontalDpi);
    load["verticalDpi"] = number(verticalDpi);
    load["truncated"] = ok && loaded.truncated();
    load["missingRows"] = ok ? loaded.missingRows : 0;
    py::dict result;
    result["file"] = py::module_::import("os").attr("fsdecode")(path);
    result["format"] = foreign ? py::object(py::str(foreign)) : py::object(py::none());
    result["fileHeader"] = fileHeader;
    result["infoHeader"] = infoHeader;
    result["fileBitDepth"] = field(30, h.biBitCount);
    result["load"] = load;
    return result;
}

}  // namespace

PYBIND11_MODULE(_vizir, m) {
    m.doc() = "BMP images over the vizir C++ library (see the vizir package for the API).";

    g_loadError = PyErr_NewExceptionWithDoc(
        "vizir.LoadError",
        "A file could not be loaded. An OSError: errno is the system's error number when one "
        "applies (else None), reason the same text the vizir command prints, code the name of "
        "the failure (e.g. 'TopDown', 'CannotOpen') and source the path (None for content). "
        "str(error) is what the vizir command prints after 'vizir: ': 'FILE: reason', or the "
        "reason alone for content.",
        PyExc_OSError, nullptr);
    g_saveError = PyErr_NewExceptionWithDoc(
        "vizir.SaveError",
        "An image could not be saved. An OSError: errno is the system's error number when one "
        "applies (else None), reason the same text the vizir command prints, code the name of "
        "the failure (e.g. 'CannotOpen', 'TooLarge').",
        PyExc_OSError, nullptr);
    g_truncatedWarning = PyErr_NewExceptionWithDoc(
        "vizir.TruncatedWarning",
        "A file's pixel data ended early; the missing rows were processed as white (at 16 bits: "
        "the colour of the last complete pixel word).",
        PyExc_UserWarning, nullptr);
    if (!g_loadError || !g_saveError || !g_truncatedWarning) throw py::error_already_set();
    // str(error) is the line the vizir command prints after "vizir: ": "FILE: reason", the
    // reason alone for content. A LoadError made elsewhere, without a reason, reads as an
    // OSError.
    py::handle loadError(g_loadError);
    loadError.attr("__str__") = py::cpp_function(
        [](const py::object& self) -> py::str {
            py::object reason = py::getattr(self, "reason", py::none());
            if (!py::isinstance<py::str>(reason)) {
                return py::str(py::handle(PyExc_OSError).attr("__str__")(self));
            }
            const py::object source = py::getattr(self, "source", py::none());
            if (source.is_none()) return py::str(std::move(reason));
            py::object name;
            try {
                name = py::module_::import("os").attr("fsdecode")(source);
            } catch (const py::error_already_set&) {
                name = py::str(source);  // a source set by other code, not a path
            }
            return py::str("{}: {}").format(name, reason);
        },
        py::is_method(loadError), py::name("__str__"));
    m.attr("LoadError") = loadError;
    m.attr("SaveError") = py::handle(g_saveError);
    m.attr("TruncatedWarning") = py::handle(g_truncatedWarning);
    m.attr("DEFAULT_MAX_PIXELS") = vizir::DefaultMaxPixels;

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
            "palette",
            [](const Image& self) -> py::object {
                std::vector<BgraPixel> entries;
                const bool indexed = Briefly(self, [&] {
                    const BmpImage& image = self.get();
                    if (!image.HasPalette()) return false;
                    entries.assign(image.Palette(), image.Palette() + image.PaletteSize());
                    return true;
                });
                if (!indexed) return py::none();
                const auto count = static_cast<py::ssize_t>(entries.size());
                py::array_t<std::uint8_t> out({count, py::ssize_t{4}});
                std::memcpy(out.mutable_data(), entries.data(), entries.size() * 4);
                return out;
            },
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
        .def(
            "copy",
            [](Image& self) {
                Image copy;
                copy.missingRows = self.missingRows;
                const bool whole = Exclusively(self, [&] {
                    copy.image = std::make_shared<BmpImage>(*self.image);
                    return copy.image->Width() == self.image->Width() &&
                           copy.image->Height() == self.image->Height();
                });
                if (!whole) {
                    PyErr_NoMemory();
                    throw py::error_already_set();
                }
                return copy;
            },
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
                Briefly(self, [&] { self.get().SetDpi(horizontal, vertical); });
            },
            py::arg("horizontal"), py::arg("vertical"),
            "Sets the resolution in dots per inch (stored as pixels per metre).")
        .def("__repr__",
             [](const Image& self) {
                 const auto [width, height, depth] = Briefly(self, [&] {
                     const BmpImage& image = self.get();
                     return std::tuple{image.Width(), image.Height(), image.BitDepth()};
                 });
                 return "<vizir.Image " + std::to_string(width) + "x" + std::to_string(height) +
                        " " + std::to_string(depth) + "-bit>";
             })
        .def(py::pickle([](const Image& self) { return ToPyBytes(SaveToBytes(self)); },
                        [](const py::bytes& state) {
                            return OpenImage(state, vizir::DefaultMaxPixels, false, false);
                        }));

    m.def("open", &OpenImage, py::arg("source"), py::kw_only(),
          py::arg("max_pixels") = vizir::DefaultMaxPixels, py::arg("strict") = false,
          py::arg("allow_short") = false,
          "Loads a BMP file from a path (str, bytes path or os.PathLike) or from its content "
          "(bytes, bytearray or memoryview). Raises LoadError.");
    m.def("from_array", &FromArray, py::arg("array"), py::arg("bit_depth") = 24,
          py::arg("palette") = py::none(), py::arg("channels") = "RGB",
          "An image from a uint8 array of shape (h, w) (gray), (h, w, 3) or (h, w, 4); "
          "channels names the order of the last axis.");
    m.def("paste", &Paste, py::arg("source"), py::arg("destination"), py::kw_only(),
          py::arg("left") = 0, py::arg("right") = py::none(), py::arg("top") = 0,
          py::arg("bottom") = py::none(), py::arg("to_x") = 0, py::arg("to_y") = 0,
          py::arg("key") = py::none(),
          "Copies columns left..right and rows top..bottom of source into destination with "
          "the top-left pixel at (to_x, to_y), leaving out pixels whose red, green and blue "
          "equal key.");
    m.def("highlight", &Highlight, py::arg("source"), py::arg("destination"), py::kw_only(),
          py::arg("x") = 0, py::arg("y") = 0, py::arg("x_span") = py::none(),
          py::arg("y_span") = py::none(), py::arg("percent"), py::arg("strict") = false,
          py::arg("max_pixels") = vizir::DefaultMaxPixels, py::arg("allow_short") = false,
          "Brightens or darkens a rectangle of a BMP file by percent, as `vizir highlight` "
          "does. destination None returns the result as bytes.");
    m.def("info", &Info, py::arg("path"), py::kw_only(),
          py::arg("max_pixels") = vizir::DefaultMaxPixels, py::arg("strict") = false,
          py::arg("allow_short") = false,
          "What `vizir info --json` prints about a file, as a dict.");
}

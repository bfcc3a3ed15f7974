#include "python/src/arrays.h"

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "python/src/errors.h"

namespace vizir::python {
namespace {

// Where a channel name puts red, green, blue and alpha in the last axis.
struct ChannelOrder {
    int count = 3;
    int red = 0;
    int green = 1;
    int blue = 2;
    int alpha = -1;
};

ChannelOrder ParseChannels(const std::string& channels) {
    if (channels == "RGB") return {3, 0, 1, 2, -1};
    if (channels == "BGR") return {3, 2, 1, 0, -1};
    if (channels == "RGBA") return {4, 0, 1, 2, 3};
    if (channels == "BGRA") return {4, 2, 1, 0, 3};
    throw py::value_error("channels must be 'RGB', 'RGBA', 'BGR' or 'BGRA', not '" + channels +
                          "'");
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

void RequireUint8(const py::array& array, const char* what) {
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

}  // namespace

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

py::object PaletteArray(const Image& self) {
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
}

py::array ToArray(const Image& self, const std::string& channels) {
    return CopyPixels(self, ParseChannels(channels));
}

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
    if (!sized) RaiseNoMemory();
    return result;
}

}  // namespace vizir::python

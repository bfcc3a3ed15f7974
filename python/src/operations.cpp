#include "python/src/operations.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bmpfile/bmp_headers.h"
#include "bmpfile/bmp_load.h"
#include "bmpfile/byte_source.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/output_file.h"
#include "bmpfile/row_buffer_size.h"
#include "highlight/highlight.h"
#include "python/src/errors.h"
#include "utilities/convert_operation.h"
#include "utilities/gray_palette.h"
#include "utilities/pixel_copy.h"
#include "utilities/rescale.h"
#include "utilities/rescale_operation.h"

namespace vizir::python {
namespace {

BgraPixel KeyColour(const py::object& key) {
    const auto rgb = py::cast<std::vector<int>>(key);
    if (rgb.size() != 3) throw py::value_error("key must be (red, green, blue)");
    for (const int value : rgb) {
        if (value < 0 || value > 255) throw py::value_error("key values must be 0 to 255");
    }
    return BgraPixel{static_cast<std::uint8_t>(rgb[2]), static_cast<std::uint8_t>(rgb[1]),
                     static_cast<std::uint8_t>(rgb[0]), 0};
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

// The whole content of the file at `path`, read front to back to its end (a FIFO or a
// pipe as well); a failed open or read is reported as a load reports it.
LoadResult ReadWhole(const std::string& path, std::vector<std::byte>& bytes) {
    LoadResult result;
    const vizir::FileHandle input(std::fopen(path.c_str(), "rb"));
    if (!input) {
        result.error = vizir::LoadError::CannotOpen;
        result.systemError = errno;
        return result;
    }
    struct stat status {};
    if (::fstat(::fileno(input.get()), &status) == 0 && S_ISDIR(status.st_mode)) {
        result.error = vizir::LoadError::CannotOpen;
        result.systemError = EISDIR;
        return result;
    }
    std::byte piece[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, input.get())) > 0) {
        bytes.insert(bytes.end(), piece, piece + got);
    }
    if (std::ferror(input.get())) {
        result.error = vizir::LoadError::ReadFailed;
        result.systemError = errno != 0 ? errno : EIO;
    }
    return result;
}

// Writes `bytes` to `path` as a save does: beside the target, moved over it when complete.
SaveResult WriteWhole(const std::string& path, const std::vector<std::byte>& bytes) {
    vizir::OutputFile output;
    const SaveResult opened = output.Open(path.c_str());
    if (!opened.ok()) return opened;
    output.Write(bytes.data(), bytes.size());
    return output.Commit();
}

// Runs a file operation on `source` (a path or content) into `destination` (a path, or None
// for bytes) with the GIL released, and raises what the result refuses: LoadError for the
// input, `refused` for the operation's own refusal, SaveError for the output.
template <typename OnFiles, typename OnMemory, typename Refused>
py::object RunFileOperation(const py::object& source, const py::object& destination,
                            const OnFiles& onFiles, const OnMemory& onMemory,
                            const Refused& refused) {
    const bool fromContent = IsContent(source);
    const py::object sourceName = fromContent ? py::none() : source;
    const bool toFile = !destination.is_none();
    OperationResult result;
    std::vector<std::byte> output;
    LoadResult read;
    SaveResult written;
    if (fromContent) {
        const ContentView view(source);
        const std::string target = toFile ? PathBytes(destination) : std::string();
        py::gil_scoped_release release;
        result = onMemory(view.bytes, output);
        if (toFile && result.ok()) written = WriteWhole(target, output);
    } else {
        const std::string input = PathBytes(source);
        const std::string target = toFile ? PathBytes(destination) : std::string();
        py::gil_scoped_release release;
        if (toFile) {
            result = onFiles(input.c_str(), target.c_str());
        } else {
            std::vector<std::byte> bytes;
            read = ReadWhole(input, bytes);
            if (read.ok()) result = onMemory(std::span<const std::byte>(bytes), output);
        }
    }
    if (!read.ok()) RaiseLoad(read, sourceName);
    if (!result.load.ok()) RaiseLoad(result.load, sourceName);
    if (result.refusal != OperationRefusal::None) refused(result);
    if (result.saveAttempted && !result.save.ok()) {
        RaiseSave(result.save, toFile ? destination : py::none());
    }
    if (!written.ok()) RaiseSave(written, destination);
    WarnTruncated(result.load, sourceName);
    if (toFile) return py::none();
    return ToPyBytes(output);
}

}  // namespace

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
        RaiseNoMemory();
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
    if (!copied) RaiseNoMemory();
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

py::object ConvertFileOperation(const py::object& source, const py::object& destination,
                                std::optional<std::int32_t> depth, bool gray,
                                const std::optional<std::string>& compress, const py::object& dpi,
                                bool strict, std::uint64_t maxPixels, bool allowShort) {
    const std::int32_t d = depth.value_or(0);
    if (!depth && dpi.is_none()) {
        throw py::value_error("depth is required, unless dpi alone changes the resolution");
    }
    if (depth && d != 1 && d != 2 && d != 4 && d != 8 && d != 16 && d != 24 && d != 32) {
        throw py::value_error("depth must be 1, 2, 4, 8, 16, 24 or 32, not " + std::to_string(d));
    }
    const std::string compression = compress.value_or("none");
    if (compression != "none" && compression != "rle") {
        throw py::value_error("compress must be None, 'none' or 'rle', not '" + compression + "'");
    }
    ConvertRequest request;
    request.depth = d;
    request.gray = gray;
    request.runLength = compression == "rle";
    if (request.runLength && d != 4 && d != 8) {
        throw py::value_error("compress='rle' needs a depth of 4 or 8");
    }
    if (gray && d != 1 && d != 2 && d != 4 && d != 8) {
        throw py::value_error("gray needs a depth of 1, 2, 4 or 8");
    }
    if (!dpi.is_none()) {
        if (py::isinstance<py::int_>(dpi)) {
            const auto both = py::cast<std::int32_t>(dpi);
            request.dpi = DotsPerInch{both, both};
        } else {
            const auto pair = py::cast<std::vector<std::int32_t>>(dpi);
            if (pair.size() != 2)
                throw py::value_error("dpi must be a number or (horizontal, vertical)");
            request.dpi = DotsPerInch{pair[0], pair[1]};
        }
    }
    if (!vizir::ConvertRequestValid(request)) throw py::value_error("not a conversion vizir does");
    const vizir::LoadOptions options = OptionsOf(maxPixels, strict, allowShort);
    return RunFileOperation(
        source, destination,
        [&](const char* input, const char* output) {
            return vizir::ConvertFile(input, output, request, options);
        },
        [&](std::span<const std::byte> input, std::vector<std::byte>& output) {
            return vizir::ConvertBmp(input, output, request, options);
        },
        [](const OperationResult&) { throw py::value_error("not a conversion vizir does"); });
}

py::object RescaleFileOperation(const py::object& source, const py::object& destination,
                                const std::string& mode, std::int32_t amount, bool strict,
                                std::uint64_t maxPixels, bool allowShort) {
    if (mode.size() != 1 || std::string("PWHFpwhf").find(mode[0]) == std::string::npos) {
        throw py::value_error(
            "mode must be one of 'P' (percent), 'W' (width), 'H' (height) or "
            "'F' (longer side), not '" +
            mode + "'");
    }
    const vizir::RescaleRequest request{mode[0], amount};
    const vizir::LoadOptions options = OptionsOf(maxPixels, strict, allowShort);
    return RunFileOperation(
        source, destination,
        [&](const char* input, const char* output) {
            return vizir::RescaleFile(input, output, request, options);
        },
        [&](std::span<const std::byte> input, std::vector<std::byte>& output) {
            return vizir::RescaleBmp(input, output, request, options);
        },
        [maxPixels](const OperationResult& result) {
            if (result.refusal == OperationRefusal::RowTooLong) {
                throw py::value_error("a row of " + std::to_string(result.newWidth) +
                                      " pixels at 24 bits is longer than a BMP file can store");
            }
            if (result.refusal == OperationRefusal::TooManyPixels && result.newWidth > 0 &&
                result.newHeight > 0 &&
                static_cast<std::uint64_t>(result.newWidth) *
                        static_cast<std::uint64_t>(result.newHeight) <=
                    maxPixels) {
                RaiseNoMemory();
            }
            throw py::value_error("the rescaled image would have more than " +
                                  std::to_string(maxPixels) + " pixels");
        });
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

}  // namespace vizir::python

#include "highlight/highlight.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_reader.h"
#include "bmpfile/bmp_save.h"
#include "bmpfile/bmp_writer.h"
#include "bmpfile/codec_steps.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/memory_estimate.h"
#include "bmpfile/output_file.h"
#include "bmpfile/rename_target.h"
#include "bmpfile/streamed_recolour.h"

namespace vizir {
namespace {

bool IsRegularFile(std::FILE* file) {
#if defined(_WIN32)
    struct _stat64 status;
    return _fstat64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat status;
    return ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

// The streamed pass on an input whose headers it accepts, into a target that
// ReplacedByRename. True when `result`
// is final: written, a failed read, or a failed write once the rows were read
// (or, for an input that cannot be read again, before). False when the pass
// declined before reading the rows of a file that can be read again.
bool Stream(StreamedRecolour::FileHandle& file, const BmpHeaders& headers, const char* outputPath,
            const HighlightRequest& request, std::int32_t percent, const LoadOptions& options,
            bool rereadable, HighlightResult& result) {
    // What Load reports for these headers before it reads any row.
    LoadResult load = LoadResultOf(headers, options);
    // The pass keeps its tables and tiles in standard containers; when memory for them runs
    // out it declines (a half-written result is discarded with its temporary file) and the
    // plain path, whose allocations report failure instead of throwing, takes over - unless
    // the input cannot be read again, which then fails as a load without memory would.
    try {
        StreamedRecolour stream;
        bool written = false;
        if (stream.OpenAccepted(file, headers, options)) {
            const Rectangle rectangle = RectangleOf(request, stream.Width(), stream.Height());
            std::uint8_t table[256];
            BrightnessTable(percent, table);
            // The caller found the target accepted just before.
            written = stream.WriteAccepted(
                outputPath, ClipRectangle(rectangle, stream.Width(), stream.Height()), table, load,
                BrightnessFactor(percent));
        }
        if (stream.ReadError() != 0) {
            result.load = load;
            result.load.error = LoadError::ReadFailed;
            result.load.systemError = stream.ReadError();
            return true;
        }
        if (!load.ok()) {
            // Refused once the rows were read: nothing was written.
            result.load = load;
            return true;
        }
        if (written || stream.RowsRead() || !rereadable) {
            result.load = load;
            result.saveAttempted = true;
            result.save = stream.SaveOutcome();
            if (!written && result.save.ok()) result.save.error = SaveError::WriteFailed;
            return true;
        }
        return false;
    } catch (const std::bad_alloc&) {
        if (rereadable && file) return false;
        result.load = load;
        result.load.error = LoadError::OutOfMemory;
        return true;
    }
}

// Start and span on one axis of `size` entries; a span below -1 is -1. A span
// left out reaches the last entry. When that span would not fit in 32 bits (a
// start far before the image) the start is moved to 0, which selects the same
// entries.
void AxisOf(std::int32_t start, const std::optional<std::int32_t>& span, std::int32_t size,
            std::int32_t& outStart, std::int32_t& outSpan) {
    outStart = start;
    std::int64_t wanted = span ? std::int64_t{*span} : std::int64_t{size} - 1 - start;
    if (wanted > std::numeric_limits<std::int32_t>::max()) {
        outStart = 0;
        wanted = std::int64_t{size} - 1;
    }
    outSpan = static_cast<std::int32_t>(std::max<std::int64_t>(wanted, -1));
}

// The job on a reader that has read nothing yet, into memory: HighlightBmp, and HighlightFile
// with an output in memory. The input is read once, front to back, and no further than the
// headers say: where the rows stream, just the rows; otherwise as far as the load reads.
HighlightResult HighlightInto(BmpReader& reader, std::vector<std::byte>& output,
                              const HighlightRequest& request, std::int32_t percent,
                              const LoadOptions& options) {
    HighlightResult result;
    output.clear();
    const BmpHeaders& headers = reader.Headers();
    // The streamed pass is chosen from the headers, before anything is written.
    if (StreamedRecolour::Accepts(headers, options)) {
        result.load = LoadResultOf(headers, options);
        // A read that fails is the failure of the load: nothing of it is kept.
        const auto readFailed = [&]() {
            result.load.error = LoadError::ReadFailed;
            result.load.systemError = reader.ReadError();
            result.saveAttempted = false;
            output.clear();
            return result;
        };
        if (!reader.ReadPreamble()) return readFailed();
        const BmpDescription& d = reader.Description();
        std::uint8_t table[256];
        BrightnessTable(percent, table);
        const PixelRegion region =
            ClipRectangle(RectangleOf(request, d.width, d.height), d.width, d.height);
        result.saveAttempted = true;
        try {
            output.reserve(
                static_cast<std::size_t>(SavedSizesOf(d.depth, d.width, d.height).fileBytes));
            ByteSink sink(output);
            StreamRecolour(reader, region, table, sink, BrightnessFactor(percent));
            if (reader.ReadError() != 0) return readFailed();
            result.load.missingRows = reader.MissingRows();
            if (options.refuseShort && result.load.missingRows > 0) {
                result.load.error = LoadError::ShortPixelData;
                result.saveAttempted = false;
                output.clear();
                return result;
            }
            if (sink.MemoryError() != 0) {
                result.save.error = SaveError::WriteFailed;
                result.save.systemError = sink.MemoryError();
            }
        } catch (const std::bad_alloc&) {
            result.save.error = SaveError::WriteFailed;
            result.save.systemError = ENOMEM;
        }
        if (!result.save.ok()) output.clear();
        return result;
    }
    BmpImage image;
    result.load = LoadBmp(reader, image, options);
    if (!result.load.ok()) return result;
    ScaleRectangle(image, RectangleOf(request, image.Width(), image.Height()), percent);
    result.saveAttempted = true;
    result.save = SaveBmp(image, output);
    return result;
}

}  // namespace

float BrightnessFactor(std::int32_t percent) {
    // Each step is rounded to single precision on its own; the build keeps
    // the compiler from fusing the multiplication and the addition.
    const float hundredth = 0.01f;
    if (percent == 100) return 1.0f;
    const float p = static_cast<float>(percent);
    if (percent > 100) {
        const float above = p - 100.0f;
        const float scaled = above * hundredth;
        return scaled + 1.0f;
    }
    return p * hundredth;
}

std::uint8_t ScaleChannel(std::uint8_t channel, float factor) {
    const float v = static_cast<float>(channel) * factor;
    if (v < 0) return 0;
    if (v > 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

PixelRegion ClipRectangle(const Rectangle& rectangle, std::int32_t width, std::int32_t height) {
    PixelRegion region;
    if (rectangle.xSpan < 0 || rectangle.ySpan < 0) return region;
    const std::int64_t left = std::max<std::int64_t>(rectangle.x, 0);
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t{rectangle.x} + rectangle.xSpan, width - 1);
    const std::int64_t top = std::max<std::int64_t>(rectangle.y, 0);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{rectangle.y} + rectangle.ySpan, height - 1);
    if (left > right || top > bottom) return region;
    region.left = static_cast<std::int32_t>(left);
    region.right = static_cast<std::int32_t>(right);
    region.top = static_cast<std::int32_t>(top);
    region.bottom = static_cast<std::int32_t>(bottom);
    return region;
}

void BrightnessTable(std::int32_t percent, std::uint8_t table[256]) {
    const float factor = BrightnessFactor(percent);
    for (int c = 0; c < 256; ++c) table[c] = ScaleChannel(static_cast<std::uint8_t>(c), factor);
}

void ScaleRectangle(BmpImage& image, const Rectangle& rectangle, std::int32_t percent) {
    const PixelRegion region = ClipRectangle(rectangle, image.Width(), image.Height());
    if (region.Empty()) return;
    std::uint8_t table[256];
    BrightnessTable(percent, table);
    for (std::int32_t x = region.left; x <= region.right; ++x) {
        BgraPixel* column = image.Column(x);
        for (std::int32_t y = region.top; y <= region.bottom; ++y) {
            BgraPixel& p = column[y];
            p.red = table[p.red];
            p.green = table[p.green];
            p.blue = table[p.blue];
        }
    }
}

Rectangle RectangleOf(const HighlightRequest& request, std::int32_t width, std::int32_t height) {
    Rectangle rectangle;
    AxisOf(request.x, request.xSpan, width, rectangle.x, rectangle.xSpan);
    AxisOf(request.y, request.ySpan, height, rectangle.y, rectangle.ySpan);
    return rectangle;
}

HighlightResult HighlightBmp(std::span<const std::byte> input, std::vector<std::byte>& output,
                             const HighlightRequest& request, std::int32_t percent,
                             const LoadOptions& options) {
    BmpReader reader(input);
    return HighlightInto(reader, output, request, percent, options);
}

HighlightResult HighlightFile(const char* inputPath, std::vector<std::byte>& output,
                              const HighlightRequest& request, std::int32_t percent,
                              const LoadOptions& options) {
    output.clear();
    BmpReader reader(inputPath);
    if (!reader.Opened()) {
        HighlightResult result;
        result.load.error = LoadError::CannotOpen;
        result.load.systemError = reader.OpenError();
        return result;
    }
    return HighlightInto(reader, output, request, percent, options);
}

HighlightResult HighlightFile(const char* inputPath, const char* outputPath,
                              const Rectangle& rectangle, std::int32_t percent,
                              const LoadOptions& options) {
    return HighlightFile(
        inputPath, outputPath,
        HighlightRequest{rectangle.x, rectangle.y, rectangle.xSpan, rectangle.ySpan}, percent,
        options);
}
std::uint64_t HighlightMemoryNeeded(std::span<const std::byte> start, const LoadOptions& options,
                                    bool streamedOutput) {
    const std::uint64_t grid = LoadedGridBytes(start, options);
    if (!streamedOutput) return grid;
    const BmpHeaders headers = StartHeadersOf(start);
    if (!StreamedRecolour::Accepts(headers, options)) return grid;
    return std::max<std::uint64_t>(8 << 20, 3 * StoredRowBytes(headers.info));
}

std::uint64_t HighlightMemoryNeeded(const char* inputPath, const char* outputPath,
                                    const LoadOptions& options) {
    std::byte start[256] = {};
    std::size_t count = 0;
    if (!ReadFileStart(inputPath, start, count)) return kUnknownMemory;
    // The streamed pass's own choice of target (see HighlightFile).
    const bool refusalInTime = !options.refuseShort || !OutputFile::NamesDescriptor(outputPath);
    const bool streamedOutput = outputPath && refusalInTime && ReplacedByRename(outputPath);
    return HighlightMemoryNeeded(std::span<const std::byte>(start, count), options, streamedOutput);
}

HighlightResult HighlightFile(const char* inputPath, const char* outputPath,
                              const HighlightRequest& request, std::int32_t percent,
                              const LoadOptions& options) {
    HighlightResult result;
    StreamedRecolour::FileHandle file(inputPath && *inputPath ? std::fopen(inputPath, "rb")
                                                              : nullptr);
    if (!file) {
        result.load.error = LoadError::CannotOpen;
        result.load.systemError = inputPath && *inputPath ? errno : 0;
        return result;
    }
    // Only a regular file can be read a second time.
    const bool rereadable = IsRegularFile(file.get());
    BmpHeaders headers = ReadBmpHeaders(file.get());
    // A descriptor is written as the rows are read, before a short file could be refused.
    const bool refusalInTime = !options.refuseShort || !OutputFile::NamesDescriptor(outputPath);
    if (outputPath && refusalInTime && ReplacedByRename(outputPath) &&
        StreamedRecolour::Accepts(headers, options)) {
        if (Stream(file, headers, outputPath, request, percent, options, rereadable, result))
            return result;
        // Declined before the rows: the plain path reads the file again.
        if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
            result.load = LoadResult{};
            result.load.error = LoadError::ReadFailed;
            result.load.systemError = errno;
            return result;
        }
        headers = ReadBmpHeaders(file.get());
    }
    BmpImage image;
    result.load = LoadBmpAfterHeaders(file.get(), headers, image, options);
    // Closed before the save, which may replace this very file.
    file.reset();
    if (!result.load.ok()) return result;
    ScaleRectangle(image, RectangleOf(request, image.Width(), image.Height()), percent);
    if (!outputPath) return result;
    result.saveAttempted = true;
    result.save = image.Save(outputPath);
    return result;
}

}  // namespace vizir

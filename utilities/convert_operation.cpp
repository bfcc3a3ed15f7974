#include "utilities/convert_operation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/memory_estimate.h"
#include "bmpfile/row_buffer_size.h"
#include "bmpfile/streamed_convert.h"
#include "bmpfile/tile_plan.h"
#include "image/bmp_image.h"
#include "image/tile_tasks.h"
#include "utilities/gray_palette.h"

namespace vizir {
namespace {

bool Indexed(std::int32_t depth) {
    return depth == 1 || depth == 2 || depth == 4 || depth == 8;
}

// Whether the streamed pass can give the request's bytes: a depth it writes, uncoded.
bool StreamableRequest(const ConvertRequest& request) {
    return request.depth != 0 && request.depth != 2 && !request.runLength;
}

SaveOptions SaveOptionsOf(const ConvertRequest& request) {
    SaveOptions save;
    save.runLength = request.runLength;
    // The save maps a 2-bit result onto the first four entries of an indexed image, or grays.
    if (request.depth == 2) save.depth = 2;
    return save;
}

// The loaded image as the request wants it saved.
void Convert(BmpImage& image, const ConvertRequest& request) {
    if (request.depth == 2) {
        if (request.gray) image.ChangeBitDepth(24);
    } else if (request.depth != 0) {
        image.ChangeBitDepth(request.depth);
        if (request.gray) FillGrayscalePalette(image);
    }
    if (request.dpi) image.SetDpi(request.dpi->horizontal, request.dpi->vertical);
}

// The refusal of a result whose rows a BMP file cannot store, found from the headers before
// anything else is read or allocated; false when there is none to make from them. Only a file
// header with a Windows or OS/2 2.x info header is looked at (an OS/2 1.x width has 16 bits,
// too few for such a row), and only an image the load would take on its size; anything else
// meets the same refusal from the save.
bool RowRefusedEarly(const BmpHeaders& headers, std::int32_t depth, const LoadOptions& options,
                     OperationResult& result) {
    const BmpInfoHeader& info = headers.info;
    if (headers.error != LoadError::None || info.biSize == 12 || info.biWidth <= 0 ||
        info.biHeight == 0 || info.biHeight == std::numeric_limits<std::int32_t>::min()) {
        return false;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(info.biWidth) *
                                 static_cast<std::uint64_t>(std::abs(info.biHeight));
    if (pixels > options.maxPixels || RowBufferSize(info.biWidth, depth) >= 0) return false;
    result.saveAttempted = true;
    result.save.error = SaveError::RowTooLong;
    result.save.width = info.biWidth;
    result.save.bitDepth = depth;
    return true;
}

// The same for a regular file at `path`.
bool RowRefusedEarly(const char* path, std::int32_t depth, const LoadOptions& options,
                     OperationResult& result) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    const BmpHeaders headers = ReadBmpHeaders(file);
    std::fclose(file);
    return RowRefusedEarly(headers, depth, options, result);
}

// The palette and resolution of the result exactly as the grid path sets them.
ConvertTarget TargetOf(const ConvertRequest& request) {
    BmpImage form;
    form.ChangeBitDepth(request.depth);
    if (request.gray) FillGrayscalePalette(form);
    ConvertTarget target;
    target.depth = request.depth;
    if (form.Palette()) {
        std::copy(form.Palette(), form.Palette() + form.PaletteSize(), target.palette);
    }
    if (request.dpi) {
        form.SetDpi(request.dpi->horizontal, request.dpi->vertical);
        target.newResolution = true;
        target.xPelsPerMeter = form.XPelsPerMeter();
        target.yPelsPerMeter = form.YPelsPerMeter();
    }
    return target;
}

// The conversion without the grid, from a regular input into an output saved through a
// rename. True when `result` is final: written, the input refused or unreadable once its rows
// were read, or the output failed after that. False when the pass declined before reading
// the rows (or could not have its tables and buffers): the grid path then reads the file
// again, finding whatever is wrong with it as ever.
bool Stream(const char* inputPath, const char* outputPath, const ConvertRequest& request,
            const LoadOptions& options, OperationResult& result) {
    const ConvertTarget target = TargetOf(request);
    LoadResult load;
    try {
        StreamedConvert stream;
        bool written = false;
        if (stream.Open(inputPath, request.depth, options)) {
            written = stream.Write(outputPath, target, load);
        }
        if (stream.ReadError() != 0) {
            result.load = load;
            result.load.error = LoadError::ReadFailed;
            result.load.systemError = stream.ReadError();
            return true;
        }
        if (!stream.RowsRead()) return false;
        result.load = load;
        if (!load.ok()) return true;
        result.saveAttempted = true;
        result.save = stream.SaveOutcome();
        if (!written && result.save.ok()) result.save.error = SaveError::WriteFailed;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// What the streamed pass holds for an input with this header, which it accepts: two batches
// of row tiles, in and out, and a row of pixels a thread.
std::uint64_t StreamedBytes(const BmpInfoHeader& info, std::int32_t depth) {
    const std::uint64_t in = StoredRowBytes(info);
    const std::uint64_t out = StoredRowLength(static_cast<std::uint64_t>(info.biWidth),
                                              static_cast<std::uint64_t>(depth));
    const std::uint64_t longer = std::max(in, out);
    if (longer > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    const TilePlan plan = PlanTiles(static_cast<std::int32_t>(longer), info.biHeight);
    const std::uint64_t tile = static_cast<std::uint64_t>(plan.tileRows) * (in + out);
    const std::uint64_t pixels = 4 * static_cast<std::uint64_t>(info.biWidth);
    return 2 * kMaxTileThreads * tile + kMaxTileThreads * pixels + (1u << 20);
}

}  // namespace

bool ConvertRequestValid(const ConvertRequest& request) {
    const std::int32_t d = request.depth;
    if (d == 0) return request.dpi && !request.gray && !request.runLength;
    if (!Indexed(d) && d != 16 && d != 24 && d != 32) return false;
    if (request.runLength && d != 4 && d != 8) return false;
    return !request.gray || Indexed(d);
}

OperationResult ConvertFile(const char* inputPath, const char* outputPath,
                            const ConvertRequest& request, const LoadOptions& options) {
    OperationResult result;
    if (!ConvertRequestValid(request)) {
        result.refusal = OperationRefusal::InvalidRequest;
        return result;
    }
    const bool regular = NamesRegularFile(inputPath);
    if (regular && request.depth != 0 &&
        RowRefusedEarly(inputPath, request.depth, options, result)) {
        return result;
    }
    if (regular && StreamableRequest(request) && SavedThroughRename(outputPath) &&
        Stream(inputPath, outputPath, request, options, result)) {
        return result;
    }
    BmpImage image;
    result = OperationResult{};
    result.load = image.Load(inputPath, options);
    if (!result.load.ok() || !outputPath) return result;
    Convert(image, request);
    result.saveAttempted = true;
    result.save = SaveBmpFile(image, outputPath, SaveOptionsOf(request));
    return result;
}

OperationResult ConvertBmp(std::span<const std::byte> input, std::vector<std::byte>& output,
                           const ConvertRequest& request, const LoadOptions& options) {
    OperationResult result;
    output.clear();
    if (!ConvertRequestValid(request)) {
        result.refusal = OperationRefusal::InvalidRequest;
        return result;
    }
    if (request.depth != 0 &&
        RowRefusedEarly(StartHeadersOf(input), request.depth, options, result)) {
        return result;
    }
    BmpImage image;
    result.load = LoadBmp(input, image, options);
    if (!result.load.ok()) return result;
    Convert(image, request);
    result.saveAttempted = true;
    result.save = SaveBmp(image, output, SaveOptionsOf(request));
    if (!result.save.ok()) output.clear();
    return result;
}

std::uint64_t ConvertMemoryNeeded(std::span<const std::byte> start, const ConvertRequest& request,
                                  const LoadOptions& options, bool streamedOutput) {
    if (!ConvertRequestValid(request)) return 0;
    // The streamed pass holds two batches of row tiles; the grid path one grid, changed in
    // place, and the save's buffers. Whether the pass takes the file is asked of the pass.
    const std::uint64_t grid = LoadedGridBytes(start, options);
    if (!StreamableRequest(request) || !streamedOutput) return grid;
    const BmpHeaders headers = StartHeadersOf(start);
    if (!StreamedConvert::Accepts(headers, options, request.depth)) return grid;
    return std::min(grid, StreamedBytes(headers.info, request.depth));
}

std::uint64_t ConvertMemoryNeeded(const char* inputPath, const char* outputPath,
                                  const ConvertRequest& request, const LoadOptions& options) {
    std::byte start[256] = {};
    std::size_t count = 0;
    if (!ReadFileStart(inputPath, start, count)) return kUnknownMemory;
    return ConvertMemoryNeeded(std::span<const std::byte>(start, count), request, options,
                               SavedThroughRename(outputPath));
}

}  // namespace vizir

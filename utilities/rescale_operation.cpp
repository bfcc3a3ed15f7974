#include "utilities/rescale_operation.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "bmpfile/memory_estimate.h"
#include "bmpfile/row_buffer_size.h"
#include "image/bmp_image.h"
#include "utilities/file_rescale.h"
#include "utilities/rescale.h"
#include "utilities/streamed_rescale.h"

namespace vizir {
namespace {

bool KnownMode(char mode) {
    switch (mode) {
        case 'P':
        case 'p':
        case 'W':
        case 'w':
        case 'H':
        case 'h':
        case 'F':
        case 'f':
            return true;
        default:
            return false;
    }
}

// Why RescaleImage refuses `image` for `request`; `result` takes the refusal and the size.
void Refuse(const BmpImage& image, const RescaleRequest& request, const LoadOptions& options,
            OperationResult& result) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const bool sized = RescaledSize(image, request.mode, request.amount, width, height);
    if (sized) {
        result.newWidth = width;
        result.newHeight = height;
    }
    const bool rowTooLong =
        sized &&
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <=
            options.maxPixels &&
        RowBufferSize(width, kRescaledDepth) < 0;
    result.refusal = rowTooLong ? OperationRefusal::RowTooLong : OperationRefusal::TooManyPixels;
}

// The rescale straight from the rows of a regular input into an output saved through a
// rename. True when `result` is final; false when it declined, having written nothing: the
// loaded image's path then reads the file again and finds whatever there is to find.
bool FromRows(const char* inputPath, const char* outputPath, const RescaleRequest& request,
              const LoadOptions& options, OperationResult& result) {
    try {
        SaveResult saved;
        int readError = 0;
        switch (RescaleFile(inputPath, request.mode, request.amount, options, outputPath, saved,
                            readError)) {
            case FileRescale::Written:
            case FileRescale::SaveFailed:
                result.saveAttempted = true;
                result.save = saved;
                return true;
            case FileRescale::ReadFailed:
                result.load.error = LoadError::ReadFailed;
                result.load.systemError = readError;
                return true;
            case FileRescale::Declined:
                break;
        }
    } catch (const std::bad_alloc&) {
        // The buffers could not be had: the loaded image's path reports its own outcome.
    }
    return false;
}

}  // namespace

OperationResult RescaleFile(const char* inputPath, const char* outputPath,
                            const RescaleRequest& request, const LoadOptions& options) {
    OperationResult result;
    if (!KnownMode(request.mode)) {
        result.refusal = OperationRefusal::InvalidRequest;
        return result;
    }
    if (NamesRegularFile(inputPath) && SavedThroughRename(outputPath) &&
        FromRows(inputPath, outputPath, request, options, result)) {
        return result;
    }
    BmpImage image;
    result.load = image.Load(inputPath, options);
    if (!result.load.ok()) return result;
    if (!RescaleAccepted(image, request.mode, request.amount, options.maxPixels)) {
        Refuse(image, request, options, result);
        return result;
    }
    if (!outputPath) return result;
    // The new image is written as it is computed, into the same targets a save of it would
    // reach, with the same bytes.
    result.saveAttempted = true;
    SaveRescaled(image, request.mode, request.amount, options.maxPixels, outputPath, result.save);
    return result;
}

OperationResult RescaleBmp(std::span<const std::byte> input, std::vector<std::byte>& output,
                           const RescaleRequest& request, const LoadOptions& options) {
    OperationResult result;
    output.clear();
    if (!KnownMode(request.mode)) {
        result.refusal = OperationRefusal::InvalidRequest;
        return result;
    }
    BmpImage image;
    result.load = LoadBmp(input, image, options);
    if (!result.load.ok()) return result;
    if (!RescaleAccepted(image, request.mode, request.amount, options.maxPixels)) {
        Refuse(image, request, options, result);
        return result;
    }
    if (!RescaleImage(image, request.mode, request.amount, options.maxPixels)) {
        // Accepted, so the memory for the new grid ran out.
        std::int32_t width = 0;
        std::int32_t height = 0;
        RescaledSize(image, request.mode, request.amount, width, height);
        result.refusal = OperationRefusal::TooManyPixels;
        result.newWidth = width;
        result.newHeight = height;
        return result;
    }
    result.saveAttempted = true;
    result.save = SaveBmp(image, output);
    if (!result.save.ok()) output.clear();
    return result;
}

std::uint64_t RescaleMemoryNeeded(std::span<const std::byte> start, const RescaleRequest& request,
                                  const LoadOptions& options) {
    if (!KnownMode(request.mode)) return 0;
    // The loaded image, which the interpolation reads from, and the result's grid (which the
    // rescale written as it is computed does not hold: the estimate is generous).
    const std::uint64_t source = LoadedGridBytes(start, options);
    std::int64_t loadedWidth = 0;
    std::int64_t loadedHeight = 0;
    // A refused input holds nothing.
    if (!LoadedSizeOf(start, options, loadedWidth, loadedHeight)) return source;
    const double width = static_cast<double>(loadedWidth);
    const double height = static_cast<double>(loadedHeight);
    const double amount = request.amount;
    char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(request.mode)));
    if (mode == 'F') mode = width > height ? 'W' : 'H';
    double newWidth = amount;
    double newHeight = amount;
    if (mode == 'P') {
        newWidth = width * amount * 0.01;
        newHeight = height * amount * 0.01;
    } else if (mode == 'W') {
        newHeight = amount / width * height;
    } else {
        newWidth = amount / height * width;
    }
    const double pixels = std::max(newWidth, 1.0) * std::max(newHeight, 1.0);
    const double result = pixels > static_cast<double>(options.maxPixels) ? 0.0 : pixels * 4;
    const double total = static_cast<double>(source) + result + (4 << 20);
    return total >= 1.8e19 ? kUnknownMemory : static_cast<std::uint64_t>(total);
}

std::uint64_t RescaleMemoryNeeded(const char* inputPath, const RescaleRequest& request,
                                  const LoadOptions& options) {
    std::byte start[256] = {};
    std::size_t count = 0;
    if (!ReadFileStart(inputPath, start, count)) return kUnknownMemory;
    return RescaleMemoryNeeded(std::span<const std::byte>(start, count), request, options);
}

}  // namespace vizir

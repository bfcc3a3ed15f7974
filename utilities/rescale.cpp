// Bilinear rescaling. The arithmetic of every pixel is fixed operation by
// operation (utilities/rescale_pixel.h), so the work is arranged around it
// rather than changing it: the source position of every new column is
// computed once per column and that of every row once into a table, neighbour
// indices are clamped there, and a column kernel (utilities/rescale_kernels.h,
// vector code where the processor has it) then reads the pixels straight from
// the old grid's columns into a new grid that nothing whitened first. New
// columns are independent of each other, so large images are split into
// column ranges, one per thread; the new grid then takes the old one's place.
#include "utilities/rescale.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "bmpfile/row_buffer_size.h"
#include "image/grid_access.h"
#include "image/nothrow_array.h"
#include "image/tile_tasks.h"
#include "utilities/rescale_axis.h"
#include "utilities/rescale_kernels.h"
#include "utilities/rescale_pixel.h"

namespace vizir {
namespace {

using Mapping = RescaleMapping;
using Axis = RescaleAxis;

struct Job {
    const BmpImage* source;
    BmpImage* destination;
    Axis columnAxis;
    Axis rowAxis;
    RowMappings rows;  // the mapping of every interior row, or all null
    ColumnKernel kernel;
};

// Rows mapped at a time when there is no table.
constexpr std::int32_t kChunkRows = 256;

// Destination columns first..last-1, none of them the last column: the
// interior rows, then the last row.
void InterpolateColumns(const Job& job, std::int32_t first, std::int32_t last) {
    const BmpImage& source = *job.source;
    const std::int32_t interiorRows = job.destination->Height() - 1;
    const std::int32_t lastSourceRow = source.Height() - 1;
    for (std::int32_t i = first; i < last; ++i) {
        const Mapping cm = job.columnAxis(i);
        const BgraPixel* left = source.Column(cm.low);
        const BgraPixel* right = source.Column(cm.high);
        BgraPixel* out = job.destination->Column(i);
        if (job.rows.fraction != nullptr) {
            job.kernel(left, right, cm.fraction, job.rows, interiorRows, out);
        } else {
            double fraction[kChunkRows];
            std::int32_t low[kChunkRows];
            std::int32_t high[kChunkRows];
            for (std::int32_t start = 0; start < interiorRows; start += kChunkRows) {
                const std::int32_t count = std::min(kChunkRows, interiorRows - start);
                job.rowAxis.Fill(start, count, fraction, low, high);
                const RowMappings chunk{fraction, low, high, PairedRows(low, high, count)};
                job.kernel(left, right, cm.fraction, chunk, count, out + start);
            }
        }
        // Last row: between the left and right pixels of the source's last row.
        out[interiorRows] = BlendPixels(left[lastSourceRow], right[lastSourceRow], cm.fraction);
    }
}

// The last destination column: between the upper and lower pixels of the
// source's last column; then the corner, copied whole.
void InterpolateLastColumn(const Job& job) {
    const BmpImage& source = *job.source;
    BmpImage& destination = *job.destination;
    const BgraPixel* edge = source.Column(source.Width() - 1);
    BgraPixel* out = destination.Column(destination.Width() - 1);
    for (std::int32_t j = 0; j < destination.Height() - 1; ++j) {
        const Mapping rm = job.rows.fraction != nullptr
                               ? Mapping{job.rows.fraction[j], job.rows.low[j], job.rows.high[j]}
                               : job.rowAxis(j);
        out[j] = BlendPixels(edge[rm.low], edge[rm.high], rm.fraction);
    }
    out[destination.Height() - 1] = edge[source.Height() - 1];
}

// Spreads the interior columns over threads in ranges of nearly equal width (TileThreads
// decides how many are worth it); each range is independent, so the result is the same for
// any number of threads.
void Interpolate(const Job& job) {
    const std::int32_t interiorColumns = job.destination->Width() - 1;
    const std::uint64_t pixels = static_cast<std::uint64_t>(job.destination->Width()) *
                                 static_cast<std::uint64_t>(job.destination->Height());
    const unsigned threads = TileThreads(interiorColumns, pixels);
    const auto bound = [&](unsigned k) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(interiorColumns) * k / threads);
    };
    if (threads <= 1) {
        InterpolateColumns(job, 0, interiorColumns);
    } else {
        auto range = [&](unsigned k) { InterpolateColumns(job, bound(k), bound(k + 1)); };
        TileTasks tasks;
        tasks.Start(threads, range);
        tasks.Wait();
    }
    InterpolateLastColumn(job);
}

// The new size by the mode, before sides below 1 are raised to 1. Computed
// in double from 64-bit products, so no amount overflows; for every amount
// whose 32-bit products fit, the values are those of 32-bit arithmetic.
struct NewSize {
    double width;
    double height;
};

NewSize ComputeSize(char mode, std::int32_t amount, std::int32_t oldWidth, std::int32_t oldHeight) {
    if (mode == 'F') mode = oldWidth > oldHeight ? 'W' : 'H';
    const double a = static_cast<double>(amount);
    switch (mode) {
        case 'P':
            return NewSize{
                std::floor(static_cast<double>(std::int64_t{amount} * oldWidth) * 0.01),
                std::floor(static_cast<double>(std::int64_t{amount} * oldHeight) * 0.01)};
        case 'W':
            return NewSize{a, std::floor((a / static_cast<double>(oldWidth)) *
                                         static_cast<double>(oldHeight))};
        default:  // 'H'
            return NewSize{
                std::floor((a / static_cast<double>(oldHeight)) * static_cast<double>(oldWidth)),
                a};
    }
}

}  // namespace

bool RescaleImage(BmpImage& image, char modeLetter, std::int32_t amount) {
    return RescaleImage(image, modeLetter, amount, DefaultMaxPixels);
}

bool RescaledSize(const BmpImage& image, char modeLetter, std::int32_t amount,
                  std::int32_t& newWidth, std::int32_t& newHeight) {
    return RescaledSize(image.Width(), image.Height(), modeLetter, amount, newWidth, newHeight);
}

bool RescaledSize(std::int32_t width, std::int32_t height, char modeLetter, std::int32_t amount,
                  std::int32_t& newWidth, std::int32_t& newHeight) {
    const char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(modeLetter)));
    if (mode != 'P' && mode != 'W' && mode != 'H' && mode != 'F') return false;
    const NewSize size = ComputeSize(mode, amount, width, height);
    const double maxSide = std::numeric_limits<std::int32_t>::max();
    if (size.width > maxSide || size.height > maxSide) return false;
    newWidth = size.width < 1.0 ? 1 : static_cast<std::int32_t>(size.width);
    newHeight = size.height < 1.0 ? 1 : static_cast<std::int32_t>(size.height);
    return true;
}

bool RescaleImage(BmpImage& image, char modeLetter, std::int32_t amount, std::uint64_t maxPixels) {
    return RescaleImageWith(image, modeLetter, amount, maxPixels, FastestColumnKernel());
}

bool RescaleAccepted(const BmpImage& source, char modeLetter, std::int32_t amount,
                     std::uint64_t maxPixels) {
    return RescaleAccepted(source.Width(), source.Height(), modeLetter, amount, maxPixels);
}

bool RescaleAccepted(std::int32_t sourceWidth, std::int32_t sourceHeight, char modeLetter,
                     std::int32_t amount, std::uint64_t maxPixels) {
    const char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(modeLetter)));
    if (mode != 'P' && mode != 'W' && mode != 'H' && mode != 'F') return false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (!RescaledSize(sourceWidth, sourceHeight, mode, amount, width, height)) return false;
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > maxPixels)
        return false;
    // The result is saved at 24 bits, so its rows must fit a file's.
    return RowBufferSize(width, kRescaledDepth) >= 0;
}

bool RescaleImageWith(BmpImage& image, char modeLetter, std::int32_t amount,
                      std::uint64_t maxPixels, ColumnKernel kernel) {
    const char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(modeLetter)));
    // Whatever the letter, the resolution is read in dots per inch first,
    // which sets its unset fields.
    static_cast<void>(image.HorizontalDpi());
    static_cast<void>(image.VerticalDpi());
    if (!RescaleAccepted(image, mode, amount, maxPixels)) return false;
    std::int32_t newWidth = 0;
    std::int32_t newHeight = 0;
    RescaledSize(image, mode, amount, newWidth, newHeight);

    // Every pixel of the new grid is written below, so it is not whitened;
    // a refusal here leaves the image whole.
    BmpImage result;
    if (!GridAccess::AllocateUnset(result, newWidth, newHeight)) return false;

    Job job{&image,
            &result,
            Axis(image.Width(), newWidth),
            Axis(image.Height(), newHeight),
            RowMappings{nullptr, nullptr, nullptr, 0},
            kernel};
    // Every column uses the row mappings again, so they are tabulated once,
    // when the table is no larger than the new grid; without the table (or
    // when it cannot be had) each column maps its rows a chunk at a time,
    // which gives the same values.
    std::unique_ptr<double[]> fractions;
    std::unique_ptr<std::int32_t[]> indices;
    const std::int32_t interiorRows = newHeight - 1;
    if (newWidth >= 4 && interiorRows > 0) {
        fractions = AllocateArray<double>(static_cast<std::uint64_t>(interiorRows));
        indices = AllocateArray<std::int32_t>(2 * static_cast<std::uint64_t>(interiorRows));
    }
    if (fractions && indices) {
        job.rowAxis.Fill(0, interiorRows, fractions.get(), indices.get(),
                         indices.get() + interiorRows);
        const std::int32_t* low = indices.get();
        const std::int32_t* high = low + interiorRows;
        job.rows = RowMappings{fractions.get(), low, high, PairedRows(low, high, interiorRows)};
    }
    Interpolate(job);

    // The image takes the new grid; the old one goes with `result`.
    GridAccess::ExchangeGrids(image, result);
    image.ChangeBitDepth(kRescaledDepth);
    return true;
}

}  // namespace vizir

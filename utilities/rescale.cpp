// Bilinear rescaling. The arithmetic of every pixel is fixed operation by
// operation (double precision, no fused multiply-add, truncation), so the
// work is arranged around it rather than changing it: the source position of
// every new column is computed once per column and that of every row once
// into a table, neighbour indices are clamped there, and the pixels are then
// read straight from the copy's columns. Destination columns are independent of each other, so
// large images are split into column ranges, one per thread.
#include "utilities/rescale.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>

#include "bmpfile/row_buffer_size.h"
#include "image/nothrow_array.h"
#include "image/tile_tasks.h"

namespace vizir {
namespace {

// Source position of a destination column or row: the lower neighbour, the
// upper neighbour (clamped into the source, as a clamped pixel read would
// be) and the fraction.
struct Mapping {
    double fraction;
    std::int32_t low;
    std::int32_t high;
};

// Position k of an axis of newSize entries over one of oldSize entries, for
// 0 <= k < newSize - 1 (the last row and column have formulas of their own).
struct Axis {
    double oldSpan;
    double newSpan;
    std::int32_t lastIndex;

    Axis(std::int32_t oldSize, std::int32_t newSize)
        : oldSpan(static_cast<double>(oldSize) - 1.0),
          newSpan(static_cast<double>(newSize) - 1.0),
          lastIndex(oldSize - 1) {}

    Mapping operator()(std::int32_t k) const {
        const double position = (static_cast<double>(k) * oldSpan) / newSpan;
        const std::int32_t low = static_cast<std::int32_t>(std::floor(position));
        return Mapping{position - static_cast<double>(low), std::clamp(low, 0, lastIndex),
                       std::clamp(low + 1, 0, lastIndex)};
    }
};

std::uint8_t Channel(double value) {
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
}

// Blend of two pixels along one axis, far × f + near × (1 − f), channel by
// channel: red, green, blue. Alpha stays 0.
BgraPixel Blend(const BgraPixel& near, const BgraPixel& far, double f) {
    const double complement = 1.0 - f;
    BgraPixel out{0, 0, 0, 0};
    out.red =
        Channel(static_cast<double>(far.red) * f + static_cast<double>(near.red) * complement);
    out.green =
        Channel(static_cast<double>(far.green) * f + static_cast<double>(near.green) * complement);
    out.blue =
        Channel(static_cast<double>(far.blue) * f + static_cast<double>(near.blue) * complement);
    return out;
}

// One interior pixel from its four neighbours. The weights and the sums are
// formed in exactly this order; blue adds the same four terms in an order of
// its own.
BgraPixel Bilinear(const BgraPixel& p00, const BgraPixel& p10, const BgraPixel& p01,
                   const BgraPixel& p11, double fx, double fy) {
    const double w11 = fx * fy;
    const double w00 = ((1.0 - fx) - fy) + w11;
    const double w01 = fy - w11;
    const double w10 = fx - w11;
    BgraPixel pixel{0, 0, 0, 0};
    pixel.red = Channel(((static_cast<double>(p10.red) * w10 + static_cast<double>(p01.red) * w01) +
                         static_cast<double>(p11.red) * w11) +
                        static_cast<double>(p00.red) * w00);
    pixel.green =
        Channel(((static_cast<double>(p10.green) * w10 + static_cast<double>(p01.green) * w01) +
                 static_cast<double>(p11.green) * w11) +
                static_cast<double>(p00.green) * w00);
    pixel.blue =
        Channel(((static_cast<double>(p11.blue) * w11 + static_cast<double>(p00.blue) * w00) +
                 static_cast<double>(p10.blue) * w10) +
                static_cast<double>(p01.blue) * w01);
    return pixel;
}

struct Job {
    const BmpImage* source;
    BmpImage* destination;
    Axis columnAxis;
    Axis rowAxis;
    const Mapping* rows;  // the mapping of every interior row, or null
};

// Destination columns first..last-1, none of them the last column: the
// interior rows, then the last row. `row(j)` gives the mapping of row j.
template <typename RowMapping>
void InterpolateColumns(const Job& job, std::int32_t first, std::int32_t last, RowMapping row) {
    const BmpImage& source = *job.source;
    const std::int32_t newHeight = job.destination->Height();
    const std::int32_t lastSourceRow = source.Height() - 1;
    for (std::int32_t i = first; i < last; ++i) {
        const Mapping cm = job.columnAxis(i);
        const BgraPixel* left = source.Column(cm.low);
        const BgraPixel* right = source.Column(cm.high);
        BgraPixel* out = job.destination->Column(i);
        for (std::int32_t j = 0; j < newHeight - 1; ++j) {
            const Mapping rm = row(j);
            out[j] = Bilinear(left[rm.low], right[rm.low], left[rm.high], right[rm.high],
                              cm.fraction, rm.fraction);
        }
        // Last row: between the left and right pixels of the source's last row.
        out[newHeight - 1] = Blend(left[lastSourceRow], right[lastSourceRow], cm.fraction);
    }
}

void InterpolateColumns(const Job& job, std::int32_t first, std::int32_t last) {
    if (job.rows != nullptr) {
        const Mapping* rows = job.rows;
        InterpolateColumns(job, first, last, [rows](std::int32_t j) { return rows[j]; });
    } else {
        const Axis axis = job.rowAxis;
        InterpolateColumns(job, first, last, axis);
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
        const Mapping rm = job.rows != nullptr ? job.rows[j] : job.rowAxis(j);
        out[j] = Blend(edge[rm.low], edge[rm.high], rm.fraction);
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
    const char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(modeLetter)));
    if (mode != 'P' && mode != 'W' && mode != 'H' && mode != 'F') return false;
    const NewSize size = ComputeSize(mode, amount, image.Width(), image.Height());
    const double maxSide = std::numeric_limits<std::int32_t>::max();
    if (size.width > maxSide || size.height > maxSide) return false;
    newWidth = size.width < 1.0 ? 1 : static_cast<std::int32_t>(size.width);
    newHeight = size.height < 1.0 ? 1 : static_cast<std::int32_t>(size.height);
    return true;
}

bool RescaleImage(BmpImage& image, char modeLetter, std::int32_t amount, std::uint64_t maxPixels) {
    const char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(modeLetter)));
    // The copy comes first, whatever the letter: it is the only source of
    // pixels, and making it sets an unset resolution field of `image`.
    BmpImage copy(image);
    if (mode != 'P' && mode != 'W' && mode != 'H' && mode != 'F') return false;
    // A copy that could not get a grid of its own stays 1 x 1.
    if (copy.Width() != image.Width() || copy.Height() != image.Height()) return false;

    std::int32_t newWidth = 0;
    std::int32_t newHeight = 0;
    if (!RescaledSize(copy, mode, amount, newWidth, newHeight)) return false;
    if (static_cast<std::uint64_t>(newWidth) * static_cast<std::uint64_t>(newHeight) > maxPixels)
        return false;
    // The result is saved at 24 bits, so its rows must fit a file's.
    if (RowBufferSize(newWidth, kRescaledDepth) < 0) return false;

    // Resize allocates the new grid before it lets go of the old one, so a
    // refusal leaves the image whole.
    if (!image.Resize(newWidth, newHeight)) return false;
    image.ChangeBitDepth(kRescaledDepth);

    Job job{&copy, &image, Axis(copy.Width(), newWidth), Axis(copy.Height(), newHeight), nullptr};
    // Every column uses the row mappings again, so they are tabulated once,
    // when the table is no larger than the new grid; without the table (or
    // when it cannot be had) each pixel computes its row's mapping itself,
    // which gives the same values.
    std::unique_ptr<Mapping[]> rows;
    if (newWidth >= 4) rows = AllocateArray<Mapping>(static_cast<std::uint64_t>(newHeight));
    if (rows) {
        for (std::int32_t j = 0; j < newHeight - 1; ++j) rows[j] = job.rowAxis(j);
        job.rows = rows.get();
    }
    Interpolate(job);
    return true;
}

}  // namespace vizir

// Bilinear rescaling. The arithmetic of every pixel is fixed operation by
// operation (double precision, no fused multiply-add, truncation), so the
// work is arranged around it rather than changing it: the source position of
// every new column and row is computed once into a table, neighbour indices
// are clamped once there, and the pixels are then read straight from the
// copy's columns. Destination columns are independent of each other, so large
// images are split into column ranges, one per thread.
#include "utilities/rescale.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

#include "image/nothrow_array.h"

namespace vizir {
namespace {

// Source position of a destination column or row: the lower neighbour, the
// upper neighbour (clamped into the source, as a clamped pixel read would
// be), the fraction and one minus the fraction.
struct Mapping {
    std::int32_t low;
    std::int32_t high;
    double fraction;
    double complement;
};

// Fills `mapping[k]` for 0 <= k < newSize - 1 (the last one is never used:
// the last row and column are handled by their own formulas).
void MapAxis(std::int32_t oldSize, std::int32_t newSize, Mapping* mapping) {
    const double oldSpan = static_cast<double>(oldSize) - 1.0;
    const double newSpan = static_cast<double>(newSize) - 1.0;
    for (std::int32_t k = 0; k < newSize - 1; ++k) {
        const double position = (static_cast<double>(k) * oldSpan) / newSpan;
        const std::int32_t low = static_cast<std::int32_t>(std::floor(position));
        Mapping& m = mapping[k];
        m.fraction = position - static_cast<double>(low);
        m.complement = 1.0 - m.fraction;
        m.low = std::clamp(low, 0, oldSize - 1);
        m.high = std::clamp(low + 1, 0, oldSize - 1);
    }
}

std::uint8_t Channel(double value) {
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
}

struct Job {
    const BmpImage* source;
    BmpImage* destination;
    const Mapping* columns;
    const Mapping* rows;
};

// Blend of two pixels along one axis: near × (1 − f) + far × f, written in
// the order far × f + near × (1 − f).
BgraPixel Blend(const BgraPixel& near, const BgraPixel& far, const Mapping& m) {
    BgraPixel out{0, 0, 0, 0};
    out.red = Channel(static_cast<double>(far.red) * m.fraction +
                      static_cast<double>(near.red) * m.complement);
    out.green = Channel(static_cast<double>(far.green) * m.fraction +
                        static_cast<double>(near.green) * m.complement);
    out.blue = Channel(static_cast<double>(far.blue) * m.fraction +
                       static_cast<double>(near.blue) * m.complement);
    return out;
}

// Destination columns first..last-1 of a column that is not the last one:
// the interior rows, then the last row.
void InterpolateColumns(const Job& job, std::int32_t first, std::int32_t last) {
    const BmpImage& source = *job.source;
    const std::int32_t newHeight = job.destination->Height();
    const std::int32_t lastSourceRow = source.Height() - 1;
    for (std::int32_t i = first; i < last; ++i) {
        const Mapping& cm = job.columns[i];
        const BgraPixel* left = source.Column(cm.low);
        const BgraPixel* right = source.Column(cm.high);
        BgraPixel* out = job.destination->Column(i);
        const double fx = cm.fraction;
        const double oneMinusFx = cm.complement;
        for (std::int32_t j = 0; j < newHeight - 1; ++j) {
            const Mapping& rm = job.rows[j];
            const double fy = rm.fraction;
            const BgraPixel p00 = left[rm.low];
            const BgraPixel p10 = right[rm.low];
            const BgraPixel p01 = left[rm.high];
            const BgraPixel p11 = right[rm.high];
            const double w11 = fx * fy;
            const double w00 = (oneMinusFx - fy) + w11;
            const double w01 = fy - w11;
            const double w10 = fx - w11;
            BgraPixel pixel{0, 0, 0, 0};
            pixel.red =
                Channel(((static_cast<double>(p10.red) * w10 + static_cast<double>(p01.red) * w01) +
                         static_cast<double>(p11.red) * w11) +
                        static_cast<double>(p00.red) * w00);
            pixel.green = Channel(
                ((static_cast<double>(p10.green) * w10 + static_cast<double>(p01.green) * w01) +
                 static_cast<double>(p11.green) * w11) +
                static_cast<double>(p00.green) * w00);
            pixel.blue = Channel(
                ((static_cast<double>(p11.blue) * w11 + static_cast<double>(p00.blue) * w00) +
                 static_cast<double>(p10.blue) * w10) +
                static_cast<double>(p01.blue) * w01);
            out[j] = pixel;
        }
        // Last row: between the left and right pixels of the source's last row.
        out[newHeight - 1] = Blend(left[lastSourceRow], right[lastSourceRow], cm);
    }
}

// The last destination column: between the upper and lower pixels of the
// source's last column, and the corner, copied whole.
void InterpolateLastColumn(const Job& job) {
    const BmpImage& source = *job.source;
    BmpImage& destination = *job.destination;
    const BgraPixel* edge = source.Column(source.Width() - 1);
    BgraPixel* out = destination.Column(destination.Width() - 1);
    for (std::int32_t j = 0; j < destination.Height() - 1; ++j) {
        const Mapping& rm = job.rows[j];
        out[j] = Blend(edge[rm.low], edge[rm.high], rm);
    }
    out[destination.Height() - 1] = edge[source.Height() - 1];
}

// Below this many new pixels a single thread is quicker than starting more.
constexpr std::uint64_t kPixelsPerThread = std::uint64_t{1} << 17;
constexpr unsigned kMaxThreads = 16;

void Interpolate(const Job& job) {
    const std::int32_t interiorColumns = job.destination->Width() - 1;
    const std::uint64_t pixels = static_cast<std::uint64_t>(job.destination->Width()) *
                                 static_cast<std::uint64_t>(job.destination->Height());
    unsigned threads = std::min<unsigned>(std::thread::hardware_concurrency(), kMaxThreads);
    threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, pixels / kPixelsPerThread));
    threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max(interiorColumns, 0)));
    if (threads <= 1) {
        InterpolateColumns(job, 0, interiorColumns);
        InterpolateLastColumn(job);
        return;
    }
    // Column ranges of nearly equal width; this thread takes the first one and
    // the last column. A thread that cannot be started leaves its range to
    // this thread, which changes nothing in the result.
    std::array<std::thread, kMaxThreads> workers;
    std::array<bool, kMaxThreads> started{};
    const auto bound = [&](unsigned k) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(interiorColumns) * k / threads);
    };
    for (unsigned k = 1; k < threads; ++k) {
        try {
            workers[k] = std::thread(InterpolateColumns, std::cref(job), bound(k), bound(k + 1));
            started[k] = true;
        } catch (const std::system_error&) {
            started[k] = false;
        }
    }
    InterpolateColumns(job, bound(0), bound(1));
    InterpolateLastColumn(job);
    for (unsigned k = 1; k < threads; ++k) {
        if (started[k]) {
            workers[k].join();
        } else {
            InterpolateColumns(job, bound(k), bound(k + 1));
        }
    }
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

bool RescaleImage(BmpImage& image, char modeLetter, std::int32_t amount, std::uint64_t maxPixels) {
    const char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(modeLetter)));
    // The copy comes first, whatever the letter: it is the only source of
    // pixels, and making it sets an unset resolution field of `image`.
    BmpImage copy(image);
    if (mode != 'P' && mode != 'W' && mode != 'H' && mode != 'F') return false;
    // A copy that could not get a grid of its own stays 1 x 1.
    if (copy.Width() != image.Width() || copy.Height() != image.Height()) return false;

    const NewSize size = ComputeSize(mode, amount, copy.Width(), copy.Height());
    const double maxSide = std::numeric_limits<std::int32_t>::max();
    if (size.width > maxSide || size.height > maxSide) return false;
    const std::int32_t newWidth = size.width < 1.0 ? 1 : static_cast<std::int32_t>(size.width);
    const std::int32_t newHeight = size.height < 1.0 ? 1 : static_cast<std::int32_t>(size.height);
    if (static_cast<std::uint64_t>(newWidth) * static_cast<std::uint64_t>(newHeight) > maxPixels)
        return false;

    const auto columns = AllocateArray<Mapping>(static_cast<std::uint64_t>(newWidth));
    const auto rows = AllocateArray<Mapping>(static_cast<std::uint64_t>(newHeight));
    if (!columns || !rows) return false;
    MapAxis(copy.Width(), newWidth, columns.get());
    MapAxis(copy.Height(), newHeight, rows.get());

    // Resize allocates the new grid before it lets go of the old one, so a
    // refusal leaves the image whole.
    if (!image.Resize(newWidth, newHeight)) return false;
    image.ChangeBitDepth(24);
    Interpolate(Job{&copy, &image, columns.get(), rows.get()});
    return true;
}

}  // namespace vizir

// The inner loop of the bilinear rescale: the interior rows of one new
// column, in plain code and in the vector instructions of the processor.
// Every kernel gives the same bytes as the plain one. Not installed.
#pragma once

#include <cstdint>

#include "image/bgra_pixel.h"
#include "image/bmp_image.h"

namespace vizir {

// Where rows 0..count-1 of a new column come from: the fraction between the
// two old rows and the two rows themselves, already clamped into the image.
// Rows below `paired` have high == low + 1 (their two old pixels lie next to
// each other in a column), which the vector kernels read as one pair.
struct RowMappings {
    const double* fraction;
    const std::int32_t* low;
    const std::int32_t* high;
    std::int32_t paired;
};

// The longest run of rows from 0 whose high row is low + 1.
inline std::int32_t PairedRows(const std::int32_t* low, const std::int32_t* high,
                               std::int32_t count) {
    std::int32_t paired = 0;
    while (paired < count && high[paired] == low[paired] + 1) ++paired;
    return paired;
}

// out[j] = BilinearPixel(left[low[j]], right[low[j]], left[high[j]],
// right[high[j]], fx, fraction[j]) for 0 <= j < count.
using ColumnKernel = void (*)(const BgraPixel* left, const BgraPixel* right, double fx,
                              const RowMappings& rows, std::int32_t count, BgraPixel* out);

struct NamedColumnKernel {
    const char* name;
    ColumnKernel kernel;
};

inline constexpr int kMaxColumnKernels = 4;

// Every kernel this build has and this processor runs, the plain one first
// and the fastest last; returns how many.
int AvailableColumnKernels(NamedColumnKernel (&kernels)[kMaxColumnKernels]);

// The fastest kernel this processor runs, chosen once.
ColumnKernel FastestColumnKernel();

// Where interior columns 0..count-1 of a new row come from: the fraction
// between the two old columns, its complement 1 - fraction, and the offset of
// the left old pixel in a 24-bit row (the right one is the next pixel).
struct ColumnMappings {
    const double* fraction;
    const double* complement;
    const std::int32_t* offset;
};

// Interior columns 0..count-1 of one new row, from the old rows `low` and
// `high` (24-bit pixels: blue, green, red), as 24-bit pixels into out:
// BilinearPixel(low[c], low[c + 1], high[c], high[c + 1], fraction, fy) of
// the columns' mappings, the same bytes as the column kernels give. The vector
// kernels read 8 bytes from each left pixel on: two bytes after the right
// pixel must be readable.
using RowKernel = void (*)(const std::uint8_t* low, const std::uint8_t* high, double fy,
                           const ColumnMappings& columns, std::int32_t count, std::uint8_t* out);

struct NamedRowKernel {
    const char* name;
    RowKernel kernel;
};

// The row kernels, as AvailableColumnKernels lists the column ones: the plain
// one first and the fastest last; returns how many.
int AvailableRowKernels(NamedRowKernel (&kernels)[kMaxColumnKernels]);

// The fastest row kernel this processor runs, chosen once; null when there is
// only the plain one (a rescale from file rows then does not pay for itself).
RowKernel FastestRowKernel();

// RescaleImage (utilities/rescale.h) with the given kernel.
bool RescaleImageWith(BmpImage& image, char modeLetter, std::int32_t amount,
                      std::uint64_t maxPixels, ColumnKernel kernel);

}  // namespace vizir

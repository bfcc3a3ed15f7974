// The rescale of a 24-bit file straight from its rows: no grid of either
// size is held, only the old rows each thread works from. Not installed.
#pragma once

#include <cstdint>

#include "image/codec_result.h"
#include "utilities/rescale_kernels.h"

namespace vizir {

// How RescaleFile went.
enum class FileRescale {
    Declined,    // nothing written, the target untouched: take the loaded image's path
    Written,     // the result replaced the target
    ReadFailed,  // a read of the input failed (`readError`); the target untouched
    SaveFailed,  // the result could not be written (`saved`); the target untouched
};

// Writes the bytes that loading `input` (with `options`) and SaveRescaled
// (utilities/streamed_rescale.h) of the loaded image into `output` give, when
// the load would have nothing to report either. Each thread reads the old
// rows its block of new rows needs from their place in the file; the blocks
// are written in order.
//
// It declines, writing nothing, wherever the loaded image's path could differ
// or has something to report: a file it cannot open, that a load refuses or
// reads by other rules than the strict ones; a depth other than 24 bits or a
// compression; rows of over 1 MiB; fewer than two rows or columns, before or after; a new size
// that RescaleAccepted (with options.maxPixels) or a save refuses; data that
// ends early (found when a read comes short); a target that is not a regular
// file; memory it cannot have; a system that reads files only in order
// (Windows); a processor without the vector code that makes the pass pay. The input is closed
// before the result replaces its target, which may be the input itself.
FileRescale RescaleFile(const char* input, char modeLetter, std::int32_t amount,
                        const LoadOptions& options, const char* output, SaveResult& saved,
                        int& readError);

// The same with a given row kernel, which is never declined for being plain.
FileRescale RescaleFileWith(const char* input, char modeLetter, std::int32_t amount,
                            const LoadOptions& options, const char* output, SaveResult& saved,
                            int& readError, RowKernel kernel);

}  // namespace vizir

// How an operation on a file went (ConvertFile, RescaleFile and their forms on memory): what
// the read reported, whether the operation refused the image, and what the write reported.
#pragma once

#include <cstdint>

#include "image/codec_result.h"

namespace vizir {

// Why an operation wrote nothing although the input could be read.
enum class OperationRefusal {
    None,
    InvalidRequest,  // the request itself is not one the operation does; nothing was read
    TooManyPixels,   // the result would exceed LoadOptions::maxPixels, or memory for it ran out
    RowTooLong,      // a row of the result would be longer than a BMP file can store
};

struct OperationResult {
    // What the load of the input reported: a refusal or a failed read (nothing written), or
    // success, possibly with rows missing at the end of the data (truncated()).
    LoadResult load;
    // Set when the input was read but the operation refused it; nothing was written.
    OperationRefusal refusal = OperationRefusal::None;
    // The size the result would have had, behind TooManyPixels and RowTooLong.
    std::int32_t newWidth = 0;
    std::int32_t newHeight = 0;
    // Whether a write was attempted, and how it went. The target is left as it was unless
    // the write succeeded.
    bool saveAttempted = false;
    SaveResult save;

    // The result was written (or, with no output, would have been).
    bool ok() const {
        return load.ok() && refusal == OperationRefusal::None && (!saveAttempted || save.ok());
    }
};

}  // namespace vizir

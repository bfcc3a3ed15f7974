// What a load or a save did, for callers that want more than true or false:
// a reason code, the system's error number where one applies, and a message
// a person can read. The library itself never prints any of it.
#pragma once

#include <cstdint>
#include <string>

namespace vizir {

// The default upper bound on width x height that a load accepts (2^28 pixels,
// a 1 GiB grid). Change it per load with LoadOptions.
inline constexpr std::uint64_t DefaultMaxPixels = std::uint64_t{1} << 28;

struct LoadOptions {
    std::uint64_t maxPixels = DefaultMaxPixels;
    // Refuse a file whose pixel data ends early (LoadError::ShortPixelData) instead of
    // completing its missing rows in white.
    bool refuseShort = false;
};

enum class LoadError {
    None,
    CannotOpen,              // the system refused to open the file (see systemError)
    NotBmp,                  // the first two bytes are not "BM"; the image is left as it was
    TruncatedHeader,         // the file ends inside its 54 header bytes
    UnsupportedCompression,  // run-length or any compression but bit fields at 16 bits
    UnsupportedBitDepth,     // not 1, 4, 8, 16, 24 or 32 bits per pixel
    InvalidWidth,            // width 0 or negative
    InvalidHeight,           // height 0
    TopDown,                 // negative height: rows stored top-down
    TooManyPixels,           // width x height above LoadOptions::maxPixels
    RowTooLong,              // width x bit depth does not fit in 32 bits
    OutOfMemory,             // the pixel grid could not be allocated
    ReadFailed,              // reading the file failed (see systemError); not its end
    ShortPixelData,          // the pixel data ends early and LoadOptions::refuseShort is set
};

struct LoadResult {
    LoadError error = LoadError::None;
    int systemError = 0;  // errno of a failed open or read
    // The header values behind a refusal, for the message.
    std::uint32_t headerSize = 0;  // biSize
    std::uint32_t compression = 0;
    std::int32_t bitCount = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t maxPixels = 0;
    // Pixel rows that the file did not hold in full; they were loaded white
    // (or, at 16 bits, with the colour of the last complete pixel word).
    std::int32_t missingRows = 0;

    bool ok() const { return error == LoadError::None; }
    bool truncated() const { return missingRows > 0; }
    // A short sentence without the path, e.g. "unsupported compression 1 (RLE8)".
    std::string Message() const;
};

enum class SaveError {
    None,
    CannotOpen,     // the target (or its temporary sibling) could not be created
    WriteFailed,    // a write, the flush or the close failed; the target is unchanged
    ReplaceFailed,  // the finished file could not be moved over the target
    TooLarge,       // the image does not fit the 32-bit sizes of a BMP file
    RowTooLong,     // width x bit depth does not fit in 32 bits; nothing was written
    Cancelled,      // RequestCancel() stopped the save; the target is unchanged
};

struct SaveResult {
    SaveError error = SaveError::None;
    int systemError = 0;
    // The image behind a RowTooLong refusal, for the message.
    std::int32_t width = 0;
    std::int32_t bitDepth = 0;

    bool ok() const { return error == SaveError::None; }
    std::string Message() const;
};

// The name of a biCompression value ("none", "RLE8", "RLE4", "bit fields", "JPEG", ...), or
// null for a value without one.
const char* CompressionName(std::uint32_t compression);

// The system's text for an error number, e.g. "No such file or directory".
std::string SystemErrorText(int errorNumber);

}  // namespace vizir

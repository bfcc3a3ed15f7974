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

// Which files a load reads. Strict: uncompressed bottom-up files with a 14-byte file header, bit
// fields only at 16 bits, the colour table right after the first 40 bytes of the info header.
// Extended: what other image programs read as well - top-down rows, RLE8 and RLE4, OS/2 1.x
// and 2.x headers, bit fields and alpha bit fields at 16 and 32 bits, 2 bits per pixel, and
// an info header without the file header; the colour table follows the whole header (and the
// masks) and biClrUsed sizes it. A file that both read gives the same pixels, except the
// colour table of indexed files whose header is longer than 40 bytes or that set biClrUsed.
enum class ReadRules { Strict, Extended };

struct LoadOptions {
    std::uint64_t maxPixels = DefaultMaxPixels;
    ReadRules rules = ReadRules::Strict;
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
    // Refusals of extended rules only.
    UnsupportedHeader,    // an info header size that no known form has
    InvalidPlanes,        // no longer returned: both rule sets ignore biPlanes
    CompressionMismatch,  // a compression that the bit depth cannot have (RLE8 at 4 bits, ...)
    EmbeddedImage,        // an embedded JPEG or PNG image (compression 4 or 5)
    Os2Compression,       // OS/2's Huffman 1D (compression 3) or RLE24 (compression 4)
    TopDownCompressed,    // no longer returned: extended rules read top-down RLE
    InvalidMasks,         // bit-field masks that are not contiguous runs of bits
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
    std::uint16_t planes = 1;
    // What a file refused as NotBmp is, where its first bytes tell ("PNG", "JPEG", "GIF",
    // "TIFF", "ICO", "CUR", "WebP"); null otherwise.
    const char* foreignFormat = nullptr;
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
    // A durable save whose file is in place and whole, but whose folder could not be flushed
    // to the device (see systemError): a crash may still lose the new name.
    FolderNotFlushed,
};

// How a save stores an image. Depth 0 keeps the image's own depth; 2 writes 2 bits per pixel
// (4-colour files, which few programs read) with the first four palette entries of an indexed
// image or else black, dark gray, light gray and white, each pixel mapped to its nearest one.
// Run-length encoding applies to 4- and 8-bit files (RLE4, RLE8); other depths are written
// uncompressed.
struct SaveOptions {
    std::int32_t depth = 0;
    bool runLength = false;
};

struct SaveResult {
    SaveError error = SaveError::None;
    int systemError = 0;
    // The image behind a RowTooLong refusal, for the message.
    std::int32_t width = 0;
    std::int32_t bitDepth = 0;
    // The group of the replaced file when the new file could not be given it (the caller is
    // not a member of that group), with the error of that change; -1 when it was kept. The new
    // file then has the caller's group, and the group's permission bits were cleared rather
    // than handed to it. The save itself succeeded.
    std::int64_t groupNotKept = -1;
    int groupError = 0;

    bool ok() const { return error == SaveError::None; }
    std::string Message() const;
};

// The code's identifier as text ("ShortPixelData" for LoadError::ShortPixelData, "TooLarge"
// for SaveError::TooLarge), for logs and bindings that name a failure rather than describe
// it; "Unknown" for a value that is no code. Message() gives the sentence for a person.
const char* LoadErrorName(LoadError error);
const char* SaveErrorName(SaveError error);

// The name of a biCompression value ("none", "RLE8", "RLE4", "bit fields", "JPEG", ...), or
// null for a value without one.
const char* CompressionName(std::uint32_t compression);

// The system's text for an error number, e.g. "No such file or directory".
std::string SystemErrorText(int errorNumber);

}  // namespace vizir

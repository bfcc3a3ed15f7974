#include "image/codec_result.h"

#include <cerrno>
#include <cstring>

#include "image/compression.h"

namespace vizir {
namespace {

// strerror_r comes in two shapes; these overloads accept either.
[[maybe_unused]] std::string FromStrerror(int result, const char* buffer) {
    // For the form that returns a status: the text is in the buffer only when that status is 0. An
    // empty string otherwise triggers the caller's numeric fallback.
    return result == 0 ? std::string(buffer) : std::string();
}
// For the form that returns the text itself. That pointer need not point into the caller's buffer,
// so the buffer is ignored here.
[[maybe_unused]] std::string FromStrerror(const char* result, const char*) {
    return result ? std::string(result) : std::string();
}

}  // namespace

const char* CompressionName(std::uint32_t compression) {
    switch (CompressionOf(compression)) {
        case Compression::None:
            return "none";
        case Compression::Rle8:
            return "RLE8";
        case Compression::Rle4:
            return "RLE4";
        case Compression::BitFields:
            return "bit fields";
        case Compression::Jpeg:
            return "JPEG";
        case Compression::Png:
            return "PNG";
        case Compression::AlphaBitFields:
            return "alpha bit fields";
        case Compression::Cmyk:
            return "CMYK";
        case Compression::CmykRle8:
            return "CMYK RLE8";
        case Compression::CmykRle4:
            return "CMYK RLE4";
        default:
            return nullptr;
    }
}

// Each switch names every code, with no default, so that the compiler points at a code
// added without a name.
const char* LoadErrorName(LoadError error) {
    switch (error) {
        case LoadError::None:
            return "None";
        case LoadError::CannotOpen:
            return "CannotOpen";
        case LoadError::NotBmp:
            return "NotBmp";
        case LoadError::TruncatedHeader:
            return "TruncatedHeader";
        case LoadError::UnsupportedCompression:
            return "UnsupportedCompression";
        case LoadError::UnsupportedBitDepth:
            return "UnsupportedBitDepth";
        case LoadError::InvalidWidth:
            return "InvalidWidth";
        case LoadError::InvalidHeight:
            return "InvalidHeight";
        case LoadError::TopDown:
            return "TopDown";
        case LoadError::TooManyPixels:
            return "TooManyPixels";
        case LoadError::RowTooLong:
            return "RowTooLong";
        case LoadError::OutOfMemory:
            return "OutOfMemory";
        case LoadError::ReadFailed:
            return "ReadFailed";
        case LoadError::ShortPixelData:
            return "ShortPixelData";
        case LoadError::UnsupportedHeader:
            return "UnsupportedHeader";
        case LoadError::InvalidPlanes:
            return "InvalidPlanes";
        case LoadError::CompressionMismatch:
            return "CompressionMismatch";
        case LoadError::EmbeddedImage:
            return "EmbeddedImage";
        case LoadError::Os2Compression:
            return "Os2Compression";
        case LoadError::TopDownCompressed:
            return "TopDownCompressed";
        case LoadError::InvalidMasks:
            return "InvalidMasks";
    }
    return "Unknown";
}

const char* SaveErrorName(SaveError error) {
    switch (error) {
        case SaveError::None:
            return "None";
        case SaveError::CannotOpen:
            return "CannotOpen";
        case SaveError::WriteFailed:
            return "WriteFailed";
        case SaveError::ReplaceFailed:
            return "ReplaceFailed";
        case SaveError::TooLarge:
            return "TooLarge";
        case SaveError::RowTooLong:
            return "RowTooLong";
        case SaveError::Cancelled:
            return "Cancelled";
        case SaveError::FolderNotFlushed:
            return "FolderNotFlushed";
    }
    return "Unknown";
}

std::string SystemErrorText(int errorNumber) {
    char buffer[256] = {};
#if defined(_WIN32)
    if (strerror_s(buffer, sizeof buffer, errorNumber) != 0) buffer[0] = '\0';
    std::string text = buffer;
#else
    // The return type of strerror_r picks the overload at compile time, so the same line builds
    // with both forms.
    std::string text = FromStrerror(strerror_r(errorNumber, buffer, sizeof buffer), buffer);
#endif
    if (text.empty()) text = "error " + std::to_string(errorNumber);
    return text;
}

std::string LoadResult::Message() const {
    switch (error) {
        case LoadError::None:
            if (missingRows > 0) {
                return "pixel data ends early: " + std::to_string(missingRows) + " of " +
                       std::to_string(height) + " rows missing";
            }
            return "ok";
        case LoadError::CannotOpen:
            return systemError != 0 ? SystemErrorText(systemError) : "no file name";
        case LoadError::NotBmp:
            if (foreignFormat) {
                const bool vowel = std::strchr("AEIOU", foreignFormat[0]) != nullptr;
                return std::string(vowel ? "an " : "a ") + foreignFormat + " file, not a BMP file";
            }
            return "not a BMP file";
        case LoadError::TruncatedHeader:
            return "truncated header (the file is shorter than its 54 header bytes)";
        case LoadError::UnsupportedCompression: {
            std::string text = "unsupported compression " + std::to_string(compression);
            // At 24 bits, 4 is also OS/2's run-length encoding.
            const char* name = CompressionOf(compression) == Compression::Jpeg && bitCount == 24
                                   ? "JPEG, or RLE24 of OS/2"
                                   : CompressionName(compression);
            if (name) {
                text += " (";
                text += name;
                text += ")";
            }
            if (CompressionOf(compression) == Compression::BitFields) {
                text += " at " + std::to_string(bitCount) + (bitCount == 1 ? " bit" : " bits") +
                        " per pixel";
            }
            // OS/2 1.x files have a 12-byte header whose fields, read as the
            // 40-byte one, give nonsense.
            if (headerSize == 12)
                text += "; the file has an OS/2 1.x header, which is not supported";
            return text;
        }
        case LoadError::UnsupportedBitDepth:
            return "unsupported bit depth " + std::to_string(bitCount);
        case LoadError::InvalidWidth:
            return "invalid width " + std::to_string(width);
        case LoadError::InvalidHeight:
            return "invalid height " + std::to_string(height);
        case LoadError::TopDown:
            return "top-down bitmaps (negative height) are not supported";
        case LoadError::TooManyPixels:
            return "image of " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels exceeds the limit of " + std::to_string(maxPixels) + " pixels";
        case LoadError::RowTooLong:
            return "rows of " + std::to_string(width) + " pixels at " + std::to_string(bitCount) +
                   " bits per pixel are too long";
        case LoadError::OutOfMemory:
            return "not enough memory for " + std::to_string(width) + " x " +
                   std::to_string(height) + " pixels";
        case LoadError::ShortPixelData:
            return "pixel data ends early: " + std::to_string(missingRows) + " of " +
                   std::to_string(height) + " rows missing";
        case LoadError::ReadFailed:
            return systemError != 0 ? SystemErrorText(systemError) : "read failed";
        case LoadError::UnsupportedHeader:
            return "unsupported info header of " + std::to_string(headerSize) + " bytes";
        case LoadError::InvalidPlanes:
            return "invalid number of planes " + std::to_string(planes) + " (must be 1)";
        case LoadError::CompressionMismatch: {
            const char* name = CompressionName(compression);
            return "compression " + std::to_string(compression) + " (" + (name ? name : "unknown") +
                   ") cannot have " + std::to_string(bitCount) +
                   (bitCount == 1 ? " bit" : " bits") + " per pixel";
        }
        case LoadError::EmbeddedImage:
            return CompressionOf(compression) == Compression::Png
                       ? "embedded PNG images are not supported"
                       : "embedded JPEG images are not supported";
        case LoadError::Os2Compression:
            return CompressionOf(compression) == Compression::BitFields
                       ? "OS/2 Huffman 1D compression is not supported"
                       : "OS/2 RLE24 compression is not supported";
        case LoadError::TopDownCompressed:
            return "top-down bitmaps (negative height) cannot be run-length encoded";
        case LoadError::InvalidMasks:
            return "bit-field masks must be contiguous runs of bits";
    }
    return "unknown error";
}

std::string SaveResult::Message() const {
    switch (error) {
        case SaveError::None:
            return "ok";
        case SaveError::CannotOpen:
        case SaveError::WriteFailed:
        case SaveError::ReplaceFailed:
            if (systemError != 0) return SystemErrorText(systemError);
            return error == SaveError::CannotOpen ? "no file name" : "write failed";
        case SaveError::TooLarge:
            return "image too large for a BMP file (over 4 GiB)";
        case SaveError::Cancelled:
            return "interrupted";
        case SaveError::FolderNotFlushed:
            return "the file is in place and whole, but its folder could not be flushed to the "
                   "device: " +
                   SystemErrorText(systemError != 0 ? systemError : EIO);
        case SaveError::RowTooLong:
            return "a row of " + std::to_string(width) + " pixels at " + std::to_string(bitDepth) +
                   " bits is longer than a BMP file can store";
    }
    return "unknown error";
}

}  // namespace vizir

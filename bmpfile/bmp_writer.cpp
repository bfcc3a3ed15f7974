/*
 * Turns a BmpForm and a stream of stored rows into the bytes of a BMP file. BmpWriter computes the
 * header fields and row sizes and hands every block to a ByteSink, which appends it to an output
 * file or to a vector. The caller first has CheckForm accept the form, then writes headers,
 * preamble and pixel data in that order, because nothing here seeks back. Failures are not
 * returned by the write calls: they stay in the sink or its file, later writes become no-ops, and
 * the caller asks Failed() when it wants to know.
 */
#include "bmpfile/bmp_writer.h"

#include <cerrno>
#include <new>

#include "bmpfile/bitfield_word.h"
#include "bmpfile/bmp_headers.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/little_endian.h"
#include "bmpfile/output_file.h"
#include "bmpfile/row_buffer_size.h"
#include "image/bmp_image.h"

namespace vizir {
namespace {

// Stores one 16- or 32-bit header field in the file's little-endian order.
template <typename T>
std::uint8_t* Put(std::uint8_t* at, T value) {
    // The field's width is that of the argument's type, so callers cast to the exact 16- or 32-bit
    // type. The returned pointer is where the next field starts.
    StoreLE(at, value);
    return at + sizeof value;
}

// The V5 header's size, and what it adds to the 40-byte one.
constexpr std::int32_t V5HeaderSize = 124;
constexpr double AlphaHeaderExtra = V5HeaderSize - InfoHeaderSize;
constexpr std::uint32_t ColourSpaceSrgb = 0x73524742;  // LCS_sRGB, "sRGB"
constexpr std::uint32_t IntentImages = 4;              // LCS_GM_IMAGES

}  // namespace

void ByteSink::Write(const void* data, std::size_t count) {
    if (Failed()) return;
    if (file_) {
        // Asked before each block, so a cancelled save stops at the next write.
        if (file_->CheckCancel()) return;
        file_->Write(data, count);
        return;
    }
    const auto* bytes = static_cast<const std::byte*>(data);
    try {
        bytes_->insert(bytes_->end(), bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        memoryError_ = ENOMEM;
    }
}

std::uint64_t ByteSink::CopyFrom(int descriptor, std::int64_t offset, std::uint64_t count,
                                 std::uint64_t unit) {
    if (!file_ || Failed() || file_->CheckCancel()) return 0;
    return file_->CopyFrom(descriptor, offset, count, unit);
}

// For memory the first error number is kept, and an errno of 0 becomes ENOMEM, because 0 in
// memoryError_ means no failure.
void ByteSink::NoteFailure() {
    if (file_) {
        file_->NoteWriteFailure();
    } else if (memoryError_ == 0) {
        memoryError_ = errno != 0 ? errno : ENOMEM;
    }
}

bool ByteSink::CheckCancel() {
    return file_ != nullptr && file_->CheckCancel();
}

bool ByteSink::Failed() const {
    return file_ ? file_->Failed() : memoryError_ != 0;
}

SaveResult CheckForm(const BmpForm& form) {
    SaveResult result;
    // A file stores a row in RowBufferSize bytes, which a load also demands.
    if (RowBufferSize(form.width, form.depth) < 0) {
        result.error = SaveError::RowTooLong;
        result.width = form.width;
        result.bitDepth = form.depth;
        return result;
    }
    const double extra = HasAlphaHeader(form) ? AlphaHeaderExtra : 0.0;
    // Compared as doubles, so an oversized file cannot wrap around before the test. At 24 bits,
    // 40000 by 40000 pixels take 120000 bytes a row, 4800000000 in all, and are refused; the
    // header holds the size in 32 bits.
    if (SavedSizesOf(form.depth, form.width, form.height).fileBytes + extra > 4294967295.0) {
        result.error = SaveError::TooLarge;
    }
    return result;
}

void BmpWriter::WriteHeaders() {
    SavedSizes sizes = SavedSizesOf(form_.depth, form_.width, form_.height);
    Compression compression = form_.depth == 16 ? Compression::BitFields : Compression::None;
    // Encoded data has no size computable from the dimensions, so the caller's count replaces it.
    // The 54 is the 14-byte file header plus the 40-byte info header: with a 1024-byte table and
    // 5000 encoded bytes the file has 6078.
    if (form_.runLength != Compression::None) {
        compression = form_.runLength;
        sizes.pixelBytes = form_.encodedBytes;
        sizes.fileBytes = sizes.paletteBytes + sizes.pixelBytes + 54.0;
    }
    const bool alpha = HasAlphaHeader(form_);
    const std::int32_t infoSize = alpha ? V5HeaderSize : InfoHeaderSize;
    if (alpha) {
        compression = Compression::BitFields;
        sizes.fileBytes += AlphaHeaderExtra;
    }
    // Sized for the longer header and zeroed, so fields skipped below are stored as 0.
    std::uint8_t header[FileHeaderSize + V5HeaderSize] = {};
    std::uint8_t* at = header;
    at = Put(at, BmpSignature);
    at = Put(at, static_cast<std::uint32_t>(sizes.fileBytes));
    at = Put(at, std::uint16_t{0});  // bfReserved1
    at = Put(at, std::uint16_t{0});  // bfReserved2
    // Where the pixel data starts: 1024 + 14 + 40 = 1078 for an 8-bit image, 0 + 14 + 124 = 138
    // with alpha.
    at = Put(at, static_cast<std::uint32_t>(sizes.paletteBytes + FileHeaderSize + infoSize));
    at = Put(at, static_cast<std::uint32_t>(infoSize));
    at = Put(at, form_.width);
    at = Put(at, form_.height);
    at = Put(at, std::uint16_t{1});  // biPlanes
    at = Put(at, static_cast<std::uint16_t>(form_.depth));
    at = Put(at, FieldOf(compression));
    at = Put(at, static_cast<std::uint32_t>(sizes.pixelBytes));
    at = Put(at, form_.xPelsPerMeter == 0 ? DefaultPelsPerMeter : form_.xPelsPerMeter);
    at = Put(at, form_.yPelsPerMeter == 0 ? DefaultPelsPerMeter : form_.yPelsPerMeter);
    at = Put(at, std::uint32_t{0});  // biClrUsed
    at = Put(at, std::uint32_t{0});  // biClrImportant
    if (alpha) {
        at = Put(at, std::uint32_t{0x00FF0000});  // red mask
        at = Put(at, std::uint32_t{0x0000FF00});  // green mask
        at = Put(at, std::uint32_t{0x000000FF});  // blue mask
        at = Put(at, std::uint32_t{0xFF000000});  // alpha mask
        at = Put(at, ColourSpaceSrgb);
        // Moves from byte 74 to byte 122 of the buffer, where the intent belongs; 12 zero bytes
        // follow it.
        at += 36 + 12;  // end points and gammas, unused with sRGB
        Put(at, IntentImages);
        // The profile's offset and size and the reserved field stay 0.
    }
    // Without alpha only the first 54 bytes of the buffer go out.
    sink_.Write(header,
                static_cast<std::size_t>(FileHeaderSize) + static_cast<std::size_t>(infoSize));
}

// The palette is read only at 8 bits and below, 8, 64 or 1024 bytes of it at 1, 4 and 8 bits, so
// it may be null for deeper forms.
void BmpWriter::WritePreamble(const BgraPixel* palette) {
    if (form_.depth == 16) {
        sink_.Write(Masks565, sizeof Masks565);
    } else if (form_.depth <= 8) {
        sink_.Write(palette, sizeof(BgraPixel) * (std::size_t{1} << form_.depth));
    }
}

std::int32_t BmpWriter::RowBytes() const {
    return form_.depth == 16 ? BitfieldRowSize(form_.width)
                             : RowBufferSize(form_.width, form_.depth);
}

void BmpWriter::WriteRows(const std::uint8_t* bytes, std::int32_t rows) {
    // Both factors are widened first, since the product of two 32-bit counts may not fit in 32
    // bits.
    sink_.Write(bytes, static_cast<std::size_t>(rows) * static_cast<std::size_t>(RowBytes()));
}

std::int32_t BmpWriter::CopyRows(int descriptor, std::int64_t offset, std::int32_t rows) {
    const auto rowBytes = static_cast<std::uint64_t>(RowBytes());
    if (rows <= 0 || rowBytes == 0) return 0;
    // Passing the row size as the unit keeps the copy to whole rows, so the division below is
    // exact. If 15000 bytes of a hundred 300-byte rows are copied, the result is 50 and the caller
    // writes the other 50.
    const std::uint64_t copied =
        sink_.CopyFrom(descriptor, offset, static_cast<std::uint64_t>(rows) * rowBytes, rowBytes);
    return static_cast<std::int32_t>(copied / rowBytes);
}

}  // namespace vizir

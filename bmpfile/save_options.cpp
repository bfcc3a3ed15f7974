// Saves with options: 2 bits per pixel, and RLE4 or RLE8. The pixels are matched to the
// palette and coded into memory first, so that the sizes in the headers are known before
// anything is written.
#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <vector>

#include "bmpfile/bmp_save.h"
#include "bmpfile/bmp_writer.h"
#include "bmpfile/codec_steps.h"
#include "bmpfile/output_file.h"
#include "bmpfile/rle_encoder.h"
#include "bmpfile/row_buffer_size.h"
#include "image/palette_matcher.h"
#include "image/standard_palette.h"

namespace vizir {
namespace {

// The palette of a 2-bit save of an image without one.
constexpr BgraPixel FourGrays[4] = {
    {0, 0, 0, 0}, {85, 85, 85, 0}, {170, 170, 170, 0}, {255, 255, 255, 0}};

// What Prepare fills and Write puts out. A plain SaveBmpFile uses only the form, to have it
// checked.
struct Coded {
    BmpForm form;
    BgraPixel palette[256] = {};
    std::vector<std::uint8_t> data;  // the pixel data as stored
};

// Whether `options` change what a save writes for `image`.
bool Plain(const BmpImage& image, const SaveOptions& options) {
    // A depth option other than 2 leaves the image's own depth in force.
    const std::int32_t depth = options.depth == 2 ? 2 : image.BitDepth();
    // True sends the save to the ordinary writer. A 24-bit image with runLength set is still
    // plain, while an 8-bit one is not.
    return depth != 2 && !(options.runLength && (depth == 4 || depth == 8));
}

// Codes every row, bottom row first. False when memory ran out.
bool Code(const BmpImage& image, const SaveOptions& options, Coded& coded) {
    BmpForm& form = coded.form;
    form.width = image.Width();
    form.height = image.Height();
    form.depth = options.depth == 2 ? 2 : image.BitDepth();
    form.xPelsPerMeter = image.XPelsPerMeter();
    form.yPelsPerMeter = image.YPelsPerMeter();
    // Only depths 2, 4 and 8 get past Plain, so this is at most 256, the size of the palette
    // array.
    const std::int32_t entries = 1 << form.depth;
    if (form.depth == 2) {
        for (std::int32_t i = 0; i < 4; ++i) {
            // The first four entries are taken as they stand, even from a longer palette; the
            // pixels are then matched to those four.
            coded.palette[i] = image.HasPalette() ? image.PaletteEntry(i) : FourGrays[i];
        }
    } else if (image.HasPalette()) {
        for (std::int32_t i = 0; i < entries; ++i) coded.palette[i] = image.PaletteEntry(i);
    } else {
        WriteStandardPalette(form.depth, coded.palette);
    }
    // The depth alone decides: Plain has already sent away 4- and 8-bit saves without runLength.
    const bool runLength = form.depth != 2;
    try {
        // Widened before the multiplication, which could overflow 32 bits.
        const std::uint64_t pixels = static_cast<std::uint64_t>(form.width) * form.height;
        std::unique_ptr<PaletteMatcher> matcher;
        if (runLength) matcher = std::make_unique<PaletteMatcher>(coded.palette, entries, pixels);
        std::vector<std::uint8_t> index(static_cast<std::size_t>(form.width));
        const auto rowBytes = static_cast<std::size_t>(RowBufferSize(form.width, form.depth));
        for (std::int32_t y = form.height - 1; y >= 0; --y) {
            for (std::int32_t x = 0; x < form.width; ++x) {
                const BgraPixel pixel = image.Column(x)[y];
                index[static_cast<std::size_t>(x)] =
                    matcher ? matcher->IndexOf(pixel) : LinearNearest(coded.palette, 4, pixel);
            }
            if (!runLength) {
                const std::size_t start = coded.data.size();
                // The new row must start as zeros, because the indexes are ORed into it; its
                // padding bytes stay 0.
                coded.data.resize(start + rowBytes, 0);
                for (std::int32_t x = 0; x < form.width; ++x) {
                    // Four pixels share a byte, the leftmost in the top two bits: indexes 1, 2, 3,
                    // 0 give 0x6C, and x = 5 goes into byte 1, shifted left by 4.
                    coded.data[start + static_cast<std::size_t>(x / 4)] |=
                        static_cast<std::uint8_t>(index[static_cast<std::size_t>(x)]
                                                  << (6 - 2 * (x % 4)));
                }
                continue;
            }
            EncodeRleRow(index.data(), form.width, form.depth == 4, coded.data);
            // A zero byte opens the escape that closes each row; the next byte is 0 for end of
            // line.
            coded.data.push_back(0);
            coded.data.push_back(y == 0 ? 1 : 0);  // end of bitmap after the top row
        }
    } catch (const std::exception&) {
        return false;
    }
    if (runLength) {
        form.runLength = form.depth == 8 ? Compression::Rle8 : Compression::Rle4;
        // A size past 32 bits is capped here, not wrapped; Prepare tests the vector's real size
        // and refuses that save.
        form.encodedBytes =
            static_cast<std::uint32_t>(std::min<std::size_t>(coded.data.size(), 0xFFFFFFFFu));
    }
    return true;
}

// The refusals before anything is written, and the coding.
SaveResult Prepare(const BmpImage& image, const SaveOptions& options, Coded& coded) {
    BmpForm form;
    form.width = image.Width();
    form.height = image.Height();
    form.depth = options.depth == 2 ? 2 : image.BitDepth();
    // Checked before Code, so a refused image costs no coding. This form carries no run-length
    // setting.
    SaveResult result = CheckForm(form);
    if (!result.ok()) return result;
    if (!Code(image, options, coded)) {
        result.error = SaveError::WriteFailed;
        // Code returns false only when an exception stopped it, which is reported as memory
        // running out.
        result.systemError = ENOMEM;
        return result;
    }
    // The coded size is known only now. At 8 bits the palette takes 1024 bytes, so 1078 bytes come
    // before the pixel data and at most 4294966217 are left for it.
    const double paletteBytes = 4.0 * (1 << coded.form.depth);
    if (54.0 + paletteBytes + static_cast<double>(coded.data.size()) > 4294967295.0) {
        result.error = SaveError::TooLarge;
    }
    return result;
}

// Returns no result: SaveBmp asks the sink for a memory error afterwards, and SaveBmpFile returns
// what Commit reports.
void Write(const Coded& coded, ByteSink& sink) {
    BmpWriter writer(sink, coded.form);
    writer.WriteHeaders();
    writer.WritePreamble(coded.palette);
    if (coded.form.runLength != Compression::None) {
        writer.WriteEncoded(coded.data.data());
    } else {
        writer.WriteRows(coded.data.data(), coded.form.height);
    }
}

}  // namespace

SaveResult SaveBmp(const BmpImage& image, std::vector<std::byte>& bytes,
                   const SaveOptions& options) {
    if (Plain(image, options)) return SaveBmp(image, bytes);
    // Cleared before Prepare, so that a refused save leaves no earlier contents behind.
    bytes.clear();
    Coded coded;
    SaveResult result = Prepare(image, options, coded);
    if (!result.ok()) return result;
    ByteSink sink(bytes);
    Write(coded, sink);
    if (sink.MemoryError() != 0) {
        // Drops the partial output, so a failed save hands back an empty vector.
        bytes.clear();
        result.error = SaveError::WriteFailed;
        result.systemError = sink.MemoryError();
    }
    return result;
}

SaveResult SaveBmpFile(const BmpImage& image, const char* path, const SaveOptions& options) {
    const bool plain = Plain(image, options);
    Coded coded;
    if (plain) {
        coded.form.width = image.Width();
        coded.form.height = image.Height();
        coded.form.depth = image.BitDepth();
        coded.form.alpha = image.HasAlphaChannel();
    }
    // Every refusal, and all the coding, comes before the output is opened, so a refused save
    // never touches the path.
    const SaveResult refusal = plain ? CheckForm(coded.form) : Prepare(image, options, coded);
    if (!refusal.ok()) return refusal;
    OutputFile out;
    const SaveResult opened = out.Open(path);
    if (!opened.ok()) return opened;
    ByteSink sink(out);
    if (plain) {
        WriteBmp(image, sink);
    } else {
        Write(coded, sink);
    }
    // The result takes its place at the path only here.
    return out.Commit();
}

}  // namespace vizir

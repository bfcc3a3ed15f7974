// Saving: grid -> writer. The headers and the colour table or masks go
// first, then the rows, bottom row first, each tile coded by the encoder of
// the depth.
#include "bmpfile/bmp_save.h"
#include "bmpfile/codec_steps.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <new>

#include "bmpfile/bmp_writer.h"
#include "bmpfile/header_rules.h"
#include "bmpfile/output_file.h"
#include "bmpfile/row_coders.h"
#include "bmpfile/tile_plan.h"
#include "bmpfile/tile_runner.h"
#include "image/palette_matcher.h"
#include "image/standard_palette.h"

namespace vizir {
namespace {

// The run-length fields keep their defaults, so every save built from this form is uncompressed.
// An unset resolution passes through as 0, and the writer puts the default in its place.
BmpForm FormOf(const BmpImage& image) {
    BmpForm form;
    form.width = image.Width();
    form.height = image.Height();
    form.depth = image.BitDepth();
    form.xPelsPerMeter = image.XPelsPerMeter();
    form.yPelsPerMeter = image.YPelsPerMeter();
    form.alpha = image.HasAlphaChannel();
    return form;
}

// Sets errno first, because a memory sink takes its error number from it in NoteFailure. Returns
// false so that a caller can return the call itself.
bool OutOfMemory(ByteSink& sink) {
    errno = ENOMEM;
    sink.NoteFailure();
    return false;
}

}  // namespace

bool WriteBmp(const BmpImage& image, ByteSink& sink) {
    const BmpForm form = FormOf(image);
    BmpWriter writer(sink, form);
    // The sink only appends, so headers, then colour table or masks, then rows must be written in
    // exactly this order.
    writer.WriteHeaders();
    // An indexed image always has its palette; the standard one stands in
    // should it not.
    BgraPixel standard[256];
    const BgraPixel* palette = image.Palette();
    if (form.depth <= 8 && !palette) {
        WriteStandardPalette(form.depth, standard);
        palette = standard;
    }
    writer.WritePreamble(palette);

    // Widened before multiplying: 65536 by 65536 pixels is 4294967296, which would not fit in 32
    // bits.
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(form.width) * static_cast<std::uint64_t>(form.height);
    std::unique_ptr<PaletteMatcher> matcher;
    if (form.depth <= 8) {
        // One entry per possible index, for example 1 << 4 = 16 at 4 bits. Deeper images leave the
        // matcher null.
        matcher.reset(new (std::nothrow) PaletteMatcher(palette, 1 << form.depth, pixels));
        if (!matcher) return OutOfMemory(sink);
    }
    const TilePlan plan = PlanTiles(StoredRowBytes(form.width, form.depth), form.height);
    TileRunner runner(plan, pixels);
    auto encode = [&](const RowTile& tile) { EncodeRows(form.depth, tile, image, matcher.get()); };
    // Write errors stay in the sink; the result only tells the runner whether the sink still
    // accepts rows.
    auto write = [&](const std::uint8_t* bytes, std::int32_t rows) {
        writer.WriteRows(bytes, rows);
        return !writer.Failed();
    };
    if (!runner.Write(encode, write)) return OutOfMemory(sink);
    return true;
}

SaveResult SaveBmp(const BmpImage& image, std::vector<std::byte>& bytes) {
    bytes.clear();
    SaveResult result = CheckForm(FormOf(image));
    if (!result.ok()) return result;
    try {
        // With room for the longer header of an image with alpha.
        bytes.reserve(static_cast<std::size_t>(
            SavedSizesOf(image.BitDepth(), image.Width(), image.Height()).fileBytes + 84.0));
    } catch (const std::exception&) {
        result.error = SaveError::WriteFailed;
        result.systemError = ENOMEM;
        return result;
    }
    ByteSink sink(bytes);
    WriteBmp(image, sink);
    if (sink.MemoryError() != 0) {
        // A save that failed midway has left a partial file here, which must not reach the caller.
        bytes.clear();
        result.error = SaveError::WriteFailed;
        result.systemError = sink.MemoryError();
    }
    return result;
}

bool BmpImage::SaveFile(const char* path) {
    return Save(path).ok();
}

SaveResult BmpImage::Save(const char* path) {
    // Refused before anything is created.
    const SaveResult refusal = CheckForm(FormOf(*this));
    if (!refusal.ok()) return refusal;
    OutputFile out;
    const SaveResult opened = out.Open(path);
    if (!opened.ok()) return opened;
    ByteSink sink(out);
    WriteBmp(*this, sink);
    // The result of WriteBmp can be ignored, since the sink passes its failures on to this file.
    return out.Commit();
}

}  // namespace vizir

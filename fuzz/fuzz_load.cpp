// Arbitrary bytes as a BMP file, loaded from memory: the load must agree with
// the reference loader in outcome, size, depth, palette, resolution and every
// pixel, and a load of the same bytes through a stream with the memory load; an
// accepted image must survive a save into memory and a load by the round-trip
// rules of its depth; and the header fields must read as the bytes lie.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "bmpfile/byte_source.h"
#include "bmpfile/header_rules.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/header_fields_check.h"

namespace {

using namespace vizir;
using namespace vizir::fuzz;

// A state no load produces, so that "left as it was" can be told apart.
void MakeKnownState(BmpImage& image) {
    image.ChangeBitDepth(32);
    image.Resize(3, 2);
    for (std::int32_t x = 0; x < 3; ++x)
        for (std::int32_t y = 0; y < 2; ++y)
            image.WritePixel(x, y, BgraPixel{std::uint8_t(x), std::uint8_t(y), 7, 9});
    image.SetPelsPerMeter(11, 12);
}

bool SameImage(const BmpImage& a, const BmpImage& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitDepth() != b.BitDepth() ||
        a.HasPalette() != b.HasPalette() || a.XPelsPerMeter() != b.XPelsPerMeter() ||
        a.YPelsPerMeter() != b.YPelsPerMeter())
        return false;
    for (std::int32_t i = 0; a.HasPalette() && i < a.PaletteSize(); ++i)
        if (!(a.PaletteEntry(i) == b.PaletteEntry(i))) return false;
    return SamePixels(a, b);
}

// The same bytes through a stream load exactly as from memory.
void CheckStreamLoad(const std::uint8_t* data, std::size_t size, const LoadOptions& options,
                     const BmpImage& image, const LoadResult& result) {
    if (size == 0) return;  // fmemopen refuses an empty buffer
    FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    FUZZ_CHECK(stream != nullptr);
    BmpImage other;
    MakeKnownState(other);
    const LoadResult streamed = other.Load(stream, options);
    std::fclose(stream);
    FUZZ_CHECK(streamed.error == result.error);
    FUZZ_CHECK(streamed.missingRows == result.missingRows);
    FUZZ_CHECK(SameImage(other, image));
}

// Saved into memory and loaded back, every pixel renders as the depth's
// round-trip rules say.
void CheckRoundTripInMemory(const BmpImage& image) {
    std::vector<std::byte> saved;
    FUZZ_CHECK(SaveBmp(image, saved).ok());
    BmpImage again;
    LoadOptions options;
    options.maxPixels = kFuzzMaxPixels;
    const LoadResult loaded = LoadBmp(saved, again, options);
    CheckReloaded(image, loaded, again);
}

// The header code that header inspection uses, on memory.
void CheckHeaderFieldsOnMemory(std::span<const std::byte> bytes, const std::uint8_t* data,
                               std::size_t size) {
    ByteSource source(bytes);
    BmpFileHeader file;
    BmpInfoHeader info;
    ReadFileHeaderFields(source, file);
    ReadInfoHeaderFields(source, info);
    CheckHeaderFields(file, info, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    LoadOptions options;
    options.maxPixels = kFuzzMaxPixels;
    BmpImage image;
    BmpImage before;
    MakeKnownState(image);
    MakeKnownState(before);
    const LoadResult result = LoadBmp(bytes, image, options);
    CheckAgainstReference(image, result, ReferenceLoad(data, size, options.maxPixels), before);
    CheckStreamLoad(data, size, options, image, result);
    if (result.ok()) CheckRoundTripInMemory(image);
    CheckHeaderFieldsOnMemory(bytes, data, size);
    return 0;
}

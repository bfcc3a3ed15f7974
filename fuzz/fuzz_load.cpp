// Arbitrary bytes as a BMP file: the load must agree with the reference loader
// in outcome, size, depth, palette, resolution and every pixel; an accepted
// image must survive a save and a load by the round-trip rules of its depth; and
// the header inspection functions must report the bytes as they lie.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

#if defined(VIZIR_FUZZ_UTILITIES)
#include "utilities/header_inspection.h"
#endif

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

#if defined(VIZIR_FUZZ_UTILITIES)
void CheckHeaderInspection(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const BmpFileHeader file = ReadFileHeaderOf(path.c_str());
    const BmpInfoHeader info = ReadInfoHeaderOf(path.c_str());
    const std::int32_t depth = FileBitDepth(path.c_str());
    // Fields that lie wholly in the file are its bytes; fields wholly beyond its
    // end keep the record's defaults.
    auto whole = [&](std::size_t offset, std::size_t width) { return offset + width <= size; };
    auto beyond = [&](std::size_t offset) { return offset >= size; };
    if (whole(0, 2)) FUZZ_CHECK(file.bfType == U16(data));
    if (beyond(0)) FUZZ_CHECK(file.bfType == 19778);
    if (whole(2, 4)) FUZZ_CHECK(file.bfSize == U32(data + 2));
    if (whole(6, 2)) FUZZ_CHECK(file.bfReserved1 == U16(data + 6));
    if (beyond(6)) FUZZ_CHECK(file.bfReserved1 == 0);
    if (whole(8, 2)) FUZZ_CHECK(file.bfReserved2 == U16(data + 8));
    if (beyond(8)) FUZZ_CHECK(file.bfReserved2 == 0);
    if (whole(10, 4)) FUZZ_CHECK(file.bfOffBits == U32(data + 10));
    if (whole(14, 4)) FUZZ_CHECK(info.biSize == U32(data + 14));
    if (whole(18, 4)) FUZZ_CHECK(info.biWidth == static_cast<std::int32_t>(U32(data + 18)));
    if (whole(22, 4)) FUZZ_CHECK(info.biHeight == static_cast<std::int32_t>(U32(data + 22)));
    if (whole(26, 2)) FUZZ_CHECK(info.biPlanes == U16(data + 26));
    if (beyond(26)) FUZZ_CHECK(info.biPlanes == 1);
    if (whole(28, 2)) FUZZ_CHECK(info.biBitCount == U16(data + 28));
    if (whole(28, 2)) FUZZ_CHECK(depth == U16(data + 28));
    if (whole(30, 4)) FUZZ_CHECK(info.biCompression == U32(data + 30));
    if (beyond(30)) FUZZ_CHECK(info.biCompression == 0);
    if (whole(34, 4)) FUZZ_CHECK(info.biSizeImage == U32(data + 34));
    if (whole(38, 4)) FUZZ_CHECK(info.biXPelsPerMeter == static_cast<std::int32_t>(U32(data + 38)));
    if (beyond(38)) FUZZ_CHECK(info.biXPelsPerMeter == 3780);
    if (whole(42, 4)) FUZZ_CHECK(info.biYPelsPerMeter == static_cast<std::int32_t>(U32(data + 42)));
    if (beyond(42)) FUZZ_CHECK(info.biYPelsPerMeter == 3780);
    if (whole(46, 4)) FUZZ_CHECK(info.biClrUsed == U32(data + 46));
    if (beyond(46)) FUZZ_CHECK(info.biClrUsed == 0);
    if (whole(50, 4)) FUZZ_CHECK(info.biClrImportant == U32(data + 50));
    if (beyond(50)) FUZZ_CHECK(info.biClrImportant == 0);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string input = ScratchPath("load-in");
    static const std::string output = ScratchPath("load-out");
    WriteWholeFile(input, data, size);

    LoadOptions options;
    options.maxPixels = kFuzzMaxPixels;
    BmpImage image;
    BmpImage before;
    MakeKnownState(image);
    MakeKnownState(before);
    const LoadResult result = image.Load(input.c_str(), options);
    CheckAgainstReference(image, result, ReferenceLoad(data, size, options.maxPixels), before);
    // The plain boolean agrees (it uses the default limit, so only below ours).
    if (ClaimedPixels(data, size) <= kFuzzMaxPixels) {
        BmpImage other;
        FUZZ_CHECK(other.LoadFile(input.c_str()) == result.ok());
    }
    if (result.ok()) CheckRoundTrip(image, output);

#if defined(VIZIR_FUZZ_UTILITIES)
    CheckHeaderInspection(input, data, size);
#endif
    return 0;
}

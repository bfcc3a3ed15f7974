// The highlight on memory, on arbitrary input. The first 21 bytes choose the
// call: x, y, xSpan, ySpan and percent as little-endian 32-bit integers and a
// flag byte (bit 0: leave xSpan out, bit 1: leave ySpan out); the rest is the
// file. A refused file must give the load's refusal and no bytes; otherwise
// the bytes must be those of the plain path (load, scale, save) and hold the
// loaded image with exactly the pixels of the rectangle scaled, as the save
// and a reload render them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "fuzz/fuzz_support.h"
#include "highlight/highlight.h"

namespace {

using namespace vizir;
using namespace vizir::fuzz;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[21] = {};
    std::memcpy(head, data, std::min<std::size_t>(size, sizeof head));
    HighlightRequest request;
    request.x = static_cast<std::int32_t>(U32(head));
    request.y = static_cast<std::int32_t>(U32(head + 4));
    if (!(head[20] & 1)) request.xSpan = static_cast<std::int32_t>(U32(head + 8));
    if (!(head[20] & 2)) request.ySpan = static_cast<std::int32_t>(U32(head + 12));
    const auto percent = static_cast<std::int32_t>(U32(head + 16));
    const std::uint8_t* file = data + std::min<std::size_t>(size, sizeof head);
    const std::size_t fileSize = size - static_cast<std::size_t>(file - data);
    // Large claimed sizes are left to the tests: a run must stay fast.
    if (ClaimedPixels(file, fileSize) > kFuzzMaxPixels) return 0;
    const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(file), fileSize);

    BmpImage expected;
    const LoadResult loaded = LoadBmp(input, expected);
    std::vector<std::byte> output = {std::byte{1}};
    const HighlightResult result = HighlightBmp(input, output, request, percent);
    FUZZ_CHECK(result.load.error == loaded.error);
    if (!loaded.ok()) {
        FUZZ_CHECK(!result.saveAttempted);
        FUZZ_CHECK(output.empty());
        return 0;
    }
    FUZZ_CHECK(result.saveAttempted && result.save.ok());
    FUZZ_CHECK(result.load.missingRows == loaded.missingRows);

    // Scale the reference copy: a pixel is in the rectangle when its column lies
    // in x .. x + xSpan and its row in y .. y + ySpan; a span left out reaches
    // the last column or row.
    const std::int64_t right =
        request.xSpan ? std::int64_t{request.x} + *request.xSpan : expected.Width() - 1;
    const std::int64_t bottom =
        request.ySpan ? std::int64_t{request.y} + *request.ySpan : expected.Height() - 1;
    const float factor = ReferenceFactor(percent);
    for (std::int32_t c = 0; c < expected.Width(); ++c) {
        if (c < request.x || c > right) continue;
        for (std::int32_t r = 0; r < expected.Height(); ++r) {
            if (r < request.y || r > bottom) continue;
            BgraPixel& p = expected.PixelRef(c, r);
            const std::uint8_t red = ReferenceScale(p.red, factor);
            const std::uint8_t green = ReferenceScale(p.green, factor);
            const std::uint8_t blue = ReferenceScale(p.blue, factor);
            p.red = red;
            p.green = green;
            p.blue = blue;
        }
    }

    BmpImage written;
    const LoadResult reread = LoadBmp(output, written);
    CheckReloaded(expected, reread, written);
    // Byte for byte what saving the reference gives.
    std::vector<std::byte> check;
    FUZZ_CHECK(SaveBmp(expected, check).ok());
    FUZZ_CHECK(check == output);
    return 0;
}

// Rescaling and block copies on a decoded image, with parameters from the first
// 22 bytes of the input (the rest is the file):
//   [0] operation: 0 rescale, 1 CopyBlock, 2 CopyBlockExcept, 3 and 4 the same
//       two within one image
//   [1] mode letter   [4..7] amount (kept within +-1000)
//   [8..15] left, right, bottom, top (16-bit)   [16], [17] destination x, y (8-bit)
//   [18], [19] destination width and height   [20] which source pixel is the key
// Rescaling must give the size the mode defines, 24 bits without a palette, alpha
// 0 except the copied bottom-right pixel, and the very colours at 100 percent;
// block copies must write exactly what the cutting rules give, computed here on
// a plain model of the pixels.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "fuzz/fuzz_support.h"
#include "utilities/pixel_copy.h"
#include "utilities/rescale.h"

namespace {

using namespace vizir;
using namespace vizir::fuzz;

// Column-by-column copy of an image: pixel (x, y) sits at x * height + y, so in a 3 by 2 image (2,
// 1) is entry 5. A default Grid claims 1 by 1 but holds no pixels, so At needs a grid filled by
// Of.
struct Grid {
    std::int32_t width = 1, height = 1;
    std::vector<BgraPixel> pixels;

    static Grid Of(const BmpImage& image) {
        Grid grid;
        grid.width = image.Width();
        grid.height = image.Height();
        // x must stay the outer loop: swapped loops would store rows, and At would fetch the wrong
        // pixels.
        for (std::int32_t x = 0; x < grid.width; ++x)
            for (std::int32_t y = 0; y < grid.height; ++y)
                grid.pixels.push_back(image.ReadPixel(x, y));
        return grid;
    }
    // Clamped like PixelRef.
    BgraPixel& At(std::int32_t x, std::int32_t y) {
        // On a 3 by 2 grid, At(5, -1) is pixel (2, 0).
        x = std::max(0, std::min(x, width - 1));
        y = std::max(0, std::min(y, height - 1));
        return pixels[static_cast<std::size_t>(x) * static_cast<std::size_t>(height) +
                      static_cast<std::size_t>(y)];
    }
};

// The block copy as its rules read, on grids; `source` and `destination` may be
// the same grid.
void ModelBlock(Grid& source, std::int32_t left, std::int32_t right, std::int32_t bottom,
                std::int32_t top, Grid& destination, std::int32_t dx, std::int32_t dy,
                const BgraPixel* key) {
    // Only bottom and top are exchanged when reversed; a left beyond right simply leaves the x
    // loop empty. This comes before the cuts, which take top as the smaller row.
    if (bottom < top) std::swap(bottom, top);
    if (right >= source.width) right = source.width - 1;
    // Raising left does not shift the target: with left -3 and dx 1, source column 0 lands on
    // column 1, not on 4.
    if (left < 0) left = 0;
    if (bottom >= source.height) bottom = source.height - 1;
    if (top < 0) top = 0;
    // Uses the left already cut above. Left 0, right 4, dx 1 and a destination 4 wide give right =
    // 0 - 1 + 4 - 1 = 2, which lands on column 3, the last one.
    if (right - left + dx >= destination.width) right = left - dx + destination.width - 1;
    if (bottom - top + dy >= destination.height) bottom = top - dy + destination.height - 1;
    for (std::int32_t y = top; y <= bottom; ++y) {
        for (std::int32_t x = left; x <= right; ++x) {
            const std::int32_t tx = dx + (x - left);
            const std::int32_t ty = dy + (y - top);
            // Negative targets are dropped here, not cut beforehand: with dx -2 and left 0,
            // columns 0 and 1 are skipped and column 2 lands on 0. Without the test, At would
            // clamp them on to the edge.
            if (tx < 0 || ty < 0) continue;
            // Read at the moment of copying, so on a shared grid later pixels see earlier writes:
            // without a key, columns 0 to 1 copied with dx 1 leave column 0's pixels in columns 1
            // and 2 as well. The loop order is thus part of the expected result.
            const BgraPixel p = source.At(x, y);
            if (key && SameColour(p, *key)) continue;
            destination.At(tx, ty) = p;
        }
    }
}

void CheckGrid(const BmpImage& image, Grid& grid) {
    // The size has to be compared separately, as the loops below visit only the grid's own pixels
    // and would not notice a larger image.
    FUZZ_CHECK(image.Width() == grid.width && image.Height() == grid.height);
    for (std::int32_t x = 0; x < grid.width; ++x)
        for (std::int32_t y = 0; y < grid.height; ++y)
            FUZZ_CHECK(image.ReadPixel(x, y) == grid.At(x, y));
}

void CheckRescale(BmpImage& image, char letter, std::int32_t amount) {
    // Everything the checks need from the source is taken now, since RescaleImage works on the
    // image in place.
    const std::int32_t sw = image.Width();
    const std::int32_t sh = image.Height();
    const std::int32_t depth = image.BitDepth();
    const Grid before = Grid::Of(image);
    const BgraPixel corner = image.ReadPixel(sw - 1, sh - 1);
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char for letters above 127.
    char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // 'F' fixes the longer side; a square image goes by height.
    if (mode == 'F') mode = sw > sh ? 'W' : 'H';
    std::int64_t dw = 0, dh = 0;
    if (mode == 'P') {
        // The product fits in 32 bits: the amount is within 1000 and the loader is limited to
        // 16384 pixels. At 150 percent a width of 3 becomes floor(4.5) = 4.
        dw = static_cast<std::int64_t>(std::floor(static_cast<double>(amount * sw) * 0.01));
        dh = static_cast<std::int64_t>(std::floor(static_cast<double>(amount * sh) * 0.01));
    } else if (mode == 'W') {
        dw = amount;
        // Divides before multiplying; another order could round differently just below a whole
        // number. Amount 7 on a 3 by 2 image gives floor(7 / 3 * 2) = 4 rows.
        dh = static_cast<std::int64_t>(
            std::floor((static_cast<double>(amount) / static_cast<double>(sw)) * sh));
    } else if (mode == 'H') {
        dh = amount;
        dw = static_cast<std::int64_t>(
            std::floor((static_cast<double>(amount) / static_cast<double>(sh)) * sw));
    }
    const bool valid = mode == 'P' || mode == 'W' || mode == 'H';
    // Zero and negative amounts therefore expect a side of one pixel, not a refusal.
    dw = std::max<std::int64_t>(dw, 1);
    dh = std::max<std::int64_t>(dh, 1);
    // Needs 64 bits: mode W with amount 1000 on an image 1 wide and 16384 high asks for 1000 by
    // 16384000.
    const bool fits = static_cast<std::uint64_t>(dw * dh) <= kFuzzMaxPixels;

    const bool result = RescaleImage(image, letter, amount, kFuzzMaxPixels);
    FUZZ_CHECK(result == (valid && fits));
    // Whatever happened, the resolution is set now.
    FUZZ_CHECK(image.XPelsPerMeter() != 0 && image.YPelsPerMeter() != 0);
    // A refusal, for an unknown letter or too many pixels, must leave depth, size and pixels as
    // they were.
    if (!result) {
        FUZZ_CHECK(image.BitDepth() == depth);
        Grid unchanged = before;
        CheckGrid(image, unchanged);
        return;
    }
    FUZZ_CHECK(image.Width() == dw && image.Height() == dh);
    FUZZ_CHECK(image.BitDepth() == 24 && !image.HasPalette());
    FUZZ_CHECK(image.ReadPixel(image.Width() - 1, image.Height() - 1) == corner);
    for (std::int32_t x = 0; x < image.Width(); ++x) {
        for (std::int32_t y = 0; y < image.Height(); ++y) {
            if (x == image.Width() - 1 && y == image.Height() - 1) continue;
            FUZZ_CHECK(image.ReadPixel(x, y).alpha == 0);
        }
    }
    // Small images get here at other percentages too: 1 by 1 at 150 percent is floor(1.5) = 1.
    // Only colours are compared, because the loop above demands alpha 0 whatever the source held.
    if (mode == 'P' && dw == sw && dh == sh) {
        Grid old = before;
        for (std::int32_t x = 0; x < sw; ++x)
            for (std::int32_t y = 0; y < sh; ++y)
                FUZZ_CHECK(SameColour(image.ReadPixel(x, y), old.At(x, y)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[22] = {};
    // Input shorter than the head leaves the remaining parameters 0 and the file part empty.
    std::memcpy(head, data, std::min<std::size_t>(size, sizeof head));
    const std::uint8_t* file = data + std::min<std::size_t>(size, sizeof head);
    const std::size_t fileSize = size - static_cast<std::size_t>(file - data);

    BmpImage image;
    LoadOptions options;
    options.maxPixels = std::uint64_t{1} << 14;
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(file), fileSize);
    if (!LoadBmp(bytes, image, options).ok()) return 0;

    const int operation = head[0] % 5;
    const char letter = static_cast<char>(head[1]);
    // The remainder keeps the sign of the dividend, so -2500 becomes -498.
    const std::int32_t amount = static_cast<std::int32_t>(U32(head + 4)) % 1001;
    auto s16 = [&](int at) { return static_cast<std::int16_t>(U16(head + at)); };
    // Sign-extended from 16 bits, so bounds can lie before or beyond the image while sums in 32
    // bits cannot overflow.
    const std::int32_t left = s16(8), right = s16(10), bottom = s16(12), top = s16(14);
    const std::int32_t dx = static_cast<std::int8_t>(head[16]);
    const std::int32_t dy = static_cast<std::int8_t>(head[17]);
    // Counts pixels in Grid's column order: byte 11 on a 3 by 2 image gives 11 % 6 = 5, pixel (2,
    // 1). Being one byte, it reaches only the first 256 pixels. Taking the key from the image
    // ensures that it occurs there.
    const std::int32_t keyAt = head[20] % (image.Width() * image.Height());
    const BgraPixel key = image.ReadPixel(keyAt / image.Height(), keyAt % image.Height());
    const bool except = operation == 2 || operation == 4;

    if (operation == 0) {
        CheckRescale(image, letter, amount);
    } else if (operation <= 2) {
        BmpImage destination;
        destination.ChangeBitDepth(32);
        // Sides run from 1 to 64, so the coordinates written below fit in a byte and each pixel is
        // distinct, which makes a misplaced or missing write show.
        destination.Resize(1 + head[18] % 64, 1 + head[19] % 64);
        for (std::int32_t x = 0; x < destination.Width(); ++x)
            for (std::int32_t y = 0; y < destination.Height(); ++y)
                destination.WritePixel(x, y, BgraPixel{std::uint8_t(x), std::uint8_t(y), 1, 2});
        Grid source = Grid::Of(image);
        Grid expected = Grid::Of(destination);
        ModelBlock(source, left, right, bottom, top, expected, dx, dy, except ? &key : nullptr);
        if (except) {
            CopyBlockExcept(image, left, right, bottom, top, destination, dx, dy, key);
        } else {
            CopyBlock(image, left, right, bottom, top, destination, dx, dy);
        }
        CheckGrid(destination, expected);
        // The model only read this grid, as its destination was a separate one, so it still holds
        // the image from before the call.
        Grid unchanged = source;
        CheckGrid(image, unchanged);
    } else {
        Grid expected = Grid::Of(image);
        // One grid plays both parts, as one image does in the calls below, so overlapping blocks
        // are compared including the pixels overwritten on the way.
        ModelBlock(expected, left, right, bottom, top, expected, dx, dy, except ? &key : nullptr);
        if (except) {
            CopyBlockExcept(image, left, right, bottom, top, image, dx, dy, key);
        } else {
            CopyBlock(image, left, right, bottom, top, image, dx, dy);
        }
        CheckGrid(image, expected);
    }
    return 0;
}

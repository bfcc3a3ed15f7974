#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vizir::fuzz {

void CheckAgainstReference(const BmpImage& image, const LoadResult& result,
                           const ReferenceImage& reference, const BmpImage& before) {
    FUZZ_CHECK(result.error == reference.error);
    if (result.error == LoadError::NotBmp) {
        // Left exactly as it was.
        FUZZ_CHECK(image.Width() == before.Width() && image.Height() == before.Height());
        FUZZ_CHECK(image.BitDepth() == before.BitDepth());
        FUZZ_CHECK(image.HasPalette() == before.HasPalette());
        FUZZ_CHECK(image.XPelsPerMeter() == before.XPelsPerMeter());
        FUZZ_CHECK(image.YPelsPerMeter() == before.YPelsPerMeter());
        for (std::int32_t x = 0; x < image.Width(); ++x)
            for (std::int32_t y = 0; y < image.Height(); ++y)
                FUZZ_CHECK(image.ReadPixel(x, y) == before.ReadPixel(x, y));
        return;
    }
    if (!result.ok()) {
        // Reset to one white pixel at 1 bit with the standard palette; the
        // resolution is the file's once its headers were read, else untouched.
        FUZZ_CHECK(image.Width() == 1 && image.Height() == 1 && image.BitDepth() == 1);
        FUZZ_CHECK(image.HasPalette() && image.PaletteSize() == 2);
        const auto standard = StandardPaletteOf(1);
        FUZZ_CHECK(image.PaletteEntry(0) == standard[0]);
        FUZZ_CHECK(image.PaletteEntry(1) == standard[1]);
        FUZZ_CHECK(image.ReadPixel(0, 0) == White);
        const std::int32_t x =
            reference.resolutionRead ? reference.xPelsPerMeter : before.XPelsPerMeter();
        const std::int32_t y =
            reference.resolutionRead ? reference.yPelsPerMeter : before.YPelsPerMeter();
        FUZZ_CHECK(image.XPelsPerMeter() == x && image.YPelsPerMeter() == y);
        return;
    }
    FUZZ_CHECK(image.Width() >= 1 && image.Height() >= 1);
    FUZZ_CHECK(image.Width() == reference.width && image.Height() == reference.height);
    FUZZ_CHECK(image.BitDepth() == reference.depth);
    FUZZ_CHECK(image.XPelsPerMeter() == reference.xPelsPerMeter);
    FUZZ_CHECK(image.YPelsPerMeter() == reference.yPelsPerMeter);
    FUZZ_CHECK(result.missingRows == reference.missingRows);
    const bool indexed = reference.depth <= 8;
    FUZZ_CHECK(image.HasPalette() == indexed);
    if (indexed) {
        FUZZ_CHECK(image.PaletteSize() == (1 << reference.depth));
        for (std::int32_t i = 0; i < image.PaletteSize(); ++i)
            FUZZ_CHECK(image.PaletteEntry(i) == reference.palette[static_cast<std::size_t>(i)]);
    }
    for (std::int32_t x = 0; x < image.Width(); ++x) {
        const BgraPixel* const column = image.Column(x);
        for (std::int32_t y = 0; y < image.Height(); ++y)
            FUZZ_CHECK(column[y] == reference.At(x, y));
    }
}

bool SamePixels(const BmpImage& a, const BmpImage& b) {
    // The grid is one block, column after column, of four bytes a pixel.
    const std::size_t pixels = std::size_t(a.Width()) * std::size_t(a.Height());
    return std::memcmp(a.Column(0), b.Column(0), pixels * sizeof(BgraPixel)) == 0;
}

BgraPixel AfterRoundTrip(const BmpImage& image, BgraPixel pixel) {
    switch (image.BitDepth()) {
        case 32:
            return pixel;
        case 24:
            return BgraPixel{pixel.blue, pixel.green, pixel.red, 0};
        case 16: {
            // 5-6-5 on the way out; on the way in green's sixth bit is dropped
            // again, so every channel ends as a multiple of 8.
            auto down = [](std::uint8_t v) { return static_cast<std::uint8_t>(v / 8 * 8); };
            return BgraPixel{down(pixel.blue), down(pixel.green), down(pixel.red), 0};
        }
        default:
            return image.PaletteEntry(image.NearestPaletteIndex(pixel));
    }
}

void CheckReloaded(const BmpImage& image, const LoadResult& loaded, const BmpImage& again) {
    FUZZ_CHECK(loaded.ok());
    FUZZ_CHECK(loaded.missingRows == 0);
    FUZZ_CHECK(again.Width() == image.Width() && again.Height() == image.Height());
    FUZZ_CHECK(again.BitDepth() == image.BitDepth());
    const auto resolution = [](std::int32_t v) { return v == 0 ? DefaultPelsPerMeter : v; };
    FUZZ_CHECK(again.XPelsPerMeter() == resolution(image.XPelsPerMeter()));
    FUZZ_CHECK(again.YPelsPerMeter() == resolution(image.YPelsPerMeter()));
    FUZZ_CHECK(again.HasPalette() == image.HasPalette());
    if (image.HasPalette()) {
        for (std::int32_t i = 0; i < image.PaletteSize(); ++i)
            FUZZ_CHECK(again.PaletteEntry(i) == image.PaletteEntry(i));
    }
    // Expected values per distinct colour: the nearest-colour search is the
    // plain one of the image, independent of the save's memoised matcher. They
    // are kept in a direct-mapped memo, which a slot's key confirms.
    struct Expectation {
        std::uint32_t key = 0;
        BgraPixel wanted{};
        bool paletteColour = false;
        bool filled = false;
    };
    std::vector<Expectation> memo(4096);
    std::vector<std::uint32_t> paletteColours;
    for (std::int32_t i = 0; image.HasPalette() && i < image.PaletteSize(); ++i)
        paletteColours.push_back(Key(image.PaletteEntry(i)) & 0xFFFFFFu);
    std::sort(paletteColours.begin(), paletteColours.end());
    for (std::int32_t x = 0; x < image.Width(); ++x) {
        const BgraPixel* const originals = image.Column(x);
        const BgraPixel* const backs = again.Column(x);
        for (std::int32_t y = 0; y < image.Height(); ++y) {
            const BgraPixel original = originals[y];
            const std::uint32_t key = Key(original);
            Expectation& slot = memo[(key * 2654435761u) >> 20];
            if (!slot.filled || slot.key != key) {
                slot.key = key;
                slot.wanted = AfterRoundTrip(image, original);
                slot.paletteColour = std::binary_search(paletteColours.begin(),
                                                        paletteColours.end(), key & 0xFFFFFFu);
                slot.filled = true;
            }
            FUZZ_CHECK(backs[y] == slot.wanted);
            // A palette colour comes back as itself (its first occurrence in the
            // palette may carry another alpha).
            if (slot.paletteColour) FUZZ_CHECK(SameColour(backs[y], original));
        }
    }
}

}  // namespace vizir::fuzz

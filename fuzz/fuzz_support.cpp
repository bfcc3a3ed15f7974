#include "fuzz/fuzz_support.h"

#include <unordered_map>
#include <unordered_set>

namespace vizir::fuzz {

std::vector<BgraPixel> StandardPaletteOf(std::int32_t depth) {
    BmpImage image;
    image.ChangeBitDepth(depth);
    return std::vector<BgraPixel>(image.Palette(), image.Palette() + image.PaletteSize());
}

ReferenceImage ReferenceLoad(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels) {
    ReferenceImage ref;
    ByteStream in(data, size);
    std::uint16_t bfType = 0x4D42;
    bool complete = in.Field(bfType);
    if (bfType != 0x4D42) {
        ref.error = LoadError::NotBmp;
        return ref;
    }
    std::uint32_t bfSize = 0, bfOffBits = 0;
    std::uint16_t reserved = 0;
    complete = in.Field(bfSize) && complete;
    complete = in.Field(reserved) && complete;
    complete = in.Field(reserved) && complete;
    complete = in.Field(bfOffBits) && complete;
    std::uint32_t biSize = 0, biCompression = 0, biSizeImage = 0, biClrUsed = 0, biClrImportant = 0;
    std::int32_t biWidth = 0, biHeight = 0, biX = 0, biY = 0;
    std::uint16_t biPlanes = 0, biBitCount = 0;
    complete = in.Field(biSize) && complete;
    complete = in.Field(biWidth) && complete;
    complete = in.Field(biHeight) && complete;
    complete = in.Field(biPlanes) && complete;
    complete = in.Field(biBitCount) && complete;
    complete = in.Field(biCompression) && complete;
    complete = in.Field(biSizeImage) && complete;
    complete = in.Field(biX) && complete;
    complete = in.Field(biY) && complete;
    complete = in.Field(biClrUsed) && complete;
    complete = in.Field(biClrImportant) && complete;
    if (!complete) {
        ref.error = LoadError::TruncatedHeader;
        return ref;
    }
    ref.resolutionRead = true;
    ref.xPelsPerMeter = biX;
    ref.yPelsPerMeter = biY;
    if (biCompression == 1 || biCompression == 2 || biCompression > 3 ||
        (biCompression == 3 && biBitCount != 16)) {
        ref.error = LoadError::UnsupportedCompression;
        return ref;
    }
    const std::int32_t depth = biBitCount;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        ref.error = LoadError::UnsupportedBitDepth;
        return ref;
    }
    if (biWidth <= 0) {
        ref.error = LoadError::InvalidWidth;
        return ref;
    }
    if (biHeight < 0) {
        ref.error = LoadError::TopDown;
        return ref;
    }
    if (biHeight == 0) {
        ref.error = LoadError::InvalidHeight;
        return ref;
    }
    if (static_cast<std::uint64_t>(biWidth) * static_cast<std::uint64_t>(biHeight) > maxPixels) {
        ref.error = LoadError::TooManyPixels;
        return ref;
    }
    if (static_cast<std::int64_t>(biWidth) * depth > 0x7FFFFFFF) {
        ref.error = LoadError::RowTooLong;
        return ref;
    }
    ref.depth = depth;
    ref.width = biWidth;
    ref.height = biHeight;
    ref.pixels.assign(static_cast<std::size_t>(biWidth) * static_cast<std::size_t>(biHeight),
                      kWhite);
    auto pixel = [&](std::int32_t x, std::int32_t y) -> BgraPixel& {
        return ref.pixels[static_cast<std::size_t>(x) * static_cast<std::size_t>(biHeight) +
                          static_cast<std::size_t>(y)];
    };

    if (depth <= 8) {
        ref.palette = StandardPaletteOf(depth);
        const std::int32_t entries = 1 << depth;
        std::int32_t count = static_cast<std::int32_t>(bfOffBits - 54u) / 4;
        if (count > entries) count = entries;
        for (std::int32_t j = 0; j < count; ++j) {
            std::uint8_t e[4];
            if (in.ReadField(e, 4))
                ref.palette[static_cast<std::size_t>(j)] = {e[0], e[1], e[2], e[3]};
        }
        for (std::int32_t j = count < 0 ? 0 : count; j < entries; ++j)
            ref.palette[static_cast<std::size_t>(j)] = kWhite;
    }
    std::uint32_t gapBits = bfOffBits - 54u;
    if (depth < 16) gapBits -= 4u << depth;
    if (depth == 16 && biCompression == 3) gapBits -= 12u;
    std::int64_t gap = static_cast<std::int32_t>(gapBits);
    if (gap < 0) gap = 0;

    if (depth == 16) {
        std::uint16_t masks[3] = {0x7C00, 0x03E0, 0x001F};
        if (biCompression != 0) {
            std::uint16_t unused = 0;
            for (auto& mask : masks) {
                in.Field(mask);
                in.Field(unused);
            }
        }
        in.Skip(gap);
        int shifts[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c)
            while ((masks[c] >> shifts[c]) > 31) ++shifts[c];
        std::uint16_t word = 0;
        const std::int32_t fill = (4 - (2 * biWidth) % 4) % 4;
        for (std::int32_t row = biHeight - 1; row >= 0; --row) {
            bool whole = true;
            for (std::int32_t x = 0; x < biWidth; ++x) {
                if (!in.Field(word)) whole = false;
                BgraPixel& p = pixel(x, row);
                p.red = static_cast<std::uint8_t>(8 * ((word & masks[0]) >> shifts[0]));
                p.green = static_cast<std::uint8_t>(8 * ((word & masks[1]) >> shifts[1]));
                p.blue = static_cast<std::uint8_t>(8 * ((word & masks[2]) >> shifts[2]));
                p.alpha = 0;
            }
            for (std::int32_t k = 0; k < fill; ++k) {
                std::uint8_t unused;
                in.ReadField(&unused, 1);
            }
            if (!whole) ++ref.missingRows;
        }
        return ref;
    }

    in.Skip(gap);
    const std::int64_t bits = static_cast<std::int64_t>(biWidth) * depth;
    const std::size_t rowBytes = static_cast<std::size_t>(((bits + 31) / 32) * 4);
    std::vector<std::uint8_t> row(rowBytes);
    std::int32_t y = biHeight - 1;
    for (; y >= 0; --y) {
        if (in.Read(row.data(), rowBytes) < rowBytes) break;
        for (std::int32_t x = 0; x < biWidth; ++x) {
            BgraPixel& p = pixel(x, y);
            const auto ux = static_cast<std::size_t>(x);
            switch (depth) {
                case 32:
                    p = {row[4 * ux], row[4 * ux + 1], row[4 * ux + 2], row[4 * ux + 3]};
                    break;
                case 24:
                    p.blue = row[3 * ux];
                    p.green = row[3 * ux + 1];
                    p.red = row[3 * ux + 2];
                    break;
                case 8:
                    p = ref.palette[row[ux]];
                    break;
                case 4:
                    p = ref.palette[(row[ux / 2] >> (ux % 2 ? 0 : 4)) & 0x0F];
                    break;
                default:
                    p = ref.palette[(row[ux / 8] >> (7 - ux % 8)) & 1];
                    break;
            }
        }
    }
    ref.missingRows = y + 1;
    return ref;
}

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
                FUZZ_CHECK(SamePixel(image.ReadPixel(x, y), before.ReadPixel(x, y)));
        return;
    }
    if (!result.ok()) {
        // Reset to one white pixel at 1 bit with the standard palette; the
        // resolution is the file's once its headers were read, else untouched.
        FUZZ_CHECK(image.Width() == 1 && image.Height() == 1 && image.BitDepth() == 1);
        FUZZ_CHECK(image.HasPalette() && image.PaletteSize() == 2);
        const auto standard = StandardPaletteOf(1);
        FUZZ_CHECK(SamePixel(image.PaletteEntry(0), standard[0]));
        FUZZ_CHECK(SamePixel(image.PaletteEntry(1), standard[1]));
        FUZZ_CHECK(SamePixel(image.ReadPixel(0, 0), kWhite));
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
            FUZZ_CHECK(
                SamePixel(image.PaletteEntry(i), reference.palette[static_cast<std::size_t>(i)]));
    }
    for (std::int32_t x = 0; x < image.Width(); ++x)
        for (std::int32_t y = 0; y < image.Height(); ++y)
            FUZZ_CHECK(SamePixel(image.ReadPixel(x, y), reference.At(x, y)));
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

void CheckRoundTrip(BmpImage& image, const std::string& path) {
    const SaveResult saved = image.Save(path.c_str());
    FUZZ_CHECK(saved.ok());
    BmpImage again;
    LoadOptions options;
    options.maxPixels = kFuzzMaxPixels;
    const LoadResult loaded = again.Load(path.c_str(), options);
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
            FUZZ_CHECK(SamePixel(again.PaletteEntry(i), image.PaletteEntry(i)));
    }
    // Expected values per distinct colour: the nearest-colour search is the
    // plain one of the image, independent of the save's memoised matcher.
    std::unordered_map<std::uint32_t, BgraPixel> expected;
    std::unordered_set<std::uint32_t> paletteColours;
    for (std::int32_t i = 0; image.HasPalette() && i < image.PaletteSize(); ++i)
        paletteColours.insert(Key(image.PaletteEntry(i)) & 0xFFFFFFu);
    for (std::int32_t x = 0; x < image.Width(); ++x) {
        for (std::int32_t y = 0; y < image.Height(); ++y) {
            const BgraPixel original = image.ReadPixel(x, y);
            const BgraPixel back = again.ReadPixel(x, y);
            const std::uint32_t key = Key(original);
            auto found = expected.find(key);
            if (found == expected.end())
                found = expected.emplace(key, AfterRoundTrip(image, original)).first;
            FUZZ_CHECK(SamePixel(back, found->second));
            // A palette colour comes back as itself (its first occurrence in the
            // palette may carry another alpha).
            if (paletteColours.count(key & 0xFFFFFFu)) FUZZ_CHECK(SameRgb(back, original));
        }
    }
}

}  // namespace vizir::fuzz

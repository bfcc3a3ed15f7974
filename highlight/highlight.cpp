#include "highlight/highlight.h"

#include <algorithm>
#include <new>

namespace vizir {

float BrightnessFactor(std::int32_t percent) {
    // Each step is rounded to single precision on its own; the build keeps
    // the compiler from fusing the multiplication and the addition.
    const float hundredth = 0.01f;
    if (percent == 100) return 1.0f;
    const float p = static_cast<float>(percent);
    if (percent > 100) {
        const float above = p - 100.0f;
        const float scaled = above * hundredth;
        return scaled + 1.0f;
    }
    return p * hundredth;
}

std::uint8_t ScaleChannel(std::uint8_t channel, float factor) {
    const float v = static_cast<float>(channel) * factor;
    if (v < 0) return 0;
    if (v > 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

PixelRegion ClipRectangle(const Rectangle& rectangle, std::int32_t width, std::int32_t height) {
    PixelRegion region;
    if (rectangle.xSpan < 0 || rectangle.ySpan < 0) return region;
    const std::int64_t left = std::max<std::int64_t>(rectangle.x, 0);
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t{rectangle.x} + rectangle.xSpan, width - 1);
    const std::int64_t top = std::max<std::int64_t>(rectangle.y, 0);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{rectangle.y} + rectangle.ySpan, height - 1);
    if (left > right || top > bottom) return region;
    region.left = static_cast<std::int32_t>(left);
    region.right = static_cast<std::int32_t>(right);
    region.top = static_cast<std::int32_t>(top);
    region.bottom = static_cast<std::int32_t>(bottom);
    return region;
}

void BrightnessTable(std::int32_t percent, std::uint8_t table[256]) {
    const float factor = BrightnessFactor(percent);
    for (int c = 0; c < 256; ++c) table[c] = ScaleChannel(static_cast<std::uint8_t>(c), factor);
}

bool StreamHighlight(const char* inputPath, const char* outputPath,
                     const std::function<Rectangle(std::int32_t, std::int32_t)>& rectangleFor,
                     std::int32_t percent, const LoadOptions& options, LoadResult& load) {
    // The pass keeps its tables and tiles in standard containers; when memory for them runs
    // out it declines (a half-written result is discarded with its temporary file) and the
    // plain path, whose allocations report failure instead of throwing, takes over.
    try {
        StreamedRecolour stream;
        if (!outputPath || !stream.Open(inputPath, options)) return false;
        const Rectangle rectangle = rectangleFor(stream.Width(), stream.Height());
        std::uint8_t table[256];
        BrightnessTable(percent, table);
        return stream.Write(outputPath, ClipRectangle(rectangle, stream.Width(), stream.Height()),
                            table, load);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void ScaleRectangle(BmpImage& image, const Rectangle& rectangle, std::int32_t percent) {
    if (rectangle.xSpan < 0 || rectangle.ySpan < 0) return;
    const std::int64_t left = std::max<std::int64_t>(rectangle.x, 0);
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t{rectangle.x} + rectangle.xSpan, image.Width() - 1);
    const std::int64_t top = std::max<std::int64_t>(rectangle.y, 0);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{rectangle.y} + rectangle.ySpan, image.Height() - 1);
    if (left > right || top > bottom) return;

    const float factor = BrightnessFactor(percent);
    std::uint8_t table[256];
    for (int c = 0; c < 256; ++c) table[c] = ScaleChannel(static_cast<std::uint8_t>(c), factor);

    for (std::int64_t x = left; x <= right; ++x) {
        BgraPixel* column = image.Column(static_cast<std::int32_t>(x));
        for (std::int64_t y = top; y <= bottom; ++y) {
            BgraPixel& p = column[y];
            p.red = table[p.red];
            p.green = table[p.green];
            p.blue = table[p.blue];
        }
    }
}

HighlightResult HighlightFile(const char* inputPath, const char* outputPath,
                              const Rectangle& rectangle, std::int32_t percent,
                              const LoadOptions& options) {
    HighlightResult result;
    if (StreamHighlight(
            inputPath, outputPath, [&](std::int32_t, std::int32_t) { return rectangle; }, percent,
            options, result.load)) {
        result.saveAttempted = true;
        return result;
    }
    BmpImage image;
    result.load = image.Load(inputPath, options);
    if (!result.load.ok()) return result;
    ScaleRectangle(image, rectangle, percent);
    if (!outputPath) return result;
    result.saveAttempted = true;
    result.save = image.Save(outputPath);
    return result;
}

}  // namespace vizir

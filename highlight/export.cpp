// The module's one export: highlight a rectangle of a BMP file.
//
//   999  the source was read; its rectangle was scaled and a save attempted
//        (whatever the save reported)
//   1    the source could not be read or was refused; nothing was written
#include <cstdint>

#include "highlight/highlight.h"
#include "highlight/path_conversion.h"
#include "highlight/vizir_export.h"

#if defined(_WIN32)
#define VIZIR_EXPORT __declspec(dllexport)
#else
#define VIZIR_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VIZIR_EXPORT std::int32_t VIZIR_CDECL
VUZIdodArevi(const vizir_path_char* inputPath, const vizir_path_char* outputPath, std::int32_t x,
             std::int32_t y, std::int32_t xSpan, std::int32_t ySpan, std::int32_t percent) {
    vizir::BmpImage image;
    const auto input = vizir::NarrowPath(inputPath);
    if (!image.LoadFile(input.get())) return 1;
    vizir::ScaleRectangle(image, vizir::Rectangle{x, y, xSpan, ySpan}, percent);
    // The output path is converted only now, after the pixels were changed.
    const auto output = vizir::NarrowPath(outputPath);
    if (output) image.SaveFile(output.get());
    return 999;
}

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
    // Converting the output path before the load changes nothing a caller can see, and lets
    // the rows stream from the source to the result in one pass where that gives the same
    // bytes.
    // No exception may cross into a C caller: should memory for a path or a message run out,
    // the call reports the source as not read.
    try {
        const auto input = vizir::NarrowPath(inputPath);
        const auto output = vizir::NarrowPath(outputPath);
        const vizir::HighlightResult result = vizir::HighlightFile(
            input.get(), output.get(), vizir::Rectangle{x, y, xSpan, ySpan}, percent);
        return result.load.ok() ? 999 : 1;
    } catch (...) {
        return 1;
    }
}

/* The C interface of the ViziridODIZuvorezuz module: one function.
 *
 * VUZIdodArevi reads the BMP file at inputPath, multiplies red, green and
 * blue of every pixel in columns x..x+xSpan and rows y..y+ySpan (both ends
 * included, row 0 at the top) by percent/100 in single precision, clamped
 * to 0..255, and writes the whole image to outputPath at the bit depth it
 * was read with.
 *
 * Returns 999 when the source was read (a save was attempted; a null
 * outputPath writes nothing), 1 when it could not be read or was refused
 * (nothing is written). Paths are null-terminated UTF-16 strings: wchar_t on
 * Windows (converted to the ANSI code page), char16_t elsewhere (converted to
 * UTF-8). Calls on different threads that name different files are
 * independent. */
#ifndef VIZIR_EXPORT_H
#define VIZIR_EXPORT_H

#include <stdint.h>

#if defined(_WIN32)
#include <wchar.h>
typedef wchar_t vizir_path_char;
#define VIZIR_CDECL __cdecl
#else
#ifdef __cplusplus
typedef char16_t vizir_path_char;
#else
#include <uchar.h>
typedef char16_t vizir_path_char;
#endif
#define VIZIR_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

int32_t VIZIR_CDECL VUZIdodArevi(const vizir_path_char* inputPath,
                                 const vizir_path_char* outputPath, int32_t x, int32_t y,
                                 int32_t xSpan, int32_t ySpan, int32_t percent);

#ifdef __cplusplus
}
#endif

#endif

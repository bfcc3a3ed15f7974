/*
 * Compares a file's first bytes with fixed signatures in turn and returns a string literal naming
 * the first match.
 */
#include "bmpfile/file_signature.h"

#include <cstdint>
#include <cstring>

namespace vizir {
namespace {

bool StartsWith(std::span<const std::byte> bytes, const char* signature, std::size_t length,
                std::size_t at = 0) {
    // The size test comes first so that memcmp never reads past a short span: "WEBP" at 8 needs 12
    // bytes.
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, signature, length) == 0;
}

}  // namespace

const char* ForeignFormatOf(std::span<const std::byte> first) {
    if (StartsWith(first, "\x89PNG\r\n\x1a\n", 8)) return "PNG";
    if (StartsWith(first, "\xff\xd8\xff", 3)) return "JPEG";
    if (StartsWith(first, "GIF87a", 6) || StartsWith(first, "GIF89a", 6)) return "GIF";
    // The length is passed explicitly because a signature may hold a zero byte: strlen would give
    // 2 for "MM\0*".
    if (StartsWith(first, "II*\0", 4) || StartsWith(first, "MM\0*", 4)) return "TIFF";
    // Bytes 4 to 7 hold the RIFF size, which varies by file, so they are not compared.
    if (StartsWith(first, "RIFF", 4) && StartsWith(first, "WEBP", 4, 8)) return "WebP";
    // Icons and cursors: a reserved 0, the type (1 or 2) and a count of at least one image.
    if (first.size() >= 6 && StartsWith(first, "\0\0", 2) && first[3] == std::byte{0} &&
        (first[4] != std::byte{0} || first[5] != std::byte{0})) {
        if (first[2] == std::byte{1}) return "ICO";
        if (first[2] == std::byte{2}) return "CUR";
    }
    return nullptr;
}

}  // namespace vizir

/*
 * Each reader opens the file anew and fills a default-constructed header from its start, so fields
 * not read keep their defaults; the handle closes the file on return.
 */
#include "utilities/header_inspection.h"

#include <cstdio>

#include "bmpfile/byte_source.h"
#include "bmpfile/header_rules.h"

namespace vizir {
namespace {

FileHandle OpenForReading(const char* path) {
    // A null path must not reach fopen.
    if (path == nullptr || path[0] == '\0') return nullptr;
    return FileHandle(std::fopen(path, "rb"));
}

}  // namespace

BmpFileHeader ReadFileHeaderOf(const char* path) {
    BmpFileHeader header;
    const FileHandle file = OpenForReading(path);
    if (!file) {
        header.bfType = 0;
        return header;
    }
    ByteSource source(file.get());
    ReadFileHeaderFields(source, header);
    return header;
}

BmpInfoHeader ReadInfoHeaderOf(const char* path) {
    BmpInfoHeader header;
    const FileHandle file = OpenForReading(path);
    if (!file) return header;
    ByteSource source(file.get());
    // The info header comes second, so these 14 bytes are read first just to move the source past
    // them.
    BmpFileHeader skipped;
    ReadFileHeaderFields(source, skipped);
    ReadInfoHeaderFields(source, header);
    return header;
}

std::int32_t FileBitDepth(const char* path) {
    return static_cast<std::int32_t>(ReadInfoHeaderOf(path).biBitCount);
}

}  // namespace vizir

/*
 * Turns a 16-bit path into a newly allocated narrow string that the caller owns, with one of two
 * bodies chosen at compile time. The Windows body calls the system converter twice, first for the
 * size and then for the bytes, and returns an empty string when a check fails. The other measures
 * the path, then encodes it by hand into a buffer sized for the worst case.
 */
#include "highlight/path_conversion.h"

#include <climits>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vizir {

#if defined(_WIN32)

namespace {

std::unique_ptr<char[]> EmptyPath() {
    std::unique_ptr<char[]> empty(new char[1]);
    empty[0] = '\0';
    return empty;
}

}  // namespace

std::unique_ptr<char[]> NarrowPath(const WidePathChar* widePath) {
    if (!widePath) return nullptr;
    const std::size_t length = wcslen(widePath);
    // The conversion counts in int, the terminator included.
    if (length >= static_cast<std::size_t>(INT_MAX)) return EmptyPath();
    // Counting the terminator makes the converter write it too, so size below already includes it.
    const int units = static_cast<int>(length) + 1;
    const int size = WideCharToMultiByte(CP_ACP, 0, widePath, units, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return EmptyPath();
    std::unique_ptr<char[]> narrow(new char[static_cast<std::size_t>(size)]);
    const int written =
        WideCharToMultiByte(CP_ACP, 0, widePath, units, narrow.get(), size, nullptr, nullptr);
    if (written != size || narrow[static_cast<std::size_t>(size) - 1] != '\0') return EmptyPath();
    return narrow;
}

#else

std::unique_ptr<char[]> NarrowPath(const WidePathChar* widePath) {
    if (!widePath) return nullptr;
    std::size_t length = 0;
    while (widePath[length] != 0) ++length;
    // A 16-bit unit needs at most three bytes of UTF-8 (a surrogate pair,
    // two units, needs four).
    std::unique_ptr<char[]> narrow(new char[3 * length + 1]);
    std::size_t out = 0;
    // Appends one code point in the shortest UTF-8 form: 0x20AC takes the three-byte branch and
    // gives E2 82 AC.
    auto put = [&](std::uint32_t c) {
        if (c < 0x80) {
            narrow[out++] = static_cast<char>(c);
        } else if (c < 0x800) {
            narrow[out++] = static_cast<char>(0xC0 | (c >> 6));
            narrow[out++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            narrow[out++] = static_cast<char>(0xE0 | (c >> 12));
            narrow[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            narrow[out++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            narrow[out++] = static_cast<char>(0xF0 | (c >> 18));
            narrow[out++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            narrow[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            narrow[out++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t unit = widePath[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && widePath[i + 1] >= 0xDC00 &&
            widePath[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            put(0x10000 + ((unit - 0xD800) << 10) + (widePath[i + 1] - 0xDC00u));
            // The low half is already used; without this step it would be read again as unpaired.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // The replacement takes three bytes, so it stays within the three reserved per unit.
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    narrow[out] = '\0';
    return narrow;
}

#endif

}  // namespace vizir

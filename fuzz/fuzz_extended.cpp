// Extended read rules on arbitrary bytes. Two halves, chosen by the first byte (1: the second):
//  - the bytes as a whole file: the load must not fault, must agree with a stream load of the
//    same bytes, must give what strict rules give wherever those read the file to the same
//    pixels, and an accepted image must save and load again;
//  - the bytes as a run-length stream behind a small header made from the first bytes: the
//    load must give the pixels and missing rows of the plain decoder below.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "bmpfile/extended_reader.h"
#include "bmpfile/header_rules.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vizir;
using namespace vizir::fuzz;

LoadOptions Options(ReadRules rules) {
    LoadOptions options;
    options.rules = rules;
    options.maxPixels = kFuzzMaxPixels;
    return options;
}

bool Same(const BmpImage& a, const BmpImage& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitDepth() != b.BitDepth()) {
        return false;
    }
    for (std::int32_t i = 0; a.HasPalette() && i < a.PaletteSize(); ++i)
        if (!(a.PaletteEntry(i) == b.PaletteEntry(i))) return false;
    return SamePixels(a, b);
}

void WholeFile(const std::uint8_t* data, std::size_t size) {
    const auto bytes = std::as_bytes(std::span<const std::uint8_t>(data, size));
    BmpImage image;
    const LoadResult result = LoadBmp(bytes, image, Options(ReadRules::Extended));
    if (size > 0) {
        FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        FUZZ_CHECK(stream != nullptr);
        BmpImage streamed;
        const LoadResult other = streamed.Load(stream, Options(ReadRules::Extended));
        std::fclose(stream);
        FUZZ_CHECK(other.error == result.error);
        FUZZ_CHECK(other.missingRows == result.missingRows);
        if (result.ok()) FUZZ_CHECK(Same(image, streamed));
    }
    ByteSource source(bytes);
    const BmpHeaders headers = ReadBmpHeaders(source);
    if (StrictReadsSame(headers, Options(ReadRules::Strict))) {
        BmpImage strict;
        const LoadResult s = LoadBmp(bytes, strict, Options(ReadRules::Strict));
        FUZZ_CHECK(s.error == result.error);
        FUZZ_CHECK(s.missingRows == result.missingRows);
        FUZZ_CHECK(Same(image, strict));
    }
    if (!result.ok()) return;
    FUZZ_CHECK(result.missingRows >= 0 && result.missingRows <= image.Height());
    std::vector<std::byte> saved;
    if (!SaveBmp(image, saved).ok()) return;
    BmpImage back;
    FUZZ_CHECK(LoadBmp(saved, back, Options(ReadRules::Extended)).ok());
    FUZZ_CHECK(back.Width() == image.Width() && back.Height() == image.Height());
}

// The plain decoder: indices into a grid of stream rows (bottom row first), -1 where the
// stream sets nothing; the rows it did not reach when it ends without its marker.
struct Plain {
    std::vector<int> index;
    int missing = 0;
};

Plain DecodePlain(const std::uint8_t* s, std::size_t n, int width, int height, bool four) {
    Plain out;
    out.index.assign(static_cast<std::size_t>(width) * height, -1);
    std::size_t at = 0;
    long x = 0;
    long y = 0;
    auto next = [&](int& value) {
        if (at >= n) return false;
        value = s[at++];
        return true;
    };
    auto set = [&](int value) {
        if (x < width && y < height) out.index[static_cast<std::size_t>(y * width + x)] = value;
        ++x;
    };
    bool finished = false;
    while (y < height) {
        int count = 0;
        int value = 0;
        if (!next(count) || !next(value)) break;
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                if (x >= width) {
                    x += count - i;
                    break;
                }
                set(four ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
            }
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            finished = true;
            break;
        } else if (value == 2) {
            int dx = 0;
            int dy = 0;
            if (!next(dx) || !next(dy)) break;
            x += dx;
            y += dy;
        } else {
            bool cut = false;
            for (int i = 0; i < value; ++i) {
                int b = 0;
                if (four && i % 2 == 1) {
                    set(s[at - 1] & 15);
                    continue;
                }
                if (!next(b)) {
                    cut = true;
                    break;
                }
                set(four ? b >> 4 : b);
            }
            if (cut) break;
            const int stored = four ? (value + 1) / 2 : value;
            int pad = 0;
            if (stored % 2 == 1 && !next(pad)) break;
        }
    }
    if (!finished && y < height) out.missing = static_cast<int>(height - y - (x > 0 ? 1 : 0));
    return out;
}

void RunLength(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return;
    const bool four = (data[0] & 2) != 0;
    const int width = 1 + data[1] % 40;
    const int height = 1 + data[2] % 20;
    const std::uint8_t* stream = data + 3;
    const std::size_t length = size - 3;
    std::vector<std::uint8_t> file = {'B', 'M'};
    const int entries = four ? 16 : 256;
    const std::uint32_t offBits = 54 + 4 * entries;
    auto put32 = [&file](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&file](std::uint32_t v) {
        for (int i = 0; i < 2; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(offBits + static_cast<std::uint32_t>(length));
    put32(0);
    put32(offBits);
    put32(40);
    put32(static_cast<std::uint32_t>(width));
    put32(static_cast<std::uint32_t>(height));
    put16(1);
    put16(four ? 4 : 8);
    put32(four ? 2 : 1);
    put32(static_cast<std::uint32_t>(length));
    put32(0);
    put32(0);
    put32(0);
    put32(0);
    for (int i = 0; i < entries; ++i) put32(static_cast<std::uint32_t>(i * 0x010305) & 0xFFFFFFu);
    file.insert(file.end(), stream, stream + length);

    BmpImage image;
    const LoadResult result = LoadBmp(std::as_bytes(std::span<const std::uint8_t>(file)), image,
                                      Options(ReadRules::Extended));
    FUZZ_CHECK(result.ok());
    const Plain plain = DecodePlain(stream, length, width, height, four);
    FUZZ_CHECK(result.missingRows == plain.missing);
    for (int t = 0; t < height; ++t) {
        const int y = height - 1 - t;
        const bool missing = t >= height - plain.missing;
        for (int x = 0; x < width; ++x) {
            const int index = plain.index[static_cast<std::size_t>(t) * width + x];
            BgraPixel want = White;
            if (!missing) {
                const auto v =
                    static_cast<std::uint32_t>((index < 0 ? 0 : index) * 0x010305) & 0xFFFFFFu;
                want = BgraPixel{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16), 0};
            }
            FUZZ_CHECK(image.ReadPixel(x, y) == want);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 65536) return 0;
    // No BMP file or info header starts with the byte 1, so the seed files stay whole.
    if (data[0] == 1) {
        RunLength(data + 1, size - 1);
    } else {
        WholeFile(data, size);
    }
    return 0;
}

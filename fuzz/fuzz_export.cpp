// The highlight export on arbitrary input, through files (the export takes
// paths); the header inspection functions are checked on the same file. The first 21 bytes choose
// the call: x, y, xSpan, ySpan and percent as little-endian 32-bit integers and a flag byte (bit 0:
// write over the input, bit 1: no output path); the rest is the file. The result must be 1 exactly
// when the file is refused, with nothing written; otherwise 999, and the written file must hold the
// loaded image with exactly the pixels of the rectangle scaled, as the save and a reload render
// them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/header_fields_check.h"
#include "highlight/vizir_export.h"
#include "utilities/header_inspection.h"

namespace {

using namespace vizir;
using namespace vizir::fuzz;

std::u16string Wide(const std::string& path) {
    return std::u16string(path.begin(), path.end());
}

// This process's two files, removed when it exits.
struct ExportFiles {
    std::string input = ScratchPath("export-in");
    std::string output = ScratchPath("export-out");
    ExportFiles() = default;
    ExportFiles(const ExportFiles&) = delete;
    ExportFiles& operator=(const ExportFiles&) = delete;
    ~ExportFiles() {
        std::error_code ignored;
        std::filesystem::remove(input, ignored);
        std::filesystem::remove(output, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ExportFiles files;
    const std::string& input = files.input;
    const std::string& output = files.output;
    std::uint8_t head[21] = {};
    std::memcpy(head, data, std::min<std::size_t>(size, sizeof head));
    const auto x = static_cast<std::int32_t>(U32(head));
    const auto y = static_cast<std::int32_t>(U32(head + 4));
    const auto xSpan = static_cast<std::int32_t>(U32(head + 8));
    const auto ySpan = static_cast<std::int32_t>(U32(head + 12));
    const auto percent = static_cast<std::int32_t>(U32(head + 16));
    const bool inPlace = head[20] & 1;
    const bool noOutput = head[20] & 2;
    const std::uint8_t* file = data + std::min<std::size_t>(size, sizeof head);
    const std::size_t fileSize = size - static_cast<std::size_t>(file - data);
    // Large claimed sizes are left to the tests: a run must stay fast.
    if (ClaimedPixels(file, fileSize) > kFuzzMaxPixels) return 0;

    WriteWholeFile(input, file, fileSize);
    std::filesystem::remove(output);
    CheckHeaderFields(ReadFileHeaderOf(input.c_str()), ReadInfoHeaderOf(input.c_str()), file,
                      fileSize);
    if (fileSize >= 30) FUZZ_CHECK(FileBitDepth(input.c_str()) == U16(file + 28));
    // The plain path on the same bytes, from memory: one file read fewer per input.
    BmpImage expected;
    const LoadResult loaded =
        LoadBmp(std::as_bytes(std::span<const std::uint8_t>(file, fileSize)), expected);

    const std::string& target = inPlace ? input : output;
    const std::u16string wideInput = Wide(input);
    const std::u16string wideTarget = Wide(target);
    const std::int32_t result = VUZIdodArevi(
        wideInput.c_str(), noOutput ? nullptr : wideTarget.c_str(), x, y, xSpan, ySpan, percent);
    if (!loaded.ok()) {
        FUZZ_CHECK(result == 1);
        FUZZ_CHECK(!std::filesystem::exists(output));
        const auto after = ReadWholeFile(input);
        FUZZ_CHECK(after.size() == fileSize &&
                   (fileSize == 0 || std::memcmp(after.data(), file, fileSize) == 0));
        return 0;
    }
    FUZZ_CHECK(result == 999);
    if (noOutput) {
        FUZZ_CHECK(!std::filesystem::exists(output));
        return 0;
    }

    // Scale the reference copy: a pixel is in the rectangle when its column lies
    // in x .. x + xSpan and its row in y .. y + ySpan.
    const float factor = ReferenceFactor(percent);
    for (std::int32_t c = 0; c < expected.Width(); ++c) {
        if (c < x || c > std::int64_t{x} + xSpan) continue;
        for (std::int32_t r = 0; r < expected.Height(); ++r) {
            if (r < y || r > std::int64_t{y} + ySpan) continue;
            BgraPixel& p = expected.PixelRef(c, r);
            const std::uint8_t red = ReferenceScale(p.red, factor);
            const std::uint8_t green = ReferenceScale(p.green, factor);
            const std::uint8_t blue = ReferenceScale(p.blue, factor);
            p.red = red;
            p.green = green;
            p.blue = blue;
        }
    }

    const auto bytes = ReadWholeFile(target);
    const auto writtenBytes = std::as_bytes(std::span<const std::uint8_t>(bytes));
    BmpImage written;
    const LoadResult reread = LoadBmp(writtenBytes, written);
    CheckReloaded(expected, reread, written);
    // The export's file is byte for byte what saving the reference gives.
    std::vector<std::byte> check;
    FUZZ_CHECK(SaveBmp(expected, check).ok());
    FUZZ_CHECK(check.size() == writtenBytes.size() &&
               std::equal(check.begin(), check.end(), writtenBytes.begin()));
    return 0;
}

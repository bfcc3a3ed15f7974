// Writes the starting corpora of the fuzz targets:
//   fuzz_seeds OUTDIR [BMPSUITE]
// OUTDIR/load gets small images saved by the library at every depth, hand-made
// 5-5-5 and masked 16-bit files, the same files cut short, and the files of the
// BMP suite when its folder is given; OUTDIR/highlight and OUTDIR/utilities get
// the same files behind a few parameter blocks of their targets.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

using namespace vizir;
using testing::Bytes;
using testing::Put16;
using testing::Put32;
namespace fs = std::filesystem;

// A 16-bit file written field by field: with masks (compression 3) or without.
Bytes SixteenBit(std::int32_t width, std::int32_t height, bool masks) {
    Bytes b;
    // Rows are padded to a multiple of 4 bytes: 3 pixels take 6 bytes and become 8, 5 pixels take
    // 10 and become 12.
    const std::uint32_t rowBytes = static_cast<std::uint32_t>((2 * width + 3) / 4 * 4);
    // 14 bytes of file header and 40 of info header make 54; three 4-byte masks make it 66. This
    // must agree with the fields written below.
    const std::uint32_t offBits = masks ? 66 : 54;
    Put16(b, 0x4D42);
    Put32(b, offBits + rowBytes * static_cast<std::uint32_t>(height));
    // One 32-bit zero covers both 16-bit reserved fields.
    Put32(b, 0);
    Put32(b, offBits);
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(width));
    // A positive height means the rows are stored bottom-up, so y = 0 below is the bottom row.
    Put32(b, static_cast<std::uint32_t>(height));
    Put16(b, 1);
    Put16(b, 16);
    Put32(b, masks ? 3 : 0);
    Put32(b, rowBytes * static_cast<std::uint32_t>(height));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    if (masks) {
        // Red, green and blue masks, in that order, for 5-6-5 pixels. They follow the 40-byte
        // header directly, which is why the pixel offset grows by 12.
        Put32(b, 0xF800);
        Put32(b, 0x07E0);
        Put32(b, 0x001F);
    }
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x)
            Put16(b, static_cast<std::uint32_t>(x * 0x1234 + y * 0x0F0F));
        // Fills the row up to rowBytes: two zero bytes for width 3, none for width 2.
        for (std::uint32_t k = static_cast<std::uint32_t>(2 * width); k < rowBytes; ++k)
            b.push_back(0);
    }
    return b;
}

Bytes ReadFile(const fs::path& path) {
    return fuzz::ReadWholeFile(path.string());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    fuzz::WriteWholeFile(path.string(), bytes.data(), bytes.size());
}

// Builds a parameter block: the words as 32 bits each, then the tail bytes unchanged. Five words
// and one flag byte make 21 bytes.
Bytes Block(std::initializer_list<std::int32_t> words, std::initializer_list<std::uint8_t> tail) {
    Bytes b;
    for (std::int32_t w : words) Put32(b, static_cast<std::uint32_t>(w));
    b.insert(b.end(), tail);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTDIR [BMPSUITE]\n");
        return 2;
    }
    const fs::path out = argv[1];
    // Existing folders are no error, so a rerun writes over the earlier seeds. This also creates
    // OUTDIR itself, which the scratch file needs.
    for (const char* corpus : {"load", "highlight", "utilities"})
        fs::create_directories(out / corpus);

    std::vector<std::pair<std::string, Bytes>> files;
    // The images are saved to a path and read back, so one scratch file is reused for all of them.
    // It lies outside the corpus folders and is removed after the loop.
    const fs::path scratch = out / "scratch.bmp";
    // Widths chosen here end rows at different places: at depth 1 a width of 9 needs 2 bytes and
    // 17 needs 3, before padding.
    const std::int32_t sizes[][2] = {{1, 1}, {3, 2}, {9, 4}, {17, 3}};
    for (std::int32_t depth : {1, 4, 8, 16, 24, 32}) {
        for (const auto& size : sizes) {
            BmpImage image;
            image.ChangeBitDepth(depth);
            image.Resize(size[0], size[1]);
            // The casts wrap on the wider images: x = 7 gives 280, stored as 24.
            for (std::int32_t x = 0; x < size[0]; ++x)
                for (std::int32_t y = 0; y < size[1]; ++y)
                    image.WritePixel(x, y,
                                     BgraPixel{std::uint8_t(x * 40), std::uint8_t(y * 90),
                                               std::uint8_t((x + y) * 25), std::uint8_t(x)});
            // Set after the pixels and before the save, so the file carries a palette entry whose
            // fourth value is not 0.
            if (depth == 8) image.SetPaletteEntry(5, BgraPixel{1, 2, 3, 7});
            image.SaveFile(scratch.string().c_str());
            Bytes bytes = ReadFile(scratch);
            const std::string name = "d" + std::to_string(depth) + "-" + std::to_string(size[0]) +
                                     "x" + std::to_string(size[1]);
            files.emplace_back(name + ".bmp", bytes);
            // Keeps the first three quarters, rounded down: 58 bytes of a 78-byte file. The
            // headers still describe the whole image.
            files.emplace_back(
                name + "-cut.bmp",
                Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * 3 / 4)));
        }
    }
    fs::remove(scratch);
    files.emplace_back("d16-555.bmp", SixteenBit(3, 2, false));
    files.emplace_back("d16-565.bmp", SixteenBit(5, 2, true));
    // The 60 bytes are the 54 of the headers, the whole red mask and half of the green one, while
    // the header still places the pixels at 66.
    Bytes masksOnly = SixteenBit(2, 2, true);
    masksOnly.resize(60);  // ends inside the masks
    files.emplace_back("d16-cut-masks.bmp", masksOnly);
    if (argc > 2) {
        for (const char* folder : {"b", "g", "q", "x"}) {
            const fs::path dir = fs::path(argv[2]) / folder;
            // A suite folder that is absent is passed over silently, so a partial copy of the
            // suite works.
            if (!fs::is_directory(dir)) continue;
            for (const auto& entry : fs::directory_iterator(dir)) {
                // Files above 1 MiB are left out, as each one is written again behind every
                // parameter block. Subfolders are not entered, and the folder in the name keeps
                // equal names apart.
                if (entry.is_regular_file() && entry.file_size() <= (1u << 20))
                    files.emplace_back(
                        std::string("suite-") + folder + "-" + entry.path().filename().string(),
                        ReadFile(entry.path()));
            }
        }
    }

    // Parameter blocks: x, y, xSpan, ySpan, percent, flags.
    const Bytes highlightHeads[] = {
        Block({0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 150}, {0}),
        Block({1, 1, 1, 1, 50}, {1}),
        Block({-2, -2, 4, 4, 0}, {0}),
        Block({0, 0, 3, 3, 99}, {2}),
    };
    // Operation, mode letter, amount, bounds, destination and key (see fuzz_utilities.cpp).
    auto utility = [](std::uint8_t operation, char letter, std::int32_t amount,
                      std::initializer_list<std::int16_t> bounds, std::int8_t dx, std::int8_t dy,
                      std::uint8_t destinationWidth, std::uint8_t destinationHeight) {
        // Bytes 2 and 3 are filler that puts the amount at offset 4. The block must come to
        // exactly 22 bytes (4 + 4 + 8 + 6), the head that fuzz_utilities.cpp strips, or the file
        // behind it would start at the wrong byte.
        Bytes b = {operation, static_cast<std::uint8_t>(letter), 0, 0};
        Put32(b, static_cast<std::uint32_t>(amount));
        // The cast keeps the bit pattern: -3 is stored as 0xFFFD, and the target reads it back as
        // a signed 16-bit value.
        for (std::int16_t v : bounds) Put16(b, static_cast<std::uint16_t>(v));
        // The last two bytes are the key index, here the first pixel, and one byte the target does
        // not use. A size byte of 8 means 9 pixels, since the target adds 1.
        b.insert(b.end(), {static_cast<std::uint8_t>(dx), static_cast<std::uint8_t>(dy),
                           destinationWidth, destinationHeight, 0, 0});
        return b;
    };
    // Bounds go left, right, bottom, top. The set covers a lower-case letter, an unknown one that
    // must be refused, a negative left, a bottom above top (0 and 3), a negative dx, and copies
    // within one image that overlap.
    const Bytes utilityHeads[] = {
        utility(0, 'P', 150, {0, 0, 0, 0}, 0, 0, 1, 1),
        utility(0, 'w', 7, {0, 0, 0, 0}, 0, 0, 1, 1),
        utility(0, 'X', 7, {0, 0, 0, 0}, 0, 0, 1, 1),
        utility(1, 'P', 0, {-3, 4, 7, 2}, 1, 2, 8, 8),
        utility(2, 'P', 0, {0, 5, 0, 3}, -2, 0, 3, 9),
        utility(3, 'P', 0, {0, 1, 0, 0}, 1, 0, 1, 1),
        utility(4, 'P', 0, {1, 8, 9, 0}, 0, 1, 1, 1),
    };
    // Counts the base files, not all the seeds: each gives 1 file in load, 4 in highlight and 7 in
    // utilities. Without the suite that is 51 counted and 612 written.
    std::size_t written = 0;
    for (const auto& [name, bytes] : files) {
        WriteFile(out / "load" / name, bytes);
        // The block goes in front, where the target looks for it. The index in the name keeps
        // seeds of the same file from overwriting one another.
        for (std::size_t i = 0; i < std::size(highlightHeads); ++i) {
            Bytes seed = highlightHeads[i];
            seed.insert(seed.end(), bytes.begin(), bytes.end());
            WriteFile(out / "highlight" / (std::to_string(i) + "-" + name), seed);
        }
        for (std::size_t i = 0; i < std::size(utilityHeads); ++i) {
            Bytes seed = utilityHeads[i];
            seed.insert(seed.end(), bytes.begin(), bytes.end());
            WriteFile(out / "utilities" / (std::to_string(i) + "-" + name), seed);
        }
        ++written;
    }
    std::printf("fuzz_seeds: %zu files in %s\n", written, out.string().c_str());
    return 0;
}

// Extended rules against independent readers: every well-formed suite file reads here to the
// pixels Pillow and ImageMagick decode (with the differences listed below, each with its
// reason), what the peers make of the questionable and bad files is printed beside what this
// reader makes of them (pinned in tests/read_outcomes.txt), the run-length files written here
// read the same in the peers, and the files ImageMagick writes read here as there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "bmpfile/bmp_load.h"
#include "bmpfile/bmp_save.h"
#include "bmpfile/extended_reader.h"
#include "image/bmp_image.h"
#include "tests/support/peer_decoders.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;

using testing::Decode;
using testing::Installed;
using testing::kMagick;
using testing::kPillow;
using testing::Peer;

// Compares what this library reads under extended rules with what Pillow and ImageMagick read from
// the same file. A peer turns the file into RGB bytes, Load fills a BmpImage, and
// LargestDifference reduces the two to one number that is held against a limit. For suite files, a
// difference above the limit must be explained in kExceptions. The fixture finds out which peers
// are installed before each test and supplies a scratch folder for the files the tests write.
// Saves with 2 bits are checked against the palette instead of a peer.
LoadOptions Extended() {
    LoadOptions options;
    options.rules = ReadRules::Extended;
    return options;
}

// The largest difference of a red, green or blue value between the peer's bytes and the
// image; -1 when the sizes differ.
int LargestDifference(const Bytes& rgb, const BmpImage& image) {
    // This comes first because the loop indexes rgb by the image's own size. Since -1 would pass a
    // test for an upper limit alone, callers must also rule out negative results.
    if (rgb.size() != 3u * image.Width() * image.Height()) return -1;
    int largest = 0;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            // The peer's bytes run row by row from the top, three to a pixel. In an image 4 wide,
            // pixel (2, 1) starts at 3 x (1 x 4 + 2) = 18.
            const std::size_t at = 3 * (static_cast<std::size_t>(y) * image.Width() + x);
            const BgraPixel p = image.ReadPixel(x, y);
            largest = std::max({largest, std::abs(rgb[at] - p.red), std::abs(rgb[at + 1] - p.green),
                                std::abs(rgb[at + 2] - p.blue)});
        }
    }
    return largest;
}

// A plain decode of an uncompressed bottom-up 2-bit file with a 40-byte header, as RGB rows
// top row first: the peers read no 2-bit files.
std::optional<Bytes> PlainTwoBit(const Bytes& file) {
    if (testing::U16At(file, 28) != 2 || testing::U32At(file, 14) != 40) return std::nullopt;
    const std::uint32_t offBits = testing::U32At(file, 10);
    const auto width = static_cast<std::int32_t>(testing::U32At(file, 18));
    const auto height = static_cast<std::int32_t>(testing::U32At(file, 22));
    const std::uint32_t used = testing::U32At(file, 46);
    // A count of 0 stands for the full table of 4, and larger counts are cut to 4 because a 2-bit
    // index cannot reach further.
    const std::uint32_t entries = used == 0 || used > 4 ? 4 : used;
    // Rows are padded to whole groups of 4 bytes. A width of 17 needs 34 bits, and (34 + 31) / 32
    // = 2 groups, so 8 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * 2 + 31) / 32 * 4;
    Bytes rgb;
    for (std::int32_t y = 0; y < height; ++y) {
        // The file stores the bottom row first, so the top row, y = 0, is the last one in the
        // file.
        const std::size_t row = offBits + static_cast<std::size_t>(height - 1 - y) * rowBytes;
        for (std::int32_t x = 0; x < width; ++x) {
            // The leftmost pixel of a byte sits in its top two bits. Pixel x = 5 is in byte 1 of
            // the row and is shifted down by 6 - 2 x 1 = 4.
            const unsigned index =
                (file.at(row + static_cast<std::size_t>(x) / 4) >> (6 - 2 * (x % 4))) & 3u;
            // The colour table follows the 14-byte file header and the 40-byte info header, hence
            // 54, with 4 bytes to an entry.
            const std::size_t entry = 54 + 4 * static_cast<std::size_t>(index);
            // An index past the table, or an entry that would run into the pixel data, reads as
            // white.
            const bool inTable = index < entries && entry + 4 <= offBits;
            // Table entries are stored blue, green, red, so they are taken in reverse to give RGB.
            rgb.push_back(inTable ? file.at(entry + 2) : 255);
            rgb.push_back(inTable ? file.at(entry + 1) : 255);
            rgb.push_back(inTable ? file.at(entry) : 255);
        }
    }
    return rgb;
}

// Where a peer is known to read a suite file differently, and why; `peer` null for every
// peer. On a well-formed file (g/) only a difference listed here is not a failure; on the
// others it is a note in the printed table.
struct Difference {
    const char* peer;
    const char* reason;
};
constexpr const char* kNarrowFields =
    "ImageMagick widens a 16-bit field narrower than 5 bits by shifting it up (a full 4-bit "
    "field gives 240, a 1-bit field 128); here v x 255 / (2^n - 1) rounded";
const std::map<std::string, Difference> kDifferences = {
    {"pal4rle.bmp", {"Pillow", "Pillow 9.4 decodes RLE4 differently"}},
    {"rgb32bf.bmp", {"Pillow", "Pillow 9.4 reads 32-bit bit fields in the usual layouts only"}},
    {"pal4rlecut.bmp",
     {"Pillow",
      "Pillow's RLE4, and Pillow sets the rows an early end leaves to entry 0, "
      "not white"}},
    {"pal4rletrns.bmp", {"Pillow", "Pillow 9.4 decodes RLE4 and delta moves differently"}},
    {"pal8rlecut.bmp",
     {"Pillow", "Pillow sets the rows an early end leaves to entry 0, not white"}},
    {"pal8rletrns.bmp", {"Pillow", "Pillow 9.4 moves on a delta differently"}},
    {"rgb16-231.bmp", {"ImageMagick", kNarrowFields}},
    {"rgb16-3103.bmp", {"ImageMagick", kNarrowFields}},
    {"rgba16-1924.bmp", {"ImageMagick", kNarrowFields}},
    {"rgba16-4444.bmp", {"ImageMagick", kNarrowFields}},
    {"rgb32-111110.bmp",
     {"ImageMagick",
      "ImageMagick widens fields of other than 5, 6 or 8 bits by an "
      "approximation (within 2); here v x 255 / (2^n - 1) rounded"}},
    {"rgb32-7187.bmp",
     {"ImageMagick", "ImageMagick's approximate widening (a full 7-bit field gives 253, not 255)"}},
    {"rgba32-1010102.bmp", {"ImageMagick", "ImageMagick's approximate widening of 10-bit fields"}},
    {"rgba32-61754.bmp",
     {"ImageMagick",
      "ImageMagick's approximate widening (a full 6-bit field in a 32-bit word "
      "gives 251, not 255)"}},
    {"rgba32-81284.bmp", {"ImageMagick", "ImageMagick's approximate widening of 12-bit fields"}},
};

const Difference* KnownDifference(const std::string& file, const Peer& peer) {
    const auto found = kDifferences.find(file);
    if (found == kDifferences.end()) return nullptr;
    const Difference& difference = found->second;
    return !difference.peer || std::string(difference.peer) == peer.name ? &difference : nullptr;
}

// 16-bit files that strict rules accept keep strict rules' widening by shifting, within 8 of
// the peers' rounding for 5- and 6-bit fields.
bool StrictSixteen(const LoadResult& result, const std::string& path) {
    BmpImage image;
    // The depth is tested first, so only 16-bit files are loaded a second time. That load goes
    // into a separate image and leaves the caller's pixels alone.
    return result.bitCount == 16 && image.Load(path.c_str()).ok();
}

class ExtendedInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const Peer* peer : {&kPillow, &kMagick}) {
            if (Installed(*peer)) peers_.push_back(peer);
        }
        if (peers_.empty()) GTEST_SKIP() << "neither ImageMagick nor Pillow is installed";
        for (const Peer* peer : peers_) std::printf("peer: %s\n", NameAndVersion(*peer).c_str());
    }
    bool Has(const Peer& peer) const {
        return std::find(peers_.begin(), peers_.end(), &peer) != peers_.end();
    }
    std::vector<const Peer*> peers_;
    testing::ScratchDir dir_;
};

// What each peer makes of each suite file, beside what this reader makes of it (pinned in
// tests/read_outcomes.txt). Only the well-formed files (g/) must read the same in a peer that
// decodes them, but for a difference listed with its reason; for the questionable (q/) and
// bad (b/) files every peer's reading is printed and the test goes on.
TEST_F(ExtendedInterop, SuiteFilesReadHereAsThePeersReadThem) {
    const std::filesystem::path suite = testing::BmpSuiteDir();
    if (suite.empty()) GTEST_SKIP() << "the BMP test suite (../shared/bmpsuite) is not here";
    std::string table = "file | form | here | what the peers make of it\n";
    for (const char* folder : {"g", "q", "b"}) {
        const bool wellFormed = std::string(folder) == "g";
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(suite / folder))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const std::string path = file.string();
            const std::string leaf = file.filename().string();
            const std::string name = std::string(folder) + "/" + leaf;
            SCOPED_TRACE(name);
            BmpImage image;
            const LoadResult result = image.Load(path.c_str(), Extended());
            ExtendedHeaders headers;
            {
                std::FILE* stream = std::fopen(path.c_str(), "rb");
                ASSERT_NE(stream, nullptr);
                ByteSource source(stream);
                PreviewExtended(source, {}, Extended(), headers);
                std::fclose(stream);
            }
            std::string line = name + " | " + FormDescription(headers) + " | " +
                               (result.ok() ? "read" : "refused: " + result.Message());
            if (result.ok() && result.bitCount == 2) {
                // No peer reads 2 bits: a plain decode here instead.
                const std::optional<Bytes> plain = PlainTwoBit(testing::ReadBytes(path));
                ASSERT_TRUE(plain);
                EXPECT_EQ(LargestDifference(*plain, image), 0) << "differs from a plain decode";
                line += " | agrees with a plain decode";
            }
            for (const Peer* peer : peers_) {
                std::string reason;
                const std::optional<Bytes> rgb = Decode(*peer, path, &reason);
                const Difference* known = KnownDifference(leaf, *peer);
                line += std::string(" | ") + peer->name + ": ";
                if (!rgb) {
                    line += "refuses (" + reason + ")";
                    if (wellFormed && result.ok() && !known)
                        ADD_FAILURE()
                            << NameAndVersion(*peer) << " refuses a well-formed file: " << reason;
                    continue;
                }
                if (!result.ok()) {
                    line += "decodes it";
                    if (wellFormed)
                        ADD_FAILURE() << peer->name << " decodes a well-formed file "
                                      << "refused here: " << result.Message();
                    continue;
                }
                const int difference = LargestDifference(*rgb, image);
                const int allowed = StrictSixteen(result, path) ? 7 : 0;
                if (difference >= 0 && difference <= allowed) {
                    line += "agrees" + (difference > 0 ? " within " + std::to_string(difference)
                                                       : std::string());
                    continue;
                }
                line += difference < 0 ? "decodes another size"
                                       : "differs by " + std::to_string(difference);
                if (known) {
                    line += std::string(" (") + known->reason + ")";
                } else if (wellFormed) {
                    ADD_FAILURE() << peer->name << " reads a well-formed file otherwise: "
                                  << (difference < 0 ? "another size"
                                                     : "by " + std::to_string(difference));
                }
            }
            table += line + "\n";
        }
    }
    std::printf("%s", table.c_str());
}

// An image whose rows hold long runs, single pixels and stretches of odd and even lengths.
BmpImage RunsAndStretches(int depth, int width, int height) {
    BmpImage image;
    // The depth must be set before the pixels are written, because their colours come from its
    // palette. Taking them from there lets an indexed save keep them exactly.
    image.ChangeBitDepth(depth);
    image.Resize(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows take turns by y % 3: runs of 7 equal pixels, then scattered indices from a
            // square modulo 11, then two alternating colours.
            const int index = y % 3 == 0 ? (x / 7) % 5 : (y % 3 == 1 ? (x * x + y) % 11 : x % 2);
            // The remainder keeps the entry inside the palette. At 4 bits, pixel (5, 7) has index
            // 10, and (10 x 7 + 7) % 16 gives entry 13.
            image.WritePixel(x, y, image.PaletteEntry((index * 7 + y) % image.PaletteSize()));
        }
    }
    return image;
}

TEST_F(ExtendedInterop, RunLengthFilesWrittenHereReadTheSameHereAndInThePeers) {
    for (int depth : {4, 8}) {
        for (int width : {1, 2, 3, 37, 300}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", width " + std::to_string(width));
            BmpImage image = RunsAndStretches(depth, width, 9);
            SaveOptions options;
            options.runLength = true;
            const std::string path = dir_.File("rle.bmp");
            ASSERT_TRUE(SaveBmpFile(image, path.c_str(), options).ok());
            const Bytes bytes = testing::ReadBytes(path);
            ASSERT_EQ(testing::U32At(bytes, 30), depth == 8 ? 1u : 2u) << "not run-length encoded";
            BmpImage back;
            const LoadResult result = back.Load(path.c_str(), Extended());
            ASSERT_TRUE(result.ok()) << result.Message();
            EXPECT_EQ(result.missingRows, 0);
            EXPECT_EQ(back.BitDepth(), depth);
            for (int y = 0; y < 9; ++y) {
                for (int x = 0; x < width; ++x) {
                    ASSERT_TRUE(back.ReadPixel(x, y) == image.ReadPixel(x, y)) << x << ", " << y;
                }
            }
            for (const Peer* peer : peers_) {
                std::string reason;
                const std::optional<Bytes> rgb = Decode(*peer, path, &reason);
                ASSERT_TRUE(rgb) << NameAndVersion(*peer) << " could not read it: " << reason;
                EXPECT_EQ(LargestDifference(*rgb, image), 0) << peer->name;
            }
        }
    }
}

TEST_F(ExtendedInterop, FilesImageMagickWritesReadTheSameHere) {
    if (!Has(kMagick)) GTEST_SKIP() << "ImageMagick is not installed";
    const std::string source = dir_.File("source.png");
    ASSERT_EQ(std::system(("/usr/bin/convert -size 37x11 plasma:fractal -seed 3 '" + source +
                           "' 2>/dev/null")
                              .c_str()),
              0);
    struct Form {
        const char* name;
        const char* arguments;  // before the output
        const char* prefix;     // the output's format
        int depth;
    };
    // ImageMagick 6 writes RLE8 (an RLE4 request gives RLE8 too) but no top-down files.
    const Form forms[] = {
        {"RLE8", "-type Palette -compress RLE", "bmp3", 8},
        {"RLE8 with 16 colours", "-colors 16 -type Palette -compress RLE", "bmp3", 8},
        {"16-bit 5-6-5 bit fields", "-define bmp:subtype=RGB565", "bmp", 16},
        {"16-bit 5-5-5 bit fields", "-define bmp:subtype=RGB555", "bmp", 16},
        {"32-bit bit fields with alpha", "-alpha set -define bmp:subtype=ARGB8888", "bmp", 32},
        {"OS/2 1.x, indexed", "-type Palette", "bmp2", 8},
        {"OS/2 1.x, 24-bit", "-type TrueColor", "bmp2", 24},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string path = dir_.File("written.bmp");
        std::filesystem::remove(path);
        const std::string command = std::string("/usr/bin/convert '") + source + "' " +
                                    form.arguments + " " + form.prefix + ":'" + path +
                                    "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            // What ImageMagick writes is its own affair: a form it no longer writes is noted.
            std::printf("%s no longer writes %s: %s\n", NameAndVersion(kMagick).c_str(), form.name,
                        command.c_str());
            continue;
        }
        BmpImage image;
        const LoadResult result = image.Load(path.c_str(), Extended());
        ASSERT_TRUE(result.ok()) << result.Message();
        EXPECT_EQ(image.BitDepth(), LoadedDepth(result.bitCount));
        if (result.bitCount != form.depth) {
            std::printf("%s wrote %s at %d bits, not %d\n", NameAndVersion(kMagick).c_str(),
                        form.name, result.bitCount, form.depth);
        }
        // A well-formed file ImageMagick wrote itself: it reads it as this reader does.
        std::string reason;
        const std::optional<Bytes> rgb = Decode(kMagick, path, &reason);
        ASSERT_TRUE(rgb) << NameAndVersion(kMagick) << " does not read its own file: " << reason;
        // 16-bit files that strict rules accept widen 5-bit fields by shifting.
        EXPECT_LE(LargestDifference(*rgb, image), StrictSixteen(result, path) ? 7 : 0);
        EXPECT_GE(LargestDifference(*rgb, image), 0);
    }
}

TEST_F(ExtendedInterop, TwoBitSavesReadBackHereWithTheirFourColours) {
    // No peer reads 2-bit files: they are read back here.
    BmpImage image = RunsAndStretches(8, 13, 5);
    SaveOptions options;
    options.depth = 2;
    std::vector<std::byte> bytes;
    ASSERT_TRUE(SaveBmp(image, bytes, options).ok());
    BmpImage back;
    ASSERT_TRUE(LoadBmp(bytes, back, Extended()).ok());
    // BmpImage has no 2-bit depth, as ChangeBitDepth refuses 2, so the four colours arrive in a
    // 4-bit image.
    EXPECT_EQ(back.BitDepth(), 4);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 13; ++x) {
            // Every pixel becomes the nearest of the image's first four palette entries.
            const BgraPixel p = image.ReadPixel(x, y);
            int best = 0;
            // Larger than the greatest possible distance, 3 x 255 x 255 = 195075, so entry 0
            // always replaces it.
            int bestDistance = 1 << 30;
            for (int i = 0; i < 4; ++i) {
                const BgraPixel e = image.PaletteEntry(i);
                const int d = (e.red - p.red) * (e.red - p.red) +
                              (e.green - p.green) * (e.green - p.green) +
                              (e.blue - p.blue) * (e.blue - p.blue);
                // The strict comparison keeps the lowest index when two entries are equally near.
                if (d < bestDistance) {
                    best = i;
                    bestDistance = d;
                }
            }
            EXPECT_TRUE(back.ReadPixel(x, y) == image.PaletteEntry(best)) << x << ", " << y;
        }
    }
}

}  // namespace
}  // namespace vizir

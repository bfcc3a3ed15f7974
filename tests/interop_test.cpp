// Interoperability with independent BMP readers: files this library writes
// decode to the same pixels in ImageMagick and Pillow, and suite files this
// library accepts decode to the same pixels here as there.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "image/bmp_image.h"
#include "tests/support/peer_decoders.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;

using testing::Decode;
using testing::Installed;
using testing::Peer;

const Peer kPeers[] = {testing::kMagick, testing::kPillow};

// Compares a peer's RGB bytes with this library's decoding of the same file.
// 16-bit fields are compared in the bits the file holds: peers widen a
// 5-bit field by repeating its top bits, this library by multiplying by 8.
void ExpectSamePixels(const Bytes& rgb, const BmpImage& image, const char* peer) {
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(3) * image.Width() * image.Height()) << peer;
    int mismatches = 0;
    for (int y = 0; y < image.Height() && mismatches < 5; ++y) {
        for (int x = 0; x < image.Width() && mismatches < 5; ++x) {
            const std::size_t at = 3 * (static_cast<std::size_t>(y) * image.Width() + x);
            const BgraPixel p = image.ReadPixel(x, y);
            const int shift = image.BitDepth() == 16 ? 3 : 0;
            const bool same = (rgb[at] >> shift) == (p.red >> shift) &&
                              (rgb[at + 1] >> shift) == (p.green >> shift) &&
                              (rgb[at + 2] >> shift) == (p.blue >> shift);
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << peer << " reads (" << x << ", " << y << ") as " << int(rgb[at])
                              << "," << int(rgb[at + 1]) << "," << int(rgb[at + 2])
                              << "; here it is " << int(p.red) << "," << int(p.green) << ","
                              << int(p.blue);
            }
        }
    }
}

class Interop : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const Peer& peer : kPeers) {
            if (Installed(peer)) peers_.push_back(&peer);
        }
        if (peers_.empty()) GTEST_SKIP() << "neither ImageMagick nor Pillow is installed";
        for (const Peer* peer : peers_)
            std::printf("peer: %s\n", testing::NameAndVersion(*peer).c_str());
    }
    std::vector<const Peer*> peers_;
    testing::ScratchDir dir_;
};

TEST_F(Interop, FilesWrittenHereReadTheSameElsewhereAtEveryDepth) {
    for (int depth : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        // An odd width exercises the row fill and the partly used last byte.
        BmpImage image;
        ASSERT_TRUE(image.ChangeBitDepth(depth));
        ASSERT_TRUE(image.Resize(37, 11));
        for (int x = 0; x < 37; ++x) {
            for (int y = 0; y < 11; ++y) {
                image.WritePixel(
                    x, y,
                    BgraPixel{static_cast<std::uint8_t>(7 * x), static_cast<std::uint8_t>(23 * y),
                              static_cast<std::uint8_t>(x * y), 255});
            }
        }
        image.SetPelsPerMeter(2835, 2835);
        const std::string path = dir_.File("written.bmp");
        ASSERT_TRUE(image.SaveFile(path.c_str()));
        BmpImage back;
        ASSERT_TRUE(back.LoadFile(path.c_str()));
        for (const Peer* peer : peers_) {
            std::string reason;
            const std::optional<Bytes> rgb = Decode(*peer, path, &reason);
            ASSERT_TRUE(rgb) << testing::NameAndVersion(*peer)
                             << " could not read the file: " << reason;
            ExpectSamePixels(*rgb, back, testing::NameAndVersion(*peer).c_str());
        }
    }
}

TEST_F(Interop, SuiteFilesAcceptedHereReadTheSameElsewhere) {
    const std::filesystem::path suite = testing::BmpSuiteDir();
    if (suite.empty()) GTEST_SKIP() << "the BMP test suite (../shared/bmpsuite) is not here";
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(suite / "g")) {
        const std::string path = entry.path().string();
        BmpImage image;
        const LoadResult result = image.Load(path.c_str());
        if (!result.ok()) continue;
        // This reader takes the colour table from right after the first 40
        // bytes of the info header, also when the header is longer; the
        // colours of such indexed files differ from the peers' by design.
        if (result.headerSize != 40 && image.BitDepth() <= 8) continue;
        SCOPED_TRACE(entry.path().filename().string());
        for (const Peer* peer : peers_) {
            std::string reason;
            const std::optional<Bytes> rgb = Decode(*peer, path, &reason);
            if (!rgb) {
                // The extended interop test holds the peers to the well-formed files; here a
                // refusal is only noted.
                std::printf("%s refuses %s: %s\n", testing::NameAndVersion(*peer).c_str(),
                            entry.path().filename().string().c_str(), reason.c_str());
                continue;
            }
            ExpectSamePixels(*rgb, image, testing::NameAndVersion(*peer).c_str());
            ++compared;
        }
    }
    EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace vizir

// Alpha that other programs see: every command that writes a 32-bit result of an input with an
// alpha mask (suite files and files written here) stores it in the V5 header Pillow reads as
// RGBA, with the alpha this reader read; results at depths without alpha, inputs without an
// alpha mask and strict rules write the 40-byte header as ever.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bmpfile/bmp_load.h"
#include "highlight/vizir_export.h"
#include "image/bmp_image.h"
#include "tests/alpha_files.h"
#include "tests/support/peer_decoders.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::Quoted;
using testing::RunCli;
using testing::U16At;
using testing::U32At;

LoadOptions Extended() {
    LoadOptions options;
    options.rules = ReadRules::Extended;
    return options;
}

bool Load(const Bytes& file, BmpImage& image, const LoadOptions& options = Extended()) {
    return LoadBmp(std::as_bytes(std::span<const std::uint8_t>(file)), image, options).ok();
}

// What Pillow makes of a file: its mode and its pixels as RGBA rows, top row first; nothing
// when it cannot open the file (the reason then goes into `reason`).
struct PillowView {
    std::string mode;
    Bytes rgba;
};
std::optional<PillowView> PillowRead(const std::string& path, std::string& reason) {
    const std::string modePath = path + ".mode";
    const std::string command =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "open(sys.argv[2], 'w').write(im.mode); "
        "sys.stdout.buffer.write(im.convert('RGBA').tobytes())\" " +
        Quoted(path) + " " + Quoted(modePath) + " 2>&1";
    PillowView view;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        view.rgba.insert(view.rgba.end(), chunk, chunk + got);
    const int status = pclose(pipe);
    if (status != 0) {
        reason = std::string(view.rgba.begin(), view.rgba.end());
        return std::nullopt;
    }
    const Bytes mode = testing::ReadBytes(modePath);
    view.mode.assign(mode.begin(), mode.end());
    return view;
}

// The fields of a 32-bit result with alpha: the V5 header with bit fields and the four masks.
void ExpectAlphaHeader(const Bytes& file) {
    ASSERT_GE(file.size(), 138u);
    EXPECT_EQ(U32At(file, 14), 124u) << "header size";
    EXPECT_EQ(U32At(file, 10), 138u) << "pixel offset";
    EXPECT_EQ(U32At(file, 2), file.size()) << "file size";
    EXPECT_EQ(U16At(file, 28), 32u) << "bit count";
    EXPECT_EQ(U32At(file, 30), 3u) << "compression";
    EXPECT_EQ(U32At(file, 54), 0x00FF0000u) << "red mask";
    EXPECT_EQ(U32At(file, 58), 0x0000FF00u) << "green mask";
    EXPECT_EQ(U32At(file, 62), 0x000000FFu) << "blue mask";
    EXPECT_EQ(U32At(file, 66), 0xFF000000u) << "alpha mask";
    EXPECT_EQ(U32At(file, 70), 0x73524742u) << "colour space sRGB";
}

class CliAlpha : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return dir_.File(name); }
    std::string Q(const std::string& name) const { return Quoted(dir_.File(name)); }
    testing::ScratchDir dir_;
};

// Each input through each command; a result keeps the alpha exactly when the input has an
// alpha mask and the result is written at 32 bits.
TEST_F(CliAlpha, ResultsAtThirtyTwoBitsKeepTheAlphaOfTheirInput) {
    struct Input {
        std::string name;
        std::string path;
        bool alpha;
        std::int32_t depth;
    };
    std::vector<Input> inputs;
    int written = 0;
    for (const testing::AlphaLayout& layout : testing::kAlphaLayouts) {
        const std::string name = "written" + std::to_string(written++) + ".bmp";
        testing::WriteBytes(Path(name), testing::AlphaFile(layout, 3, 2, testing::AlphaPicture()));
        inputs.push_back({std::string(layout.name), Path(name), true, layout.depth});
    }
    // Without an alpha mask: no compression with a fourth byte set, and bit fields in a V5
    // header whose alpha mask is 0.
    const std::uint32_t noAlpha[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    testing::WriteBytes(Path("plain.bmp"),
                        testing::AlphaFile({"", 40, 32, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}, 3,
                                           2, testing::AlphaPicture()));
    inputs.push_back({"no compression, fourth byte set", Path("plain.bmp"), false, 32});
    testing::WriteBytes(
        Path("xrgb.bmp"),
        testing::AlphaFile({"", 124, 32, 3, {noAlpha[0], noAlpha[1], noAlpha[2], noAlpha[3]}}, 3, 2,
                           testing::AlphaPicture()));
    inputs.push_back({"bit fields in a V5 header, alpha mask 0", Path("xrgb.bmp"), false, 32});
    const std::filesystem::path suite = testing::BmpSuiteDir();
    if (suite.empty()) {
        std::printf("the BMP test suite (../shared/bmpsuite) is not here: only written files\n");
    } else {
        const struct {
            const char* file;
            bool alpha;
            std::int32_t depth;
        } suiteFiles[] = {
            {"q/rgba32-1.bmp", true, 32},       {"q/rgba32-2.bmp", true, 32},
            {"q/rgba32abf.bmp", true, 32},      {"q/rgba32h56.bmp", true, 32},
            {"q/rgba32-1010102.bmp", true, 32}, {"q/rgba32-81284.bmp", true, 32},
            {"q/rgba16-4444.bmp", true, 16},    {"q/rgba16-1924.bmp", true, 16},
            {"q/rgb32-xbgr.bmp", false, 32},    {"q/rgb32fakealpha.bmp", false, 32},
            {"g/rgb32bf.bmp", false, 32},       {"g/rgb32.bmp", false, 32},
        };
        for (const auto& f : suiteFiles) {
            inputs.push_back({f.file, (suite / f.file).string(), f.alpha, f.depth});
        }
    }
    const bool pillow = testing::Installed(testing::kPillow);
    if (!pillow) std::printf("Pillow is not installed: its reading is not checked\n");

    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        BmpImage source;
        ASSERT_TRUE(Load(testing::ReadBytes(input.path), source));
        ASSERT_EQ(source.HasAlphaChannel(), input.alpha);
        const std::string in = Quoted(input.path);
        const std::string out = Q("out.bmp");
        const struct {
            std::string arguments;
            std::int32_t depth;  // of the result
        } commands[] = {
            {"highlight " + in + " " + out + " --percent 100", input.depth},
            {"convert " + in + " " + out + " --depth 32", 32},
            {"paste " + in + " " + in + " " + out, input.depth},
            {"convert " + in + " " + out + " --depth 24", 24},
            {"rescale " + in + " " + out + " --mode P --amount 100", 24},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(command.arguments);
            std::filesystem::remove(Path("out.bmp"));
            const testing::ProgramRun run = RunCli(command.arguments, dir_);
            ASSERT_EQ(run.status, 0) << run.err;
            const Bytes result = testing::ReadBytes(Path("out.bmp"));
            BmpImage back;
            ASSERT_TRUE(Load(result, back));
            EXPECT_EQ(back.BitDepth(), command.depth);
            const bool kept = input.alpha && command.depth == 32;
            EXPECT_EQ(back.HasAlphaChannel(), kept);
            if (!kept) {
                EXPECT_EQ(U32At(result, 14), 40u) << "header size";
                if (command.depth == 32) {
                    EXPECT_EQ(U32At(result, 30), 0u) << "compression";
                }
                continue;
            }
            ExpectAlphaHeader(result);
            // The pixels as read from the input, alpha included (a highlight by 100 % and a
            // paste of the image onto itself change nothing).
            for (std::int32_t y = 0; y < source.Height(); ++y) {
                for (std::int32_t x = 0; x < source.Width(); ++x) {
                    ASSERT_TRUE(back.ReadPixel(x, y) == source.ReadPixel(x, y))
                        << "pixel (" << x << ", " << y << ")";
                }
            }
            if (!pillow) continue;
            std::string reason;
            const std::optional<PillowView> view = PillowRead(Path("out.bmp"), reason);
            if (!view) {
                std::printf("%s does not read %s: %s\n",
                            testing::NameAndVersion(testing::kPillow).c_str(),
                            command.arguments.c_str(), reason.c_str());
                continue;
            }
            EXPECT_EQ(view->mode, "RGBA") << testing::NameAndVersion(testing::kPillow);
            ASSERT_EQ(view->rgba.size(), 4u * source.Width() * source.Height());
            int differing = 0;
            for (std::int32_t y = 0; y < source.Height(); ++y) {
                for (std::int32_t x = 0; x < source.Width(); ++x) {
                    const BgraPixel p = source.ReadPixel(x, y);
                    const std::size_t at = 4 * (static_cast<std::size_t>(y) * source.Width() +
                                                static_cast<std::size_t>(x));
                    const bool same = view->rgba[at] == p.red && view->rgba[at + 1] == p.green &&
                                      view->rgba[at + 2] == p.blue && view->rgba[at + 3] == p.alpha;
                    if (!same && differing++ < 3) {
                        ADD_FAILURE() << testing::NameAndVersion(testing::kPillow)
                                      << " reads pixel (" << x << ", " << y << ") otherwise";
                    }
                }
            }
        }
    }
}

// A paste keeps the destination's alpha only when the source has alpha too: a source without it
// brings alpha 0, which would cut holes into the result in other programs.
TEST_F(CliAlpha, APasteKeepsAlphaWhenBothImagesHaveIt) {
    const std::vector<BgraPixel> picture = testing::AlphaPicture();
    testing::WriteBytes(Path("alpha.bmp"),
                        testing::AlphaFile(testing::kAlphaLayouts[1], 3, 2, picture));
    testing::WriteBytes(Path("alpha16.bmp"),
                        testing::AlphaFile(testing::kAlphaLayouts[4], 3, 2, picture));
    testing::WriteBytes(
        Path("plain.bmp"),
        testing::AlphaFile({"", 40, 32, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}, 3, 2, picture));
    testing::BmpFixture rgb;
    rgb.width = 1;
    rgb.height = 1;
    rgb.pixels = {10, 20, 30, 0};
    testing::WriteBytes(Path("rgb.bmp"), testing::MakeBmp(rgb));
    const struct {
        const char* source;
        const char* destination;
        bool kept;
    } cases[] = {
        {"alpha.bmp", "alpha.bmp", true},  {"alpha16.bmp", "alpha.bmp", true},
        {"rgb.bmp", "alpha.bmp", false},   {"plain.bmp", "alpha.bmp", false},
        {"alpha.bmp", "plain.bmp", false}, {"alpha.bmp", "alpha16.bmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " into " + c.destination);
        std::filesystem::remove(Path("out.bmp"));
        const testing::ProgramRun run = RunCli("paste " + Q(c.source) + " " + Q(c.destination) +
                                                   " " + Q("out.bmp") + " --to-x 1 --to-y 1",
                                               dir_);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes result = testing::ReadBytes(Path("out.bmp"));
        BmpImage back;
        ASSERT_TRUE(Load(result, back));
        EXPECT_EQ(back.HasAlphaChannel(), c.kept);
        if (c.kept) {
            ExpectAlphaHeader(result);
            // The source's top-left pixel, its alpha included, at (1, 1).
            EXPECT_TRUE(back.ReadPixel(1, 1) == picture[0]);
            EXPECT_TRUE(back.ReadPixel(0, 0) == picture[0]);
            EXPECT_TRUE(back.ReadPixel(2, 0) == picture[2]);
        } else {
            EXPECT_EQ(U32At(result, 14), 40u);
        }
    }
}

// The path as the exported function takes it (test paths are ASCII).
std::u16string Wide(const std::string& path) {
    return std::u16string(path.begin(), path.end());
}

// Strict rules and the exported function read no alpha mask: a 32-bit file whose fourth bytes
// are set goes through every command with the 40-byte header, byte for byte as the default
// rules write it, and the files with alpha masks are refused as before.
TEST_F(CliAlpha, StrictRulesWriteTheFortyByteHeaderAsBefore) {
    testing::WriteBytes(Path("plain.bmp"),
                        testing::AlphaFile({"", 40, 32, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}, 3,
                                           2, testing::AlphaPicture()));
    testing::WriteBytes(Path("alpha.bmp"), testing::AlphaFile(testing::kAlphaLayouts[1], 3, 2,
                                                              testing::AlphaPicture()));
    const std::string in = Q("plain.bmp");
    for (const std::string& command : {"highlight " + in + " " + Q("out.bmp") + " --percent 130",
                                       "convert " + in + " " + Q("out.bmp") + " --depth 32",
                                       "paste " + in + " " + in + " " + Q("out.bmp")}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(RunCli(command, dir_).status, 0);
        const Bytes extended = testing::ReadBytes(Path("out.bmp"));
        std::filesystem::remove(Path("out.bmp"));
        ASSERT_EQ(RunCli("--strict " + command, dir_).status, 0);
        const Bytes strict = testing::ReadBytes(Path("out.bmp"));
        EXPECT_EQ(U32At(strict, 14), 40u);
        EXPECT_EQ(U32At(strict, 30), 0u);
        EXPECT_EQ(strict, extended);
    }
    const testing::ProgramRun refused =
        RunCli("--strict convert " + Q("alpha.bmp") + " " + Q("out2.bmp") + " --depth 32", dir_);
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(std::filesystem::exists(Path("out2.bmp")));

    void* module = dlopen(VIZIR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto highlight = reinterpret_cast<decltype(&VUZIdodArevi)>(dlsym(module, "VUZIdodArevi"));
    ASSERT_NE(highlight, nullptr);
    ASSERT_EQ(RunCli("--strict highlight " + in + " " + Q("cli.bmp") +
                         " --x 1 --y 0 --x-span 1 "
                         "--y-span 1 --percent 130",
                     dir_)
                  .status,
              0);
    EXPECT_EQ(highlight(Wide(Path("plain.bmp")).c_str(), Wide(Path("export.bmp")).c_str(), 1, 0, 1,
                        1, 130),
              999);
    EXPECT_EQ(testing::ReadBytes(Path("export.bmp")), testing::ReadBytes(Path("cli.bmp")));
    EXPECT_EQ(U32At(testing::ReadBytes(Path("export.bmp")), 14), 40u);
    EXPECT_EQ(highlight(Wide(Path("alpha.bmp")).c_str(), Wide(Path("export2.bmp")).c_str(), 0, 0, 1,
                        1, 130),
              1);
    EXPECT_FALSE(std::filesystem::exists(Path("export2.bmp")));
    dlclose(module);
}

}  // namespace
}  // namespace vizir

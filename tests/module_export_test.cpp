// The shared module as a host process sees it on ELF systems: loaded with dlopen (its
// constructor and destructor run the module entry), its one export found by name and called on
// real files. The written files must match the digests every platform shares.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/export_cases.h"

#ifndef VIZIR_MODULE_FILE
#error "VIZIR_MODULE_FILE must name the built module"
#endif

namespace {

using HighlightFunction = std::int32_t (*)(const char16_t*, const char16_t*, std::int32_t,
                                           std::int32_t, std::int32_t, std::int32_t, std::int32_t);

// UTF-8 for the file system, UTF-16 for the export.
std::string Utf8(const std::u16string& text) {
    std::string out;
    // Each UTF-16 unit is encoded on its own, by size: U+00E9 takes the two-byte branch and gives
    // C3 A9, U+20AC takes the three-byte branch and gives E2 82 AC.
    for (char16_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Widens byte by byte without decoding, so the text must be ASCII; the working directory's path
// goes through here and has to meet that too.
std::u16string Utf16Ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Every test gets its own dlopen and lookup of the export, so a module that fails to load stops
// the test before its body runs.
class ModuleLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW resolves function symbols here, so an unresolved one fails at this assertion
        // rather than at a later call. RTLD_LOCAL keeps the module's symbols out of the global
        // scope, leaving the handle as the way to find them.
        handle = dlopen(VIZIR_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        highlight = reinterpret_cast<HighlightFunction>(dlsym(handle, "VUZIdodArevi"));
        ASSERT_NE(highlight, nullptr) << dlerror();
        folder = std::filesystem::current_path() / "export-cases";
        std::filesystem::create_directories(folder);
    }

    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, and after a test that closed the
        // handle itself and set it to null.
        if (handle != nullptr) {
            EXPECT_EQ(dlclose(handle), 0);
        }
    }

    void* handle = nullptr;
    HighlightFunction highlight = nullptr;
    std::filesystem::path folder;
};

TEST_F(ModuleLibrary, HighlightWritesTheBytesEveryPlatformShares) {
    for (const auto& c : vizir::exportcases::Cases()) {
        SCOPED_TRACE(c.name);
        const std::string stem = folder.string() + "/" + Utf8(c.fileStem);
        // The same path in both encodings: the test writes and reads through the UTF-8 form while
        // the export opens the UTF-16 one.
        const std::u16string stem16 = Utf16Ascii(folder.string() + "/") + c.fileStem;
        const std::string output = stem + "-out.bmp";
        // The folder outlives a run, so an old result could otherwise pass for a fresh one.
        std::filesystem::remove(output);
        {
            // The inner scope closes the stream, which flushes the bitmap to disk before the
            // export reads it.
            const std::vector<std::uint8_t> bytes = vizir::exportcases::MakeBmp(c.input);
            std::ofstream file(stem + ".bmp", std::ios::binary);
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            ASSERT_TRUE(file.good());
        }
        EXPECT_EQ(highlight((stem16 + u".bmp").c_str(), (stem16 + u"-out.bmp").c_str(), c.call.x,
                            c.call.y, c.call.xSpan, c.call.ySpan, c.call.percent),
                  c.expectedResult);
        std::ifstream file(output, std::ios::binary);
        ASSERT_TRUE(file.good()) << output;
        const std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(file)),
                                                std::istreambuf_iterator<char>());
        EXPECT_EQ(written.size(), c.expectedSize);
        // A mismatch prints the actual digest as a C++ literal, in the form of 0x...ull.
        EXPECT_EQ(vizir::exportcases::Fnv1a64(written), c.expectedDigest)
            << std::hex << "0x" << vizir::exportcases::Fnv1a64(written) << "ull";
    }
}

TEST_F(ModuleLibrary, RefusedSourceAndMissingOutputAreReportedAsOnEveryPlatform) {
    const std::string output = folder.string() + "/never-written.bmp";
    const std::u16string output16 = Utf16Ascii(output);
    const std::u16string missing = Utf16Ascii(folder.string() + "/no such file.bmp");
    std::filesystem::remove(output);
    // A null, an empty and a nonexistent source all give 1, and none may leave an output file
    // behind.
    EXPECT_EQ(highlight(nullptr, output16.c_str(), 0, 0, 1, 1, 50), 1);
    EXPECT_EQ(highlight(u"", output16.c_str(), 0, 0, 1, 1, 50), 1);
    EXPECT_EQ(highlight(missing.c_str(), output16.c_str(), 0, 0, 1, 1, 50), 1);
    EXPECT_FALSE(std::filesystem::exists(output));

    const std::string input = folder.string() + "/null-output.bmp";
    const std::vector<std::uint8_t> bytes = vizir::exportcases::MakeBmp({24, 0, 3, 3, 5});
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before the call below.
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The source is readable here, so 999 can only come from the null output.
    EXPECT_EQ(highlight(Utf16Ascii(input).c_str(), nullptr, 0, 0, 1, 1, 50), 999);
}

TEST_F(ModuleLibrary, LoadsAndUnloadsRepeatedly) {
    // With the fixture's handle closed, each round maps the module afresh, so its load and
    // unload notifications run every time; the module must come back ready each time.
    ASSERT_EQ(dlclose(handle), 0);
    // Keeps TearDown from closing the same handle twice.
    handle = nullptr;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        void* again = dlopen(VIZIR_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(again, nullptr) << dlerror();
        const auto call = reinterpret_cast<HighlightFunction>(dlsym(again, "VUZIdodArevi"));
        ASSERT_NE(call, nullptr);
        // Both paths are null, yet the result is 1 and not 999: a refused source takes precedence
        // over a missing output.
        EXPECT_EQ(call(nullptr, nullptr, 0, 0, 0, 0, 100), 1);
        EXPECT_EQ(dlclose(again), 0);
    }
}

}  // namespace

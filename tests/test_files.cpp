/*
 * Gives tests unique scratch directories, whole-file byte reads and writes, little-endian field
 * reads, BMP bytes built from a spec, and a runner that captures a program's output. The runner
 * sends both output streams to files in the caller's scratch directory and loads them back through
 * the same byte reader the tests use. BMP fields are appended strictly in file order, because
 * nothing is patched in afterwards.
 */
#include "test_files.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <cstdlib>

namespace vizir::testing {

ScratchDir::ScratchDir() {
    // The process id separates test programs running side by side, the counter separates
    // directories within one process, and the random part avoids leftovers of an earlier process
    // with the same id.
    static std::atomic<int> counter{0};
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("vizir-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(random()));
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // With an error code, a file that cannot be removed does not throw out of the destructor,
    // which would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Bytes ReadBytes(const std::string& path) {
    // A file that cannot be opened reads as no bytes, just like an empty one.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Low byte first: 34 12 gives 0x1234. An offset too near the end throws from at() and does not
// read past the bytes.
std::uint16_t U16At(const Bytes& b, std::size_t o) {
    return static_cast<std::uint16_t>(b.at(o) | (b.at(o + 1) << 8));
}

std::uint32_t U32At(const Bytes& b, std::size_t o) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more never reaches the sign
    // bit of an int.
    return static_cast<std::uint32_t>(b.at(o)) | (static_cast<std::uint32_t>(b.at(o + 1)) << 8) |
           (static_cast<std::uint32_t>(b.at(o + 2)) << 16) |
           (static_cast<std::uint32_t>(b.at(o + 3)) << 24);
}

namespace {

void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

}  // namespace

Bytes MakeBmp(const BmpSpec& s) {
    const std::size_t headerAndTable = 54 + s.colourTable.size();
    // 0xFFFFFFFF asks for the real pixel offset: an 8-byte table and a 2-byte gap give 54 + 8 + 2
    // = 64. Other values are written as given, even when they disagree with the layout.
    const std::uint32_t offBits = s.bfOffBits == 0xFFFFFFFF
                                      ? static_cast<std::uint32_t>(headerAndTable + s.gap.size())
                                      : s.bfOffBits;
    const std::size_t total = headerAndTable + s.gap.size() + s.pixels.size();
    Bytes b;
    Put16(b, s.bfType);
    // Zero selects the computed total, so a spec cannot ask for a stored size of zero.
    Put32(b, s.bfSize ? s.bfSize : static_cast<std::uint32_t>(total));
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, offBits);
    Put32(b, s.biSize);
    Put32(b, static_cast<std::uint32_t>(s.width));
    Put32(b, static_cast<std::uint32_t>(s.height));
    Put16(b, s.planes);
    Put16(b, s.bitCount);
    Put32(b, s.compression);
    Put32(b, static_cast<std::uint32_t>(s.pixels.size()));
    Put32(b, static_cast<std::uint32_t>(s.xPelsPerMeter));
    Put32(b, static_cast<std::uint32_t>(s.yPelsPerMeter));
    Put32(b, 0);
    Put32(b, 0);
    b.insert(b.end(), s.colourTable.begin(), s.colourTable.end());
    b.insert(b.end(), s.gap.begin(), s.gap.end());
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

#if !defined(_WIN32)
ProgramRun RunProgram(const std::string& program, const std::string& arguments,
                      const ScratchDir& dir) {
    const std::string out = dir.File("stdout.txt");
    const std::string err = dir.File("stderr.txt");
    // The arguments are left unquoted so that the shell splits them into words; the paths are
    // quoted and may hold spaces.
    const std::string command =
        "'" + program + "' " + arguments + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    const Bytes o = ReadBytes(out);
    const Bytes e = ReadBytes(err);
    // The exit status is meaningful only after a normal exit; otherwise the code is -1.
    return ProgramRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(o.begin(), o.end()),
                      std::string(e.begin(), e.end())};
}
#endif

std::filesystem::path BmpSuiteDir() {
#ifdef VIZIR_SOURCE_DIR
    const std::filesystem::path dir =
        std::filesystem::path(VIZIR_SOURCE_DIR) / ".." / "shared" / "bmpsuite";
    // An empty path tells the caller that the suite is absent. The check comes first because
    // canonical throws on a missing path.
    if (std::filesystem::is_directory(dir / "g")) return std::filesystem::canonical(dir);
#endif
    return {};
}

}  // namespace vizir::testing

// Helpers for tests that need files: a scratch folder, raw bytes in and out,
// and a builder for BMP files with any header values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vizir::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed on destruction.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

// Little-endian field readers on a byte vector.
std::uint16_t U16At(const Bytes& bytes, std::size_t offset);
std::uint32_t U32At(const Bytes& bytes, std::size_t offset);

// A BMP file made field by field, for fixtures with exact or broken headers.
struct BmpSpec {
    std::uint16_t bfType = 0x4D42;
    std::uint32_t bfSize = 0;              // 0: the real file length
    std::uint32_t bfOffBits = 0xFFFFFFFF;  // all ones: headers + table/masks
    std::uint32_t biSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::int32_t xPelsPerMeter = 2835;
    std::int32_t yPelsPerMeter = 2835;
    Bytes colourTable;  // raw bytes after the 54 header bytes (table or masks)
    Bytes gap;          // bytes between the table and the pixel data
    Bytes pixels;       // raw pixel data, rows as stored
};
Bytes MakeBmp(const BmpSpec& spec);

// Runs `program` with `arguments` (already quoted for the shell) and collects its exit status
// and output, through files in `dir`. POSIX only.
struct ProgramRun {
    int status;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};
ProgramRun RunProgram(const std::string& program, const std::string& arguments,
                      const ScratchDir& dir);

// The directory that holds the public BMP test suite, or empty when absent.
std::filesystem::path BmpSuiteDir();

}  // namespace vizir::testing

// Files for tests: a scratch folder removed afterwards, whole files read and
// written as bytes, and the folder of the public BMP test suite.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/byte_fields.h"

namespace vizir::testing {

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

// The whole file; empty when it cannot be read.
Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

// The directory that holds the public BMP test suite, or empty when absent.
std::filesystem::path BmpSuiteDir();

}  // namespace vizir::testing

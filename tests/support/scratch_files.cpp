/*
 * Gives tests folders of their own and moves whole files in and out as bytes. A ScratchDir deletes
 * its folder with all contents when destroyed, so files named through it must be read before then.
 */
#include "tests/support/scratch_files.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

namespace vizir::testing {

namespace {

// A name no other scratch folder of this or another test process has.
std::filesystem::path FreshName() {
    // The counter tells folders of one process apart, the process id those of processes running
    // together, and the random number guards against leftovers under a reused id.
    static std::atomic<int> counter{0};
    std::random_device random;
    return std::filesystem::temp_directory_path() /
           ("vizir-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
            std::to_string(random()));
}

}  // namespace

ScratchDir::ScratchDir() : path_(FreshName()) {
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The overload with an error code reports a failed removal without throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path BmpSuiteDir() {
#ifdef VIZIR_SOURCE_DIR
    const std::filesystem::path dir =
        std::filesystem::path(VIZIR_SOURCE_DIR) / ".." / "shared" / "bmpsuite";
    if (std::filesystem::is_directory(dir / "g")) return std::filesystem::canonical(dir);
#endif
    return {};
}

}  // namespace vizir::testing

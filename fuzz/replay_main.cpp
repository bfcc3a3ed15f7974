// A fuzz target without libFuzzer: runs every file of the folders (or the files)
// named on the command line through LLVMFuzzerTestOneInput once, in name order,
// so that ctest replays the committed corpus and the past crashers in every build.
//   fuzz_load_replay FOLDER_OR_FILE...
// A broken invariant aborts, as under libFuzzer; a path that does not exist, or
// arguments that hold no input at all, exit 2. Names starting with '.' (such as a
// .gitkeep that keeps an empty folder) and README files are skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool IsInput(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] != '.' && name.rfind("README", 0) != 0;
}

std::vector<char> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Run(const fs::path& path) {
    const std::vector<char> bytes = ReadAll(path);
    // A buffer of its own, exactly as long as the input, as libFuzzer passes it:
    // a read past the end is caught by AddressSanitizer in the sanitized builds.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path root(argv[i]);
        std::error_code error;
        if (fs::is_regular_file(root, error)) {
            std::printf("%s\n", root.string().c_str());
            std::fflush(stdout);
            Run(root);
            ++count;
            continue;
        }
        if (!fs::is_directory(root, error)) {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 2;
        }
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.is_regular_file() && IsInput(entry.path())) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            // The name first, so that a crash or a hang shows which input it was.
            std::printf("%s\n", file.string().c_str());
            std::fflush(stdout);
            Run(file);
        }
        std::printf("%zu inputs from %s\n", files.size(), root.string().c_str());
        count += files.size();
    }
    if (count == 0) {
        std::fprintf(stderr, "no input to replay\n");
        return 2;
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}

/*
 * Describes how files are read, one line of text per file and rule set, so that a change in
 * behaviour shows up as a changed line. OutcomeFiles collects and sorts the inputs; OutcomeLine
 * loads one of them and prints either the refusal or the image's size and PixelDigest. Under
 * extended rules it also opens the file a second time, through Form, to add what the headers
 * describe.
 */
#include "tests/support/read_outcome.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "bmpfile/byte_source.h"
#include "bmpfile/extended_reader.h"

namespace vizir::testing {

// Each channel byte is xored in and then multiplied, wrapping at 64 bits, so the order of pixels
// and channels matters. The size is not hashed: 2 x 3 and 3 x 2 images with the same pixel
// sequence share a digest, and only the size printed beside it tells them apart.
std::uint64_t PixelDigest(const BmpImage& image) {
    std::uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const BgraPixel p = image.ReadPixel(x, y);
            for (std::uint8_t c : {p.blue, p.green, p.red, p.alpha}) {
                hash ^= c;
                hash *= 1099511628211ull;
            }
        }
    }
    return hash;
}

namespace {

void AddFolder(const std::filesystem::path& folder, const std::string& prefix,
               std::vector<OutcomeFile>& files) {
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        const std::string leaf = entry.path().filename().string();
        if (!entry.is_regular_file() || leaf.starts_with(".") || leaf == "README.md") continue;
        // Forward slashes on every platform keep the names and their order the same: sub/a.bmp in
        // folder q becomes q/sub/a.bmp.
        const std::string relative =
            std::filesystem::relative(entry.path(), folder).generic_string();
        files.push_back({prefix + relative, entry.path()});
    }
}

// The form extended rules see, from the headers alone.
std::string Form(const std::filesystem::path& path) {
    std::FILE* stream = std::fopen(path.string().c_str(), "rb");
    if (!stream) return "cannot open";
    ByteSource source(stream);
    ExtendedHeaders headers;
    LoadOptions options;
    options.rules = ReadRules::Extended;
    PreviewExtended(source, {}, options, headers);
    std::fclose(stream);
    if (headers.error != LoadError::None) return "no headers";
    return FormDescription(headers);
}

}  // namespace

std::vector<OutcomeFile> OutcomeFiles(const std::filesystem::path& source,
                                      const std::filesystem::path& suite) {
    std::vector<OutcomeFile> files;
    if (!suite.empty()) {
        for (const char* folder : {"b", "g", "q", "x"})
            AddFolder(suite / folder, std::string(folder) + "/", files);
    }
    // Listed without checking that it exists, unlike the folder entries, which come from what is
    // found on disk.
    files.push_back({"examples/sample.bmp", source / "examples" / "sample.bmp"});
    AddFolder(source / "fuzz" / "regressions", "fuzz/regressions/", files);
    // Directory iteration has no specified order, so the lines would otherwise differ between
    // machines.
    std::sort(files.begin(), files.end(),
              [](const OutcomeFile& a, const OutcomeFile& b) { return a.name < b.name; });
    return files;
}

std::string OutcomeLine(const OutcomeFile& file, ReadRules rules) {
    LoadOptions options;
    options.rules = rules;
    BmpImage image;
    const LoadResult result = image.Load(file.path.string().c_str(), options);
    const bool extended = rules == ReadRules::Extended;
    char line[512];
    if (!result.ok()) {
        std::snprintf(line, sizeof line, "%-40s %-8s refused %s: %s", file.name.c_str(),
                      extended ? "extended" : "strict", LoadErrorName(result.error),
                      result.Message().c_str());
    } else {
        // The digest is padded with zeros to 16 digits. A name longer than 40 characters is not
        // cut but pushes the later columns right.
        std::snprintf(line, sizeof line,
                      "%-40s %-8s %d x %d, %d bits, %d rows missing, %016" PRIx64,
                      file.name.c_str(), extended ? "extended" : "strict", image.Width(),
                      image.Height(), image.BitDepth(), result.missingRows, PixelDigest(image));
    }
    // The form is added to the string, outside the 511 characters that fit in the buffer, so a
    // long refusal message cannot crowd it out.
    std::string text = line;
    if (extended) text += " [" + Form(file.path) + "]";
    return text;
}

const char* const kOutcomeHeading =
    "# What this library makes of every file the tests know, under both rule sets: each BMP\n"
    "# test suite file (b/, g/, q/, x/), the bundled sample and every fuzz regression input.\n"
    "# A line gives the refusal and its reason, or the size, depth, rows missing and an FNV-1a\n"
    "# digest of the pixels (blue, green, red, alpha from the top row); extended lines end with\n"
    "# the form the headers describe. The test ReadOutcomes.MatchTheTable checks every line.\n"
    "# Written by a tool, never by hand: after a deliberate change of behaviour, run\n"
    "#   cmake --build --preset release --target vizir_read_outcomes\n"
    "#   build/release/bin/vizir_read_outcomes > tests/read_outcomes.txt\n"
    "# and review the diff.\n";

}  // namespace vizir::testing

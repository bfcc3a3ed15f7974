// The outcome of reading one file, as one line of text: the refusal and its reason, or the
// size, depth, missing rows and a digest of the pixels, under strict or extended rules.
// tests/read_outcomes.txt holds these lines for every file the tests know; the test that
// checks it and the tool that writes it (tests/tools/read_outcomes.cpp) both come here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bmp_image.h"
#include "image/codec_result.h"

namespace vizir::testing {

// FNV-1a of blue, green, red and alpha, pixel by pixel, row by row from the top.
std::uint64_t PixelDigest(const BmpImage& image);

// One file the table covers: its name in the table and where it is.
struct OutcomeFile {
    std::string name;  // "g/pal8.bmp", "examples/sample.bmp", "fuzz/regressions/..."
    std::filesystem::path path;
};

// Every file of the suite's b/, g/, q/ and x/ (when `suite` is not empty), the bundled
// sample and every fuzz regression input under `source`, sorted by name.
std::vector<OutcomeFile> OutcomeFiles(const std::filesystem::path& source,
                                      const std::filesystem::path& suite);

// The table's line for `file` read by `rules`, without its end of line.
std::string OutcomeLine(const OutcomeFile& file, ReadRules rules);

// The table's heading: what it is and how to write it again.
extern const char* const kOutcomeHeading;

}  // namespace vizir::testing

// Writes tests/read_outcomes.txt to standard output: every file the tests know, read by
// strict and by extended rules. See the table's heading for when and how to run it.
#include <cstdio>

#include "tests/support/read_outcome.h"
#include "tests/support/scratch_files.h"

int main() {
    using namespace vizir;
    const std::filesystem::path suite = testing::BmpSuiteDir();
    if (suite.empty()) {
        std::fprintf(stderr,
                     "the BMP test suite (../shared/bmpsuite) is not here; the table "
                     "needs all of its files\n");
        return 1;
    }
    std::printf("%s", testing::kOutcomeHeading);
    for (const testing::OutcomeFile& file : testing::OutcomeFiles(VIZIR_SOURCE_DIR, suite)) {
        for (ReadRules rules : {ReadRules::Strict, ReadRules::Extended})
            std::printf("%s\n", testing::OutcomeLine(file, rules).c_str());
    }
    return 0;
}

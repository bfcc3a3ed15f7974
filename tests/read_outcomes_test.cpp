// Every file the tests know, read by both rule sets, gives the outcome that
// tests/read_outcomes.txt pins: a change in what the reader makes of any of them shows as a
// one-line difference in that table, whatever other programs make of the file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "tests/support/read_outcome.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

// The table's lines by file and rule set ("g/pal8.bmp strict").
std::map<std::string, std::string> PinnedLines(const std::filesystem::path& table) {
    std::map<std::string, std::string> lines;
    std::ifstream in(table, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        const std::size_t name = line.find(' ');
        const std::size_t rules = line.find_first_not_of(' ', name);
        const std::size_t end = line.find(' ', rules);
        lines[line.substr(0, name) + " " + line.substr(rules, end - rules)] = line;
    }
    return lines;
}

TEST(ReadOutcomes, MatchTheTable) {
    const std::filesystem::path source = VIZIR_SOURCE_DIR;
    const std::filesystem::path suite = testing::BmpSuiteDir();
    std::map<std::string, std::string> pinned = PinnedLines(source / "tests" / "read_outcomes.txt");
    ASSERT_FALSE(pinned.empty()) << "tests/read_outcomes.txt is missing or empty";
    const std::string regenerate =
        " (after a deliberate change, write the table again: see its heading)";
    for (const testing::OutcomeFile& file : testing::OutcomeFiles(source, suite)) {
        for (ReadRules rules : {ReadRules::Strict, ReadRules::Extended}) {
            const std::string key =
                file.name + (rules == ReadRules::Strict ? " strict" : " extended");
            const std::string line = testing::OutcomeLine(file, rules);
            const auto row = pinned.find(key);
            if (row == pinned.end()) {
                ADD_FAILURE() << key << " has no row; it reads as\n  " << line << regenerate;
                continue;
            }
            EXPECT_EQ(line, row->second) << key << regenerate;
            pinned.erase(row);
        }
    }
    // What is left names files that are not here: the suite's, when it is absent, or files
    // that are gone.
    int suiteRows = 0;
    for (const auto& [key, line] : pinned) {
        const bool ofSuite = key.size() > 2 && key[1] == '/' &&
                             std::string("bgqx").find(key[0]) != std::string::npos;
        if (ofSuite && suite.empty()) {
            ++suiteRows;
            continue;
        }
        ADD_FAILURE() << "the table has a row for a file that is not here: " << key << regenerate;
    }
    if (suiteRows > 0) {
        std::printf(
            "the BMP test suite (../shared/bmpsuite) is not here: %d of its rows not "
            "checked\n",
            suiteRows);
    }
}

}  // namespace
}  // namespace vizir

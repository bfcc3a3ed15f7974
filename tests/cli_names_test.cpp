// File names in vizir's messages: the characters that would reorder or drive the terminal are
// shown as their bytes, the characters beside them as they are.
#include <gtest/gtest.h>

#include <string>

#include "tests/test_files.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::ProgramRun;
using testing::Quoted;

struct NameCase {
    const char* character;  // UTF-8
    const char* shown;      // as the message shows it
};

TEST(CliNames, BidirectionalControlsInANameAreShownAsBytes) {
    const NameCase cases[] = {
        // The controls that change the direction of the text after them.
        {"\xd8\x9c", "\\xd8\\x9c"},           // U+061C ARABIC LETTER MARK
        {"\xe2\x80\x8e", "\\xe2\\x80\\x8e"},  // U+200E LEFT-TO-RIGHT MARK
        {"\xe2\x80\x8f", "\\xe2\\x80\\x8f"},  // U+200F RIGHT-TO-LEFT MARK
        {"\xe2\x80\xaa", "\\xe2\\x80\\xaa"},  // U+202A LEFT-TO-RIGHT EMBEDDING
        {"\xe2\x80\xab", "\\xe2\\x80\\xab"},  // U+202B
        {"\xe2\x80\xac", "\\xe2\\x80\\xac"},  // U+202C POP DIRECTIONAL FORMATTING
        {"\xe2\x80\xad", "\\xe2\\x80\\xad"},  // U+202D
        {"\xe2\x80\xae", "\\xe2\\x80\\xae"},  // U+202E RIGHT-TO-LEFT OVERRIDE
        {"\xe2\x81\xa6", "\\xe2\\x81\\xa6"},  // U+2066 LEFT-TO-RIGHT ISOLATE
        {"\xe2\x81\xa7", "\\xe2\\x81\\xa7"},  // U+2067
        {"\xe2\x81\xa8", "\\xe2\\x81\\xa8"},  // U+2068
        {"\xe2\x81\xa9", "\\xe2\\x81\\xa9"},  // U+2069 POP DIRECTIONAL ISOLATE
        {"\xe2\x80\xae\xe2\x80\xae", "\\xe2\\x80\\xae\\xe2\\x80\\xae"},  // two in a row
        // Their neighbours in the code charts are printed as they are.
        {"\xd8\x9b", "\xd8\x9b"},          // U+061B ARABIC SEMICOLON
        {"\xe2\x80\x8d", "\xe2\x80\x8d"},  // U+200D ZERO WIDTH JOINER
        {"\xe2\x80\x90", "\xe2\x80\x90"},  // U+2010 HYPHEN
        {"\xe2\x80\xa9", "\xe2\x80\xa9"},  // U+2029 PARAGRAPH SEPARATOR
        {"\xe2\x80\xaf", "\xe2\x80\xaf"},  // U+202F NARROW NO-BREAK SPACE
        {"\xe2\x81\xa5", "\xe2\x81\xa5"},  // U+2065
        {"\xe2\x81\xaa", "\xe2\x81\xaa"},  // U+206A
        {"\xc3\xa9", "\xc3\xa9"},          // U+00E9
    };
    testing::ScratchDir dir;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.shown);
        // "photo<character>gpj.bmp": with U+202E a terminal would show "photo" then "pmb.jpg".
        const std::string name = std::string("photo") + c.character + "gpj.bmp";
        testing::WriteBytes(dir.File(name), Bytes{'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p'});
        const ProgramRun input = testing::RunCli("highlight " + Quoted(dir.File(name)) + " " +
                                                     Quoted(dir.File("out.bmp")) + " --percent 50",
                                                 dir);
        EXPECT_EQ(input.status, 1);
        EXPECT_EQ(input.err, "vizir: " + dir.File(std::string("photo") + c.shown + "gpj.bmp") +
                                 ": not a BMP file\n");
        // An output name too, in a message of the batch: a file where the folder should be.
        testing::WriteBytes(dir.File(std::string("none") + c.character), Bytes{'x'});
        const ProgramRun output =
            testing::RunCli("convert " + Quoted(dir.File(name)) + " --out-dir " +
                                Quoted(dir.File(std::string("none") + c.character)) + " --depth 8",
                            dir);
        EXPECT_EQ(output.status, 2);
        EXPECT_NE(output.err.find(dir.File(std::string("none") + c.shown)), std::string::npos)
            << output.err;
    }
}

}  // namespace
}  // namespace vizir

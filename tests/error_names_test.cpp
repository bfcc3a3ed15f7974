// LoadErrorName and SaveErrorName: every code is named by its own identifier, which the
// Python module hands on as the `code` of its exceptions and tests/read_outcomes.txt records.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "image/codec_result.h"

namespace vizir {
namespace {

template <typename Code>
struct CodeName {
    Code code;
    const char* identifier;
};

// The identifier is the enumerator's own spelling, not typed a second time.
#define VIZIR_LOAD_CODE(name)  \
    CodeName<LoadError> {      \
        LoadError::name, #name \
    }
#define VIZIR_SAVE_CODE(name)  \
    CodeName<SaveError> {      \
        SaveError::name, #name \
    }

// Every code in the order the enum declares it.
const std::vector<CodeName<LoadError>> kLoadCodes = {
    VIZIR_LOAD_CODE(None),
    VIZIR_LOAD_CODE(CannotOpen),
    VIZIR_LOAD_CODE(NotBmp),
    VIZIR_LOAD_CODE(TruncatedHeader),
    VIZIR_LOAD_CODE(UnsupportedCompression),
    VIZIR_LOAD_CODE(UnsupportedBitDepth),
    VIZIR_LOAD_CODE(InvalidWidth),
    VIZIR_LOAD_CODE(InvalidHeight),
    VIZIR_LOAD_CODE(TopDown),
    VIZIR_LOAD_CODE(TooManyPixels),
    VIZIR_LOAD_CODE(RowTooLong),
    VIZIR_LOAD_CODE(OutOfMemory),
    VIZIR_LOAD_CODE(ReadFailed),
    VIZIR_LOAD_CODE(ShortPixelData),
    VIZIR_LOAD_CODE(UnsupportedHeader),
    VIZIR_LOAD_CODE(InvalidPlanes),
    VIZIR_LOAD_CODE(CompressionMismatch),
    VIZIR_LOAD_CODE(EmbeddedImage),
    VIZIR_LOAD_CODE(Os2Compression),
    VIZIR_LOAD_CODE(TopDownCompressed),
    VIZIR_LOAD_CODE(InvalidMasks),
};

const std::vector<CodeName<SaveError>> kSaveCodes = {
    VIZIR_SAVE_CODE(None),          VIZIR_SAVE_CODE(CannotOpen),       VIZIR_SAVE_CODE(WriteFailed),
    VIZIR_SAVE_CODE(ReplaceFailed), VIZIR_SAVE_CODE(TooLarge),         VIZIR_SAVE_CODE(RowTooLong),
    VIZIR_SAVE_CODE(Cancelled),     VIZIR_SAVE_CODE(FolderNotFlushed),
};

#undef VIZIR_LOAD_CODE
#undef VIZIR_SAVE_CODE

// Each code of `codes` gets its identifier, no two the same, and the value after the last
// gets "Unknown": a code appended to the enum and named in the library, but missing here,
// fails; one inserted in the middle shifts the values after it and fails the order check.
template <typename Code>
void ExpectNamedByIdentifier(const std::vector<CodeName<Code>>& codes,
                             const char* (*nameOf)(Code)) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto& [code, identifier] = codes[i];
        SCOPED_TRACE(identifier);
        EXPECT_EQ(static_cast<std::size_t>(code), i) << "the table is out of the enum's order";
        const char* name = nameOf(code);
        ASSERT_NE(name, nullptr);
        EXPECT_GT(std::strlen(name), 0u);
        EXPECT_STREQ(name, identifier);
        EXPECT_TRUE(seen.insert(name).second) << name << " names two codes";
    }
    EXPECT_STREQ(nameOf(static_cast<Code>(codes.size())), "Unknown")
        << "the enum has a code after " << codes.back().identifier << " that this table lacks";
}

TEST(ErrorNames, EveryCodeIsNamedByItsIdentifier) {
    {
        SCOPED_TRACE("LoadError");
        ExpectNamedByIdentifier(kLoadCodes, &LoadErrorName);
    }
    {
        SCOPED_TRACE("SaveError");
        ExpectNamedByIdentifier(kSaveCodes, &SaveErrorName);
    }
}

}  // namespace
}  // namespace vizir

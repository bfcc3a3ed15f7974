// The Windows module as a host process sees it: loaded by name, its export found and called on
// real files, and its version information, string table and type library read back through
// the system's own functions.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/export_cases.h"

namespace {

using HighlightFunction = std::int32_t(__cdecl*)(const wchar_t*, const wchar_t*, std::int32_t,
                                                 std::int32_t, std::int32_t, std::int32_t,
                                                 std::int32_t);

constexpr const wchar_t* ModuleName = L"ViziridODIZuvorezuz.dll";

// Copies unit by unit. wchar_t is 16 bits on Windows, so surrogate pairs pass through unchanged.
std::wstring Wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

// For failure messages only: a character outside ASCII becomes a question mark, so the result
// cannot serve as a path.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

HighlightFunction FindHighlight(HMODULE module) {
    // By way of a plain pointer: the export's type is not the one GetProcAddress declares.
    return reinterpret_cast<HighlightFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "VUZIdodArevi")));
}

// The file is closed even after a short write, and a failed close counts as failure too, since
// buffered bytes may reach the disk only then.
bool WriteFileBytes(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// An empty file gives true and no bytes. When the file cannot be opened, the caller's old contents
// stay as they were.
bool ReadFileBytes(const std::wstring& path, std::vector<std::uint8_t>& bytes) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) return false;
    bytes.clear();
    std::uint8_t buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return true;
}

// Loads the module once for the whole suite and shares its handle and path through static members,
// so the tests run against the same loaded instance.
class ModuleDll : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        module = LoadLibraryW(ModuleName);
        // A failed load only leaves the handle null here; SetUp then fails each test before its
        // body can use it.
        if (module == nullptr) return;
        wchar_t buffer[MAX_PATH];
        const DWORD length = GetModuleFileNameW(module, buffer, MAX_PATH);
        // The version and type library tests open the module by this path, not by its handle.
        modulePath.assign(buffer, length);
    }

    static void TearDownTestSuite() {
        if (module != nullptr) FreeLibrary(module);
        module = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(module, nullptr) << "LoadLibraryW failed: " << GetLastError();
        // The folder is relative to the working directory. The result is ignored because the
        // folder normally exists from an earlier test or run.
        CreateDirectoryW(L"export-cases", nullptr);
    }

    static HMODULE module;
    static std::wstring modulePath;
};

HMODULE ModuleDll::module = nullptr;
std::wstring ModuleDll::modulePath;

// The Linux side is not run here: each case carries the result, size and digest that the output
// must match.
TEST_F(ModuleDll, HighlightWritesTheSameBytesAsTheLinuxBuild) {
    const auto highlight = FindHighlight(module);
    ASSERT_NE(highlight, nullptr);

    const std::wstring folder = L"export-cases";
    for (const auto& c : vizir::exportcases::Cases()) {
        SCOPED_TRACE(c.name);
        const std::wstring stem = folder + L"\\" + Wide(c.fileStem);
        const std::wstring input = stem + L".bmp";
        const std::wstring output = stem + L"-out.bmp";
        // Removes the output of an earlier run; otherwise a call that wrote nothing could still
        // pass on the old bytes.
        DeleteFileW(output.c_str());
        ASSERT_TRUE(WriteFileBytes(input, vizir::exportcases::MakeBmp(c.input)));

        EXPECT_EQ(highlight(input.c_str(), output.c_str(), c.call.x, c.call.y, c.call.xSpan,
                            c.call.ySpan, c.call.percent),
                  c.expectedResult);
        std::vector<std::uint8_t> written;
        ASSERT_TRUE(ReadFileBytes(output, written)) << Narrow(output);
        EXPECT_EQ(written.size(), c.expectedSize);
        // A mismatch prints the digest found as a C++ literal, in hex with its suffix.
        EXPECT_EQ(vizir::exportcases::Fnv1a64(written), c.expectedDigest)
            << std::hex << "0x" << vizir::exportcases::Fnv1a64(written) << "ull";
    }
}

TEST_F(ModuleDll, NonAsciiCasePathIsRepresentableInTheAnsiCodePage) {
    // Otherwise the case above would not test a real conversion.
    BOOL usedDefault = FALSE;
    char narrow[8];
    // The length of -1 includes the terminator, so one single-byte character makes 2. A
    // replacement character would give 2 as well, which is why the default flag is checked
    // separately.
    const int written =
        WideCharToMultiByte(CP_ACP, 0, L"\u00e9", -1, narrow, sizeof narrow, nullptr, &usedDefault);
    EXPECT_EQ(written, 2) << "code page " << GetACP();
    EXPECT_FALSE(usedDefault) << "code page " << GetACP();
}

TEST_F(ModuleDll, RefusedSourceAndMissingOutputAreReportedAsOnEveryPlatform) {
    const auto highlight = FindHighlight(module);
    ASSERT_NE(highlight, nullptr);
    const std::wstring output = L"export-cases\\never-written.bmp";
    // Without this, a file left by an earlier run would fail the check that none of the refused
    // calls creates the output.
    DeleteFileW(output.c_str());
    EXPECT_EQ(highlight(nullptr, output.c_str(), 0, 0, 1, 1, 50), 1);
    EXPECT_EQ(highlight(L"", output.c_str(), 0, 0, 1, 1, 50), 1);
    EXPECT_EQ(highlight(L"export-cases\\no such file.bmp", output.c_str(), 0, 0, 1, 1, 50), 1);
    EXPECT_EQ(GetFileAttributesW(output.c_str()), INVALID_FILE_ATTRIBUTES);

    const std::wstring input = L"export-cases\\null-output.bmp";
    ASSERT_TRUE(WriteFileBytes(input, vizir::exportcases::MakeBmp({24, 0, 3, 3, 5})));
    // A null output with a readable source returns 999, unlike the refused sources above, which
    // return 1.
    EXPECT_EQ(highlight(input.c_str(), nullptr, 0, 0, 1, 1, 50), 999);
}

TEST_F(ModuleDll, ExportsOnlyTheHighlightFunction) {
    EXPECT_NE(GetProcAddress(module, MAKEINTRESOURCEA(1)), nullptr);
    // Looking up ordinal 1 and looking up the name must lead to the same address. Nothing may sit
    // at ordinal 2, and the entry point must not be exported by name.
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), GetProcAddress(module, "VUZIdodArevi"));
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(2)), nullptr);
    EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr);
}

TEST_F(ModuleDll, ThreadsStartedWhileLoadedComeAndGo) {
    // The loader sends thread attach and detach to the module for each of these.
    for (int i = 0; i < 3; ++i) std::thread([] {}).join();
    // A crash in those notifications would end the process before this line; the lookup then shows
    // that the module still answers.
    EXPECT_NE(GetProcAddress(module, "VUZIdodArevi"), nullptr);
}

// One node of a version resource: length, value length, type, key, value, children.
struct VersionNode {
    // Held without its terminating zero.
    std::wstring key;
    // 1 marks a text value, whose stored length counts characters; other types are measured in
    // bytes.
    std::uint16_t type = 0;
    // The raw bytes without padding; a text value may still hold its terminator, which TextValue
    // strips.
    std::vector<std::uint8_t> value;
    std::vector<VersionNode> children;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays. The parser measures offsets from
// the start of the whole resource, so nested nodes align the same way as the root.
std::size_t Align4(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

// Reads the node at begin and, recursively, its children. Each child gets its parent's end as its
// limit, so a wrong length cannot lead outside the parent. On success, end is where this node
// stops, before any padding. On false, the node may be partly filled and must not be used.
bool ParseVersionNode(const std::uint8_t* base, std::size_t begin, std::size_t limit,
                      VersionNode& node, std::size_t& end) {
    auto word = [&](std::size_t at) {
        return static_cast<std::uint16_t>(base[at] | (base[at + 1] << 8));
    };
    // The three header words must lie within the limit before any of them is read.
    if (begin + 6 > limit) return false;
    const std::size_t length = word(begin);
    const std::size_t valueLength = word(begin + 2);
    node.type = word(begin + 4);
    end = begin + length;
    // A length below the header size would put end before the key, and a zero length would keep
    // the caller's child loop from advancing.
    if (length < 6 || end > limit) return false;
    std::size_t at = begin + 6;
    while (at + 2 <= end && word(at) != 0) {
        node.key.push_back(static_cast<wchar_t>(word(at)));
        at += 2;
    }
    // Skips the terminator, then the padding. For the root, the 15 characters of VS_VERSION_INFO
    // end at 6 + 30 = 36, the terminator at 38, and the value starts at 40.
    at = Align4(at + 2);
    // Text values count characters, binary ones bytes.
    const std::size_t valueBytes = node.type == 1 ? valueLength * 2 : valueLength;
    if (at + valueBytes > end) return false;
    node.value.assign(base + at, base + at + valueBytes);
    at = Align4(at + valueBytes);
    while (at < end) {
        VersionNode child;
        std::size_t childEnd;
        if (!ParseVersionNode(base, at, end, child, childEnd)) return false;
        node.children.push_back(std::move(child));
        // A child's length need not include the padding before its next sibling. After the last
        // child this may step past end, so the loop tests for less than, not for equality.
        at = Align4(childEnd);
    }
    return true;
}

// Joins byte pairs, low byte first, and drops trailing zeros, so an empty value compares equal to
// an empty string with or without a stored terminator.
std::wstring TextValue(const VersionNode& node) {
    std::wstring text;
    for (std::size_t i = 0; i + 1 < node.value.size(); i += 2)
        text.push_back(static_cast<wchar_t>(node.value[i] | (node.value[i + 1] << 8)));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

// The order matters: the raw block test compares entries by index, while the version API test
// looks them up by key. The static vector keeps the returned reference valid.
const std::vector<std::pair<std::wstring, std::wstring>>& ExpectedStrings() {
    static const std::vector<std::pair<std::wstring, std::wstring>> strings = {
        {L"CompanyName", L""},
        {L"FileDescription", L"ViziridODIZuvorezuz DLL"},
        {L"FileVersion", L"1, 0, 0, 1"},
        {L"InternalName", L"ViziridODIZuvorezuz"},
        {L"LegalCopyright", L"Copyright (C) The ViziridODIZuvorezuz developers"},
        {L"LegalTrademarks", L""},
        {L"OriginalFilename", L"ViziridODIZuvorezuz.DLL"},
        {L"ProductName", L"ViziridODIZuvorezuz Dynamic Link Library"},
        {L"ProductVersion", L"1, 0, 0, 1"},
        {L"OLESelfRegister", L""},
    };
    return strings;
}

TEST_F(ModuleDll, VersionInformationThroughTheVersionApi) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(modulePath.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(modulePath.c_str(), 0, size, block.data()));

    // This pointer and the later query results point into the block, so they are not freed and are
    // valid only while the block lives.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength));
    ASSERT_EQ(fixedLength, sizeof(VS_FIXEDFILEINFO));
    const struct {
        const char* field;
        DWORD actual;
        DWORD expected;
    } fields[] = {
        {"signature", fixed->dwSignature, 0xFEEF04BD},
        {"file version, high", fixed->dwFileVersionMS, 0x00010000},
        {"file version, low", fixed->dwFileVersionLS, 0x00000001},
        {"product version, high", fixed->dwProductVersionMS, 0x00010000},
        {"product version, low", fixed->dwProductVersionLS, 0x00000001},
        {"flags mask", fixed->dwFileFlagsMask, 0x3F},
        {"flags", fixed->dwFileFlags, 0},
        {"operating system", fixed->dwFileOS, 4},
        {"file type", fixed->dwFileType, 2},
        {"subtype", fixed->dwFileSubtype, 0},
        {"date, high", fixed->dwFileDateMS, 0},
        {"date, low", fixed->dwFileDateLS, 0},
    };
    // Checking from a table lets one run report every field that differs, each under its own name.
    for (const auto& f : fields) EXPECT_EQ(f.actual, f.expected) << f.field;

    WORD* translation = nullptr;
    UINT translationLength = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &translationLength));
    // Four bytes are exactly one pair of words, language then code page, so a second translation
    // would fail here.
    ASSERT_EQ(translationLength, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    for (const auto& [key, expected] : ExpectedStrings()) {
        SCOPED_TRACE(Narrow(key));
        // The table's name is that same pair in hex: 0409 for the language and 04B0 for 1200.
        const std::wstring query = L"\\StringFileInfo\\040904B0\\" + key;
        wchar_t* value = nullptr;
        UINT valueLength = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value),
                                   &valueLength));
        EXPECT_EQ(std::wstring(value), expected);
    }
}

// Copies the bytes of a US English resource, or gives none when it is not found. The locked
// pointer refers to the module's own memory, so there is nothing to free.
std::vector<std::uint8_t> RawResource(HMODULE module, const wchar_t* type, const wchar_t* name) {
    HRSRC found = FindResourceExW(module, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const std::uint8_t*>(LockResource(loaded));
    return std::vector<std::uint8_t>(data, data + SizeofResource(module, found));
}

// Parses the raw resource because queries by key can show neither the order of the entries nor
// extra ones.
TEST_F(ModuleDll, VersionBlockHoldsTheKeysInOrderAndOneTranslation) {
    const std::vector<std::uint8_t> raw = RawResource(module, RT_VERSION, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(raw.empty());
    VersionNode root;
    std::size_t end;
    ASSERT_TRUE(ParseVersionNode(raw.data(), 0, raw.size(), root, end));
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    ASSERT_EQ(root.children.size(), 2u);

    const VersionNode& stringInfo = root.children[0];
    EXPECT_EQ(stringInfo.key, L"StringFileInfo");
    ASSERT_EQ(stringInfo.children.size(), 1u);
    const VersionNode& table = stringInfo.children[0];
    EXPECT_EQ(table.key, L"040904B0");
    // Must stop the test on a mismatch, since the loop below indexes both lists together.
    ASSERT_EQ(table.children.size(), ExpectedStrings().size());
    for (std::size_t i = 0; i < table.children.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table.children[i].key, ExpectedStrings()[i].first);
        EXPECT_EQ(table.children[i].type, 1);
        EXPECT_EQ(TextValue(table.children[i]), ExpectedStrings()[i].second);
    }

    const VersionNode& varInfo = root.children[1];
    EXPECT_EQ(varInfo.key, L"VarFileInfo");
    ASSERT_EQ(varInfo.children.size(), 1u);
    EXPECT_EQ(varInfo.children[0].key, L"Translation");
    // The words 0x0409 and 0x04B0, each stored low byte first.
    EXPECT_EQ(varInfo.children[0].value, (std::vector<std::uint8_t>{0x09, 0x04, 0xB0, 0x04}));
}

TEST_F(ModuleDll, StringTableHoldsTheSocketsMessage) {
    wchar_t buffer[128] = {};
    const int length = LoadStringW(module, 101, buffer, 128);
    // The returned length leaves out the terminator. A missing string gives length 0, so the
    // comparison fails against an empty text.
    EXPECT_EQ(std::wstring(buffer, length), L"Windows sockets initialization failed.");
    // Strings are stored in blocks of sixteen, and 100 and 102 share the block of 101. They must
    // be empty slots, for which the call returns 0.
    for (const UINT other : {100u, 102u}) EXPECT_EQ(LoadStringW(module, other, buffer, 128), 0);
}

// The context is the language list of a single resource. Returning TRUE keeps the enumeration
// going; FALSE would stop it at the first language.
BOOL CALLBACK NoteLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR context) {
    reinterpret_cast<std::vector<WORD>*>(context)->push_back(language);
    return TRUE;
}

// Builds a key such as #16/#1 from type and name, writing integer identifiers as numbers because
// they are not pointers to text. Indexing the map creates the entry before the languages are
// listed, and NoteLanguage fills it.
BOOL CALLBACK NoteName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
    auto& languages = *reinterpret_cast<std::map<std::wstring, std::vector<WORD>>*>(context);
    const std::wstring typeText = IS_INTRESOURCE(type)
                                      ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(type))
                                      : std::wstring(type);
    const std::wstring nameText = IS_INTRESOURCE(name)
                                      ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name))
                                      : std::wstring(name);
    EnumResourceLanguagesW(module, type, name, NoteLanguage,
                           reinterpret_cast<LONG_PTR>(&languages[typeText + L"/" + nameText]));
    return TRUE;
}

// First step of the chain: for each type it lists the names through NoteName, handing on the map
// pointer unchanged.
BOOL CALLBACK NoteType(HMODULE module, LPWSTR type, LONG_PTR context) {
    EnumResourceNamesW(module, type, NoteName, context);
    return TRUE;
}

TEST_F(ModuleDll, CarriesExactlyItsThreeResourcesAllInUsEnglish) {
    std::map<std::wstring, std::vector<WORD>> languages;
    EnumResourceTypesW(module, NoteType, reinterpret_cast<LONG_PTR>(&languages));
    const std::map<std::wstring, std::vector<WORD>> expected = {
        {L"#16/#1", {0x0409}},      // version information
        {L"#6/#7", {0x0409}},       // string table block holding 96..111
        {L"TYPELIB/#1", {0x0409}},  // type library
    };
    // Comparing whole maps makes an extra resource, a missing one or a second language fail alike.
    EXPECT_EQ(languages, expected);
}

TEST_F(ModuleDll, TypeLibraryNamesTheLibraryAndDescribesNoTypes) {
    const std::vector<std::uint8_t> raw = RawResource(module, L"TYPELIB", MAKEINTRESOURCEW(1));
    // Guards the read of the first four bytes below.
    ASSERT_GE(raw.size(), 4u);
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 4), "MSFT");

    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without registering it, so the test leaves the registry
    // alone.
    ASSERT_EQ(LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, &library), S_OK);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    const GUID expectedGuid = {
        0x02517953, 0x410d, 0x4153, {0x8c, 0xa7, 0x68, 0xcd, 0xd9, 0x64, 0x13, 0x24}};
    EXPECT_TRUE(IsEqualGUID(attributes->guid, expectedGuid));
    EXPECT_EQ(attributes->lcid, 0x0409u);
    EXPECT_EQ(attributes->syskind, SYS_WIN32);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    // The attributes belong to the library and must go back to it before its own release; they may
    // not be read after this.
    library->ReleaseTLibAttr(attributes);

    EXPECT_EQ(library->GetTypeInfoCount(), 0u);

    BSTR name = nullptr, help = nullptr, helpFile = nullptr;
    DWORD context = 0;
    // Index -1 asks for the documentation of the library itself, not of one of its types.
    ASSERT_EQ(library->GetDocumentation(-1, &name, &help, &context, &helpFile), S_OK);
    // A wide string cannot be built from a null pointer, so a missing name is shown as a marker
    // and fails the comparison.
    EXPECT_EQ(std::wstring(name != nullptr ? name : L"<none>"), L"ViziridODIZuvorezuz");
    EXPECT_EQ(help, nullptr);
    EXPECT_EQ(helpFile, nullptr);
    EXPECT_EQ(context, 0u);
    // The caller owns the returned strings. SysFreeString accepts null, so the absent help texts
    // need no check.
    SysFreeString(name);
    SysFreeString(help);
    SysFreeString(helpFile);
    library->Release();
}

}  // namespace

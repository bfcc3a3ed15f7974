// vizir info: what a BMP file's headers say and what a load would make of it, found by reading
// the file once without loading its pixels.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command.h"
#include "cli/load_preview.h"

namespace vizir::cli {
namespace {

// Describes files without loading their pixels. For each path RunInfo calls DescribeFile, which
// previews the file under the strict and the extended rules, applies each set's short-file rule,
// and renders the result as JSON, one line or a text block. The global strict flag decides which
// outcome is in force and so what counts as loading; the JSON and text forms show the other
// outcome too. Text is printed file by file, while JSON is gathered and printed at the end,
// because several files form one array.
struct InfoOptions {
    std::vector<std::string> files;
    // Wins over brief when both are set, since DescribeFile tests it first.
    bool json = false;
    bool brief = false;
    // Affects the exit status alone; the printed description is the same with or without it.
    bool check = false;
};

void AppendUnicodeEscape(std::string& out, unsigned codePoint) {
    // Room for a backslash, the u, four hex digits and the terminator. Callers pass values up to
    // 0xFFFD; a code point above 0xFFFF would need a surrogate pair, which is not made here.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", codePoint);
    out += escaped;
}

// A JSON string of `text` that is always valid UTF-8: a byte that is not part of well-formed
// UTF-8 becomes U+FFFD (written \ufffd), the controls U+0000 to U+001F, DEL and U+0080 to
// U+009F are written as \u escapes, the rest of the characters as they are.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            AppendUnicodeEscape(out, 0xFFFD);
            ++i;
            continue;
        }
        if (length > 1) {
            if (u == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                AppendUnicodeEscape(out, static_cast<unsigned char>(text[i + 1]));
            } else {
                out.append(text, i, length);
            }
            i += length;
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    AppendUnicodeEscape(out, u);
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// "BM" for 19778; the two bytes as characters when they are printable.
std::string SignatureText(std::uint16_t type) {
    // The field is little-endian in the file, so its low byte comes first: 19778 is 0x4D42, giving
    // 0x42 'B' and then 0x4D 'M'.
    const char first = static_cast<char>(type & 0xFF);
    const char second = static_cast<char>(type >> 8);
    const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
    // One unprintable byte is enough for an empty result, on which TextOf prints the number
    // without a quoted signature.
    if (!printable(first) || !printable(second)) return "";
    return std::string{first, second};
}

std::string CompressionNameOrUnknown(std::uint32_t compression) {
    // A null name must be replaced before it reaches std::string, which cannot be built from a
    // null pointer.
    const char* name = CompressionName(compression);
    return name ? name : "unknown";
}

// Which header fields the file holds, in the order they are printed: the five of the file
// header, then the eleven of the info header. Under strict rules a field is held when the file
// holds its bytes; under extended rules when the file's form has it (no file header in a
// header-less file, five fields in an OS/2 1.x header, the fields within biSize otherwise).
struct HeldFields {
    // Indexes follow the print order, so file[4] is bfOffBits and info[4] is biBitCount; both
    // printers rely on that. A default-made value means that no field is held.
    bool file[5] = {};
    bool info[11] = {};
};

HeldFields FieldsHeld(const BothPreviews& both, bool extendedFields) {
    // The offset just past each field, counted from the start of its own header. The file header's
    // fields of 2, 4, 2, 2 and 4 bytes end at 2, 6, 8, 10 and 14.
    constexpr std::size_t fileEnds[5] = {2, 6, 8, 10, 14};
    constexpr std::size_t infoEnds[11] = {4, 8, 12, 14, 16, 20, 24, 28, 32, 36, 40};
    HeldFields held;
    if (extendedFields) {
        const std::uint32_t size = both.extendedInfoHeader.biSize;
        for (bool& f : held.file) f = both.extendedHasFileHeader;
        // An OS/2 1.x header is 12 bytes long with narrower width and height fields, so these
        // offsets do not fit it: comparing them with 12 would yield three fields instead of its
        // five. For the other headers a biSize of 16 holds the first five fields and 40 holds all
        // eleven.
        for (int i = 0; i < 11; ++i)
            held.info[i] = both.extendedOs2v1 ? i < 5 : infoEnds[i] <= size;
        return held;
    }
    const std::size_t bytes = both.strict.headerBytes;
    for (int i = 0; i < 5; ++i) held.file[i] = fileEnds[i] <= bytes;
    // Info header offsets are shifted by the 14 bytes of the file header. With 30 header bytes
    // present, biBitCount ends at 14 + 16 = 30 and is held, while biCompression ends at 34 and is
    // not.
    for (int i = 0; i < 11; ++i) held.info[i] = 14 + infoEnds[i] <= bytes;
    return held;
}

// The format a file that is not a BMP file is in, where its first bytes tell; null otherwise.
const char* ForeignFormat(const BothPreviews& both) {
    const LoadResult& strict = both.strict.result;
    const LoadResult& extended = both.extended.result;
    // A format name counts only together with a NotBmp error. The extended outcome is asked first;
    // when it has no name, the strict one decides and may still yield null.
    if (extended.error == LoadError::NotBmp && extended.foreignFormat)
        return extended.foreignFormat;
    if (strict.error == LoadError::NotBmp) return strict.foreignFormat;
    return nullptr;
}

// The "load" object of one set of rules.
std::string OutcomeJson(const RulesOutcome& r) {
    std::ostringstream out;
    const bool ok = r.result.ok();
    // A refused load has no meaningful dimensions or resolution, so these print as null instead of
    // whatever the outcome happens to contain.
    const auto number = [ok](std::int64_t value) {
        return ok ? std::to_string(value) : std::string("null");
    };
    out << "{\"ok\": " << (ok ? "true" : "false")
        << ", \"reason\": " << (ok ? std::string("null") : JsonString(r.result.Message()))
        << ", \"width\": " << number(r.width) << ", \"height\": " << number(r.height)
        << ", \"bitDepth\": " << number(r.bitDepth)
        << ", \"paletteSize\": " << number(r.paletteSize)
        << ", \"xPelsPerMeter\": " << number(r.xPelsPerMeter)
        << ", \"yPelsPerMeter\": " << number(r.yPelsPerMeter)
        << ", \"horizontalDpi\": " << number(r.horizontalDpi)
        << ", \"verticalDpi\": " << number(r.verticalDpi)
        << ", \"truncated\": " << (ok && r.result.truncated() ? "true" : "false")
        << ", \"missingRows\": " << (ok ? r.result.missingRows : 0) << "}";
    return out.str();
}

// "read", "read; 3 of 8 rows missing" or "refused: REASON".
std::string OutcomeText(const RulesOutcome& r) {
    if (!r.result.ok()) return "refused: " + r.result.Message();
    if (r.result.truncated()) {
        return "read; pixel data ends early: " + std::to_string(r.result.missingRows) + " of " +
               std::to_string(r.height) + " rows missing";
    }
    return "read";
}

// The object ends without a newline, because RunInfo adds either a newline after a single object
// or the separators of an array.
std::string JsonOf(const std::string& path, const BothPreviews& both, bool strict) {
    const LoadPreview& p = both.strict;
    // The header fields as the rules in force read them.
    const bool extendedFields = !strict && both.extendedHeadersRead;
    // Falls back to the strict preview's headers when extended rules are in force but read none.
    // FieldsHeld gets the same flag, so the values and their held marks come from the same
    // reading.
    const BmpFileHeader& f = extendedFields ? both.extendedFileHeader : p.fileHeader;
    const BmpInfoHeader& h = extendedFields ? both.extendedInfoHeader : p.infoHeader;
    // A named object, so that the two references below can bind to either outcome and stay valid
    // until the function returns.
    const RulesOutcome strictOutcome = p;
    const RulesOutcome& inForce = strict ? strictOutcome : both.extended;
    const RulesOutcome& other = strict ? both.extended : strictOutcome;
    const char* foreign = ForeignFormat(both);
    HeldFields held = FieldsHeld(both, extendedFields);
    // For a file in another format the header bytes would be read as unrelated numbers, so every
    // field is made null.
    if (foreign) held = HeldFields{};
    // The 64-bit parameter takes signed and unsigned 32-bit fields alike: a negative biHeight
    // keeps its sign and a large biSize does not turn negative.
    const auto field = [](bool isHeld, std::int64_t value) {
        return isHeld ? std::to_string(value) : std::string("null");
    };
    std::ostringstream out;
    out << "{\n  \"file\": " << JsonString(path) << ",\n";
    out << "  \"format\": " << (foreign ? JsonString(foreign) : std::string("null")) << ",\n";
    out << "  \"fileHeader\": {\"bfType\": " << field(held.file[0], f.bfType)
        << ", \"bfSize\": " << field(held.file[1], f.bfSize)
        << ", \"bfReserved1\": " << field(held.file[2], f.bfReserved1)
        << ", \"bfReserved2\": " << field(held.file[3], f.bfReserved2)
        << ", \"bfOffBits\": " << field(held.file[4], f.bfOffBits) << "},\n";
    out << "  \"infoHeader\": {\"biSize\": " << field(held.info[0], h.biSize)
        << ", \"biWidth\": " << field(held.info[1], h.biWidth)
        << ", \"biHeight\": " << field(held.info[2], h.biHeight)
        << ", \"biPlanes\": " << field(held.info[3], h.biPlanes)
        << ", \"biBitCount\": " << field(held.info[4], h.biBitCount)
        << ", \"biCompression\": " << field(held.info[5], h.biCompression)
        << ", \"biSizeImage\": " << field(held.info[6], h.biSizeImage)
        << ", \"biXPelsPerMeter\": " << field(held.info[7], h.biXPelsPerMeter)
        << ", \"biYPelsPerMeter\": " << field(held.info[8], h.biYPelsPerMeter)
        << ", \"biClrUsed\": " << field(held.info[9], h.biClrUsed)
        << ", \"biClrImportant\": " << field(held.info[10], h.biClrImportant) << "},\n";
    // The depth the file records, repeated from biBitCount; the bitDepth inside the outcome
    // objects is what a load would give.
    out << "  \"fileBitDepth\": " << field(held.info[4], h.biBitCount) << ",\n";
    out << "  \"rules\": " << (strict ? "\"strict\"" : "\"extended\"") << ",\n";
    out << "  \"form\": " << (both.form.empty() ? std::string("null") : JsonString(both.form))
        << ",\n";
    // The key names the rules that are not in force: under strict it is "extended", otherwise
    // "strict". The outcome that is in force always goes under "load".
    out << "  " << (strict ? "\"extended\": " : "\"strict\": ") << OutcomeJson(other) << ",\n";
    out << "  \"load\": " << OutcomeJson(inForce) << "\n}";
    return out.str();
}

// One line: "photo.bmp BMP 4000x3000 24-bit 36.0 MB, complete", "logo.bmp PNG, not a BMP
// file" or "x.bmp refused: REASON". `bytes` is the file's length, negative when unknown.
std::string BriefLine(const std::string& path, const BothPreviews& both, bool strict,
                      std::int64_t bytes) {
    const RulesOutcome strictOutcome = both.strict;
    const RulesOutcome& r = strict ? strictOutcome : both.extended;
    std::string line = TerminalText(path) + " ";
    // Asked before the refusal, so that a recognised format is named instead of being shown as a
    // refused load.
    if (const char* foreign = ForeignFormat(both)) return line + foreign + ", not a BMP file\n";
    if (!r.result.ok()) return line + "refused: " + TerminalText(r.result.Message()) + "\n";
    line += "BMP " + std::to_string(r.width) + "x" + std::to_string(r.height) + " " +
            std::to_string(r.bitDepth) + "-bit";
    // An unknown length leaves the size out of the line and the rest unchanged.
    if (bytes >= 0) {
        // Decimal units, as file managers and identify show them.
        const auto value = static_cast<double>(bytes);
        char size[32];
        // Counts below 1000 are exact; above that one decimal is shown, so 1500 bytes give 1.5 kB
        // and 36000054 give 36.0 MB. The unit is picked before rounding, which is why 999999 bytes
        // read 1000.0 kB.
        if (bytes < 1000) {
            std::snprintf(size, sizeof size, " %lld B", static_cast<long long>(bytes));
        } else {
            const bool giga = value >= 1e9;
            const bool mega = value >= 1e6;
            std::snprintf(size, sizeof size, " %.1f %s",
                          value / (giga   ? 1e9
                                   : mega ? 1e6
                                          : 1e3),
                          giga   ? "GB"
                          : mega ? "MB"
                                 : "kB");
        }
        line += size;
    }
    line += r.result.truncated() ? ", " + std::to_string(r.result.missingRows) + " of " +
                                       std::to_string(r.height) + " rows missing"
                                 : ", complete";
    return line + "\n";
}

std::string TextOf(const std::string& path, const BothPreviews& both, bool strict) {
    const LoadPreview& p = both.strict;
    // The header fields as the rules in force read them.
    const bool extendedFields = !strict && both.extendedHeadersRead;
    const BmpFileHeader& f = extendedFields ? both.extendedFileHeader : p.fileHeader;
    const BmpInfoHeader& h = extendedFields ? both.extendedInfoHeader : p.infoHeader;
    const RulesOutcome strictOutcome = p;
    const RulesOutcome& r = strict ? strictOutcome : both.extended;
    std::ostringstream out;
    out << TerminalText(path) << "\n";
    if (const char* foreign = ForeignFormat(both)) {
        // No BMP header fields: the file has none.
        const bool vowel = std::strchr("AEIOU", foreign[0]) != nullptr;
        // The article follows the first letter: "an ICO file", but "a PNG file".
        out << "format             " << (vowel ? "an " : "a ") << foreign
            << " file, not a BMP file\n";
    } else {
        const HeldFields held = FieldsHeld(both, extendedFields);
        const auto line = [&out](const char* name, bool isHeld, const std::string& value) {
            // Two spaces and a name padded to 17 put each value in column 20, in line with the
            // unindented labels elsewhere. A name must not exceed 17 characters, since the
            // unsigned subtraction would wrap to a huge count.
            out << "  " << name << std::string(17 - std::strlen(name), ' ')
                << (isHeld ? value : std::string("(not in the file)")) << "\n";
        };
        const std::string signature = SignatureText(f.bfType);
        out << "file header\n";
        line("bfType", held.file[0],
             std::to_string(f.bfType) + (signature.empty() ? "" : " \"" + signature + "\""));
        line("bfSize", held.file[1], std::to_string(f.bfSize));
        line("bfReserved1", held.file[2], std::to_string(f.bfReserved1));
        line("bfReserved2", held.file[3], std::to_string(f.bfReserved2));
        line("bfOffBits", held.file[4], std::to_string(f.bfOffBits));
        out << "info header\n";
        line("biSize", held.info[0], std::to_string(h.biSize));
        line("biWidth", held.info[1], std::to_string(h.biWidth));
        line("biHeight", held.info[2], std::to_string(h.biHeight));
        line("biPlanes", held.info[3], std::to_string(h.biPlanes));
        line("biBitCount", held.info[4], std::to_string(h.biBitCount));
        line("biCompression", held.info[5],
             std::to_string(h.biCompression) + " (" + CompressionNameOrUnknown(h.biCompression) +
                 ")");
        line("biSizeImage", held.info[6], std::to_string(h.biSizeImage));
        line("biXPelsPerMeter", held.info[7], std::to_string(h.biXPelsPerMeter));
        line("biYPelsPerMeter", held.info[8], std::to_string(h.biYPelsPerMeter));
        line("biClrUsed", held.info[9], std::to_string(h.biClrUsed));
        line("biClrImportant", held.info[10], std::to_string(h.biClrImportant));
        out << "file bit depth     "
            << (held.info[4] ? std::to_string(h.biBitCount) : std::string("(not in the file)"))
            << "\n";
    }
    if (!both.form.empty()) out << "form               " << TerminalText(both.form) << "\n";
    // Both outcomes are printed whichever rules are in force, also for a foreign format; the load
    // section after them covers only the rules in force.
    out << "extended rules     " << TerminalText(OutcomeText(both.extended)) << "\n";
    out << "strict rules       " << TerminalText(OutcomeText(strictOutcome)) << "\n";
    if (!r.result.ok()) {
        out << "load               refused: " << TerminalText(r.result.Message()) << "\n";
    } else {
        // A stored 0 means that no resolution is set. Marking it explains why the dots per inch
        // below still show a number.
        const auto ppm = [](std::int32_t value) {
            return value == 0 ? std::string("0 (unset)") : std::to_string(value);
        };
        out << "load               accepted" << (strict ? " (strict rules)" : "") << "\n";
        out << "  size             " << r.width << " x " << r.height << "\n";
        out << "  bit depth        " << r.bitDepth << "\n";
        out << "  palette entries  " << r.paletteSize << "\n";
        out << "  pixels per metre " << ppm(r.xPelsPerMeter) << " x " << ppm(r.yPelsPerMeter)
            << "\n";
        out << "  dots per inch    " << r.horizontalDpi << " x " << r.verticalDpi << "\n";
        out << "  pixel data       "
            << (r.result.truncated() ? "ends early: " + std::to_string(r.result.missingRows) +
                                           " of " + std::to_string(r.height) + " rows missing"
                                     : std::string("complete"))
            << "\n";
    }
    return out.str();
}

// Lets the unique_ptr close the file on every return path. The pointer does not call its deleter
// when it is null, so fclose is not reached after a failed open.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Makes an accepted outcome whose pixel data ends early a refusal, when `refuses`.
void RefuseIfShort(RulesOutcome& outcome, bool refuses) {
    // Only the error changes; the row counts stay. An outcome that was already refused keeps its
    // own reason, and Message then explains the new refusal like any other.
    if (refuses && outcome.result.ok() && outcome.result.truncated()) {
        outcome.result.error = LoadError::ShortPixelData;
    }
}

// Describes one file into `out`; false when it cannot be opened (reported), and `loads`
// whether the rules in force load it.
bool DescribeFile(const std::string& path, const InfoOptions& options, const GlobalOptions& global,
                  std::string& out, bool& loads) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(InputPath(path).c_str(), "rb"));
    if (!file) {
        // Saved at once, because the directory lookup below may overwrite errno. That lookup takes
        // an error_code so that a failure in it does not throw.
        const int openError = errno;
        std::error_code error;
        ReportError(path, std::filesystem::is_directory(path, error) ? SystemErrorText(EISDIR)
                                                                     : SystemErrorText(openError));
        return false;
    }
    struct stat status {};
    // Opening a directory for reading can succeed and fail only at the first read, so the open
    // file is checked as well. If fstat fails the file is still described, only without a size.
    const bool known = fstat(fileno(file.get()), &status) == 0;
    if (known && S_ISDIR(status.st_mode)) {
        ReportError(path, SystemErrorText(EISDIR));
        return false;
    }
    // Each set of rules then applies its own short-file rule: under the default a short file
    // is refused by extended rules and read by strict ones.
    LoadOptions preview = LoadOptionsOf(global);
    // The preview must not refuse short files itself: it runs once for both sets of rules, which
    // may differ on this, and the missing rows have to be known before each rule is applied below.
    preview.refuseShort = false;
    BothPreviews both = PreviewBoth(file.get(), preview);
    RefuseIfShort(both.strict, RefusesShort(global, true));
    RefuseIfShort(both.extended, RefusesShort(global, false));
    // Taken after the short-file rules, so that --check also fails on a file refused only for its
    // missing rows.
    loads = (global.strict ? both.strict.result : both.extended.result).ok();
    if (options.json) {
        out = JsonOf(path, both, global.strict);
    } else if (options.brief) {
        // Only a regular file's st_size is its length; for a pipe or a device -1 makes BriefLine
        // leave the size out.
        const bool regular = known && S_ISREG(status.st_mode);
        out = BriefLine(path, both, global.strict, regular ? std::int64_t{status.st_size} : -1);
    } else {
        out = TextOf(path, both, global.strict);
    }
    return true;
}

int RunInfo(const InfoOptions& options, const GlobalOptions& global) {
    int status = kExitOk;
    // Keeps the text of every file described so far. JSON is assembled from it at the end; the
    // text form only asks whether a block came before, so no blank line precedes the first one.
    std::vector<std::string> described;
    for (const std::string& path : options.files) {
        std::string text;
        bool loads = false;
        if (!DescribeFile(path, options, global, text, loads)) {
            // The status moves only from success to failure, so a good file later in the list does
            // not hide an earlier error, and the remaining files are still described.
            status = kExitInput;
            continue;
        }
        if (options.check && !loads) status = kExitInput;
        if (!options.json) {
            // Blocks apart by a blank line; one line each in the brief form.
            if (!options.brief && !described.empty()) std::fputs("\n", stdout);
            std::fputs(text.c_str(), stdout);
        }
        // Comes after the printing above, since the move gives up the contents of text.
        described.push_back(std::move(text));
    }
    if (options.json) {
        // One file: its object; several: one array of them.
        std::string out;
        // Decided by how many files were asked for, not by how many could be described: two names
        // with one unreadable still give an array, with one element. A single file that cannot be
        // opened prints nothing.
        if (options.files.size() == 1) {
            if (!described.empty()) out = described.front() + "\n";
        } else {
            out = "[";
            // The newline or comma goes before each object, so none trails: two files give "[",
            // the first object, a comma, the second object and "]". With none described the array
            // is empty but still valid JSON.
            for (std::size_t i = 0; i < described.size(); ++i)
                out += (i == 0 ? "\n" : ",\n") + described[i];
            out += "\n]\n";
        }
        std::fputs(out.c_str(), stdout);
    }
    return status;
}

// FILE is required, so RunInfo gets at least one path. Nothing here excludes --brief together with
// --json.
void DeclareInfoOptions(CLI::App& command, InfoOptions& options) {
    command.add_option("FILE", options.files, "the files to describe (any file, BMP or not)")
        ->required();
    command.add_flag("-b,--brief", options.brief,
                     "one line a file: \"photo.bmp BMP 4000x3000 24-bit 36.0 MB, complete\", "
                     "\"x.bmp refused: REASON\" or \"logo.bmp PNG, not a BMP file\"");
    command.add_flag("--check", options.check,
                     "exit with status 1 when a file does not load by the rules in force, as "
                     "identify does (without it the status is 0 once every file was described)");
    command.add_flag("--json", options.json,
                     "print one JSON object a file (an array of them for several files) with "
                     "the keys format (another format's name, "
                     "or null for a BMP file), fileHeader, infoHeader (fields "
                     "bfType ... biClrImportant, null where the file does not hold one), "
                     "fileBitDepth and load (ok, reason, width, "
                     "height, bitDepth, paletteSize, xPelsPerMeter, yPelsPerMeter, "
                     "horizontalDpi, verticalDpi, truncated, missingRows) by the rules in force, "
                     "rules (\"extended\" or \"strict\"), form (the file's form, null when "
                     "it has none) and the other rules' outcome under strict or extended; the "
                     "values of a refused load are null");
}

}  // namespace

void AddInfoCommand(CLI::App& app, CommandContext& context) {
    CommandHelp help;
    help.name = "info";
    help.description =
        "Describe a file: its file header and info header field by field as stored, the bit "
        "depth it records, and what loading makes of it (accepted or the reason for refusal; "
        "size, bit depth, palette entries, resolution in pixels per metre and dots per inch, "
        "and whether the pixel data ends early), under extended rules (the default) or --strict, "
        "with what the other set of rules makes of it.\n  vizir [--strict] info FILE... [--json | "
        "--brief] [--check]";
    // The resolution note matches the "(unset)" mark in TextOf, and "(not in the file)" is the
    // literal text printed there; keep the wording in step.
    help.notes =
        "A header field the file does not hold shows as \"(not in the file)\" (null in "
        "--json): a field past the file's end, the file header of a header-less file, a field "
        "an OS/2 header has not. A file in another format (PNG, JPEG, GIF, TIFF, ICO, CUR, "
        "WebP) is named as such, with no BMP header fields. A resolution of 0 is unset and "
        "reads as 96 dots per inch.";
    help.exitStatus.ok =
        "every file was described, also when it is not a BMP file or loading refuses it";
    help.exitStatus.input =
        "a file cannot be opened (the others are still described), or with --check a file "
        "does not load";
    // RunInfo returns only the success and input statuses, so the help text for a failed output is
    // emptied.
    help.exitStatus.output.clear();
    AddCommand<InfoOptions>(app, context, help, DeclareInfoOptions, RunInfo);
}

}  // namespace vizir::cli

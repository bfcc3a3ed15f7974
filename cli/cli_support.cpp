/*
 * Prints the messages of the subcommands and wraps loading and saving so that failures come out in
 * one form. Paths and messages are escaped by TerminalText, and ReportError and SetProgressLine
 * share one mutex and one remembered progress line, so output from several threads does not mix.
 * ReportError also notes a full disk per thread, which TakeFullDiskReport hands back once.
 * LoadForCommand and SaveForCommand do their work themselves, while ReportOperation turns the
 * result of a finished operation into the same messages and an exit status.
 */
#include "cli/cli_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "bmpfile/bmp_save.h"
#include "bmpfile/output_file.h"
#include "bmpfile/rename_target.h"
#include "cli/interrupt.h"
#include "cli/save_warning.h"

namespace vizir::cli {

namespace {

// Guards stderr and ProgressText together. The mutex is not recursive, so ClearProgress takes no
// lock and relies on its caller holding this one.
std::mutex& StderrMutex() {
    static std::mutex mutex;
    return mutex;
}

// The progress line as last drawn, empty when there is none. Read and change it only under
// StderrMutex.
std::string& ProgressText() {
    static std::string text;
    return text;
}

// "\r" and erase-line: the progress line is only ever drawn on a terminal.
void ClearProgress() {
    if (!ProgressText().empty()) std::fputs("\r\033[K", stderr);
}

// Writes one digit for each half of the byte, so there are always two: 0x07 becomes \x07.
void AppendHexByte(std::string& out, unsigned char byte) {
    constexpr const char* kDigits = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

// The bidirectional controls U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069,
// which reorder the text around them on a terminal: `at` starts a well-formed sequence of
// `length` bytes.
bool IsBidiControl(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 2) return byte(0) == 0xD8 && byte(1) == 0x9C;
    // The remaining controls all take three bytes starting with E2. The second byte picks the
    // group and the third the character: U+202E is E2 80 AE, U+2066 is E2 81 A6.
    if (length != 3 || byte(0) != 0xE2) return false;
    const unsigned char second = byte(1);
    const unsigned char third = byte(2);
    if (second == 0x80) return third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE);
    return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

}  // namespace

// `at` must lie inside `text`, as its byte is read before any length check. That first byte sets
// the length and the range of the second byte; later bytes only have to be 0x80 to 0xBF. C0 and C1
// could only start overlong forms, so they end in the branch that returns 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;   // shorter forms are overlong
        if (first == 0xED) high = 0x9F;  // U+D800 to U+DFFF are surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Tested before any following byte is read, so a sequence cut short by the end of the text is
    // not read past it.
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceLength(text, i);
        // Only the one bad byte is escaped and decoding resumes at the next, so a good character
        // after a stray byte survives: FF 41 comes out as \xffA.
        if (length == 0) {
            AppendHexByte(out, c);
            ++i;
            continue;
        }
        // These controls are C2 80 to C2 9F in UTF-8, while C2 A0 and up are printable or harmless
        // to the layout. The length is tested first, so the second byte is known to exist.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c1 || IsBidiControl(text, i, length)) {
            // U+0080 to U+009F: terminals obey some of these too; the bidirectional controls
            // would show the name reordered (a "gpj.exe" that reads as "exe.jpg").
            for (std::size_t k = 0; k < length; ++k) {
                AppendHexByte(out, static_cast<unsigned char>(text[i + k]));
            }
        } else if (length > 1 || (c >= 0x20 && c != 0x7F)) {
            out.append(text.substr(i, length));
        } else {
            // Only single bytes below 0x20 and DEL get here. DEL has no letter of its own and
            // falls to the default as \x7f.
            switch (c) {
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case 0x1B:
                    out += "\\e";
                    break;
                default:
                    AppendHexByte(out, c);
            }
        }
        i += length;
    }
    return out;
}

std::filesystem::path PathOf(const std::string& utf8) {
    // The char8_t type is what makes the library take the bytes as UTF-8; the bytes themselves are
    // copied unchanged.
    std::u8string text(utf8.size(), u8'\0');
    for (std::size_t i = 0; i < utf8.size(); ++i) text[i] = static_cast<char8_t>(utf8[i]);
    return std::filesystem::path(text);
}

std::string TextOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    std::string utf8(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) utf8[i] = static_cast<char>(text[i]);
    return utf8;
}

namespace {

// One slot per thread, so a caller of TakeFullDiskReport sees only errors reported on its own
// thread, not those of a job running beside it.
int& FullDiskReported() {
    thread_local int reported = 0;
    return reported;
}

// ENOSPC or EDQUOT when `message` is the system's text for one of them, else 0.
int FullDiskErrorOf(const std::string& message) {
#if defined(EDQUOT)
    // Only the message text is at hand here, so the error code is found by comparing whole
    // strings. A message with anything added to the system's wording does not match and gives 0.
    if (message == SystemErrorText(EDQUOT)) return EDQUOT;
#endif
    return message == SystemErrorText(ENOSPC) ? ENOSPC : 0;
}

}  // namespace

void ReportError(const std::string& path, const std::string& message) {
    // Noted before the interrupt check, so a full disk is remembered even when the message is not
    // printed. A message of another kind leaves an earlier note in place.
    if (const int full = FullDiskErrorOf(message); full != 0) FullDiskReported() = full;
    if (InterruptSignal() != 0) return;
    std::lock_guard<std::mutex> lock(StderrMutex());
    ClearProgress();
    const std::string shownMessage = TerminalText(message);
    if (path.empty()) {
        std::fprintf(stderr, "vizir: %s\n", shownMessage.c_str());
    } else {
        std::fprintf(stderr, "vizir: %s: %s\n", TerminalText(path).c_str(), shownMessage.c_str());
    }
    if (!ProgressText().empty()) std::fputs(ProgressText().c_str(), stderr);
    std::fflush(stderr);
}

int TakeFullDiskReport() {
    const int reported = FullDiskReported();
    FullDiskReported() = 0;
    return reported;
}

void SetProgressLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(StderrMutex());
    // Erase before storing the new text: ClearProgress looks at the old text to tell whether a
    // line is showing. The other way round, an empty `text` would leave the old line on the
    // screen.
    ClearProgress();
    ProgressText() = text;
    if (!text.empty()) std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// The refusing option wins over the rest. With neither option set, strict rules give false and
// extended rules give true.
bool RefusesShort(const GlobalOptions& options, bool strict) {
    return options.refuseShort || (!strict && !options.allowShort);
}

LoadOptions LoadOptionsOf(const GlobalOptions& options) {
    LoadOptions loadOptions;
    loadOptions.maxPixels = options.maxPixels;
    loadOptions.rules = options.strict ? ReadRules::Strict : ReadRules::Extended;
    loadOptions.refuseShort = RefusesShort(options, options.strict);
    return loadOptions;
}

std::string InputPath(const std::string& path) {
#if defined(_WIN32)
    // Windows has no name for a redirected standard input; `-` stays a file name there.
    return path;
#else
    return path == "-" ? "/dev/stdin" : path;
#endif
}

std::string OutputPath(const std::string& path) {
#if defined(_WIN32)
    return path;
#else
    return path == "-" ? "/dev/stdout" : path;
#endif
}

bool IsRegularFile(const std::string& path) {
    // Passing an error code keeps the lookup from throwing; a lookup that fails answers false.
    std::error_code error;
    return std::filesystem::is_regular_file(PathOf(path), error);
}

bool SavedThroughRename(const std::string& path, OutputLook look) {
    const std::string target = OutputPath(path);
    // Comes before `look` is used, because a name such as /dev/stdout can lead to a regular file
    // while the save still writes into the descriptor.
    if (OutputFile::NamesDescriptor(target.c_str())) return false;
    // What the batch found under this very name answers what ReplacedByRename asks.
    if (look != OutputLook::NotLooked && target == path) return look == OutputLook::FileOrAbsent;
    return ReplacedByRename(target.c_str());
}

bool WritesToTerminal(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    if (path == "-") return isatty(STDOUT_FILENO) != 0;
    // /dev/stdout, /dev/fd/N, /dev/tty, /dev/pts/N: whatever character device the name leads to.
    struct stat info {};
    // Anything but a character device is answered from stat alone, so a regular file or a FIFO is
    // not opened just to ask.
    if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    // Opened only for isatty. O_NOCTTY keeps the terminal from becoming the controlling one,
    // O_NONBLOCK keeps the open from waiting for the device, and O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool terminal = isatty(fd) != 0;
    ::close(fd);
    return terminal;
#endif
}

bool RefuseTerminalOutput(const std::string& path) {
    if (!WritesToTerminal(path)) return false;
    ReportError(path, "refusing to write a BMP file to a terminal");
    return true;
}

bool LoadForCommand(BmpImage& image, const std::string& path, const GlobalOptions& options) {
    // The load gets the translated name, but messages use `path` as it was given, so standard
    // input is reported as `-`.
    const LoadResult result = image.Load(InputPath(path).c_str(), LoadOptionsOf(options));
    if (!result.ok()) {
        ReportError(path, result.Message());
        return false;
    }
    ReportTruncation(path, result);
    return true;
}

void WarnOfOtherFormatName(const std::string& path) {
    static const char* const kOther[][2] = {{".png", "PNG"},   {".jpg", "JPEG"}, {".jpeg", "JPEG"},
                                            {".gif", "GIF"},   {".tif", "TIFF"}, {".tiff", "TIFF"},
                                            {".webp", "WebP"}, {".ico", "ICO"}};
    std::string lower = path;
    // Lowering a copy lets PHOTO.PNG match .png. The cast is needed because tolower is undefined
    // for negative values, which bytes of UTF-8 names can be where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [ending, format] : kOther) {
        const std::string_view tail(ending);
        // A name that is nothing but the ending does not count: a.png is warned about, .png is
        // not.
        if (lower.size() > tail.size() && lower.ends_with(tail)) {
            ReportError(path, std::string("warning: the file holds a BMP image, not ") + format +
                                  ", whatever its name says");
            return;
        }
    }
}

void ReportTruncation(const std::string& path, const LoadResult& result) {
    if (result.truncated()) {
        ReportError(path, "warning: pixel data ends early: " + std::to_string(result.missingRows) +
                              " of " + std::to_string(result.height) +
                              " rows missing (processed as the format defines)");
    }
}

bool SaveForCommand(const BmpImage& image, const std::string& path, const SaveOptions& options) {
    if (RefuseTerminalOutput(path)) return false;
    const SaveResult result = SaveBmpFile(image, OutputPath(path).c_str(), options);
    if (!result.ok()) {
        ReportError(path, result.Message());
        return false;
    }
    ReportSaveWarnings(path, result);
    return true;
}

std::optional<std::string> OperationOutput(const std::string& path) {
    if (WritesToTerminal(path)) return std::nullopt;
    return OutputPath(path);
}

// The checks follow the order of the operation: load, refusal, save. The truncation warning comes
// before the refusal, so a short file that is also refused gets both lines. A refusal counts as an
// input failure, status 1.
int ReportOperation(const OperationResult& result, const std::string& input,
                    const std::string& output, const std::string& refusal) {
    if (!result.load.ok()) {
        ReportError(input, result.load.Message());
        return kExitInput;
    }
    ReportTruncation(input, result.load);
    if (result.refusal != OperationRefusal::None) {
        ReportError(input, "refused: " + refusal);
        return kExitInput;
    }
    if (!result.saveAttempted) {
        // Called for its message alone; the status is kExitOutput whatever it returns.
        RefuseTerminalOutput(output);
        return kExitOutput;
    }
    if (!result.save.ok()) {
        ReportError(output, result.save.Message());
        return kExitOutput;
    }
    ReportSaveWarnings(output, result.save);
    return kExitOk;
}

}  // namespace vizir::cli

// Shared pieces of the vizir subcommands: exit statuses, messages in the form
// "vizir: PATH: reason", and loading and saving with those messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "image/bmp_image.h"
#include "utilities/operation_result.h"

namespace vizir::cli {

enum ExitStatus : int {
    kExitOk = 0,
    kExitInput = 1,   // the input could not be read or was refused
    kExitUsage = 2,   // the command line was wrong
    kExitOutput = 3,  // the output could not be written
};

// Options every subcommand shares.
struct GlobalOptions {
    std::uint64_t maxPixels = DefaultMaxPixels;
    bool strict = false;  // --strict: the export's read rules instead of extended ones
    bool sync = false;    // --sync: saves reach the device before they count as done
    // A file whose pixel data ends early is refused under extended rules (the default) and
    // loaded with its missing rows white under --strict; --refuse-short refuses it under both,
    // --allow-short loads it under both (with a warning). The two exclude each other.
    bool refuseShort = false;  // --refuse-short
    bool allowShort = false;   // --allow-short
};

// Whether a file whose pixel data ends early is refused under strict rules (`strict`) or
// extended ones, with the short-file options of `options`.
bool RefusesShort(const GlobalOptions& options, bool strict);

// The options of every load a command makes.
LoadOptions LoadOptionsOf(const GlobalOptions& options);

// The length of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when none
// does there: a stray continuation byte, an overlong form, a surrogate, a value above U+10FFFF,
// a sequence cut short or a byte that never appears in UTF-8.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// The command line's paths are UTF-8 on every system (on Windows through the program's
// manifest, which makes UTF-8 its code page). These go between them and std::filesystem
// paths without the library's own narrow conversion, which on Windows is not UTF-8.
std::filesystem::path PathOf(const std::string& utf8);
std::string TextOf(const std::filesystem::path& path);

// `text` (a file name, or a message that may quote one) in a form that is safe to print on a
// terminal: the controls U+0000 to U+001F are written \a \b \t \n \v \f \r \e or \xNN,
// DEL as \x7f, the controls U+0080 to U+009F as their two bytes \xc2\xNN, the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) as their bytes
// (U+202E is \xe2\x80\xae), and every byte that is not part of well-formed UTF-8 as \xNN (two
// lowercase hex digits). Everything else, the backslash included, is kept as it is.
std::string TerminalText(std::string_view text);

// "vizir: PATH: message" on stderr; nothing once the run was interrupted (the files in flight
// fail because of it, and the summary says so) (or "vizir: message" without a path), both parts
// passed through TerminalText. Safe to call from several threads; a progress line on stderr is
// cleared first and drawn again after.
void ReportError(const std::string& path, const std::string& message);

// ENOSPC or EDQUOT when an error reported on this thread since the last call was the system's
// text for "No space left on device" or "Disk quota exceeded" (the last such one), else 0; the
// call forgets it.
int TakeFullDiskReport();

// The one-line progress display of a batch on a terminal; an empty text removes it.
void SetProgressLine(const std::string& text);

// `-` as an input is standard input, as an output standard output (on POSIX systems; on
// Windows `-` is a file name); other names are kept.
std::string InputPath(const std::string& path);
std::string OutputPath(const std::string& path);

// Whether `path` names a regular file (links followed): false for a device, a folder or a name
// that does not exist.
bool IsRegularFile(const std::string& path);

// Whether a save to `path` writes a new file and moves it over the name (a regular file or a
// name that does not exist yet) rather than writing into a descriptor (/dev/stdout, /dev/fd/N),
// a device or a FIFO as it goes. Only such an output may be written while the input is still
// being read: into any other, a refusal found at the end of the input (a short file under
// --refuse-short, a read error) would come after the bytes.
//
// `look` is what a batch found of `path` just before the job started (HeldOutput): whether
// it leads to a regular file or nothing, which is then not looked up again.
enum class OutputLook {
    NotLooked,
    FileOrAbsent,  // a regular file (links followed), or no file of that name
    Other,         // a folder, a device, a FIFO or a socket
};
bool SavedThroughRename(const std::string& path, OutputLook look = OutputLook::NotLooked);

// Warns "the file holds a BMP image, not PNG" when the name of the output `path` ends as a
// file of another format does (.png, .jpg, .jpeg, .gif, .tif, .tiff, .webp, .ico); the file is
// written all the same.
void WarnOfOtherFormatName(const std::string& path);

// Whether writing to `path` (`-` included) would write to a terminal.
bool WritesToTerminal(const std::string& path);
// Reports "refusing to write a BMP file to a terminal" and returns true when it would.
bool RefuseTerminalOutput(const std::string& path);

// Loads `path` (`-`: standard input) into `image`; reports a refusal and returns false, warns about
// pixel data that ends early and returns true.
bool LoadForCommand(BmpImage& image, const std::string& path, const GlobalOptions& options);

// Warns that the pixel data of `path` ended early, when it did.
void ReportTruncation(const std::string& path, const LoadResult& result);

// Saves `image` to `path` (`-`: standard output; a terminal is refused); reports a failure and
// returns false.
bool SaveForCommand(const BmpImage& image, const std::string& path,
                    const SaveOptions& options = SaveOptions{});

// The output path a library operation is given for `path` (`-`: standard output): none for a
// terminal, which is refused once the input was read (see ReportOperation).
std::optional<std::string> OperationOutput(const std::string& path);

// Reports how a library operation on `input` into `output` went, as a load and a save by the
// two functions above report them (`refusal`: the reason for an OperationRefusal, after
// "refused: "), and returns the exit status. A result that wrote nothing although nothing
// failed had no output to write: a terminal, refused here.
int ReportOperation(const OperationResult& result, const std::string& input,
                    const std::string& output, const std::string& refusal = std::string());

}  // namespace vizir::cli

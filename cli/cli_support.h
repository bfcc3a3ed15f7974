// Shared pieces of the vizir subcommands: exit statuses, messages in the form
// "vizir: PATH: reason", and loading and saving with those messages.
#pragma once

#include <cstdint>
#include <string>

#include "image/bmp_image.h"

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
};

// "vizir: PATH: message" on stderr (or "vizir: message" without a path). Safe to call from
// several threads; a progress line on stderr is cleared first and drawn again after.
void ReportError(const std::string& path, const std::string& message);

// The one-line progress display of a batch on a terminal; an empty text removes it.
void SetProgressLine(const std::string& text);

// Loads `path` into `image`; reports a refusal and returns false, warns about
// pixel data that ends early and returns true.
bool LoadForCommand(BmpImage& image, const std::string& path, const GlobalOptions& options);

// Warns that the pixel data of `path` ended early, when it did.
void ReportTruncation(const std::string& path, const LoadResult& result);

// Saves `image` to `path`; reports a failure and returns false.
bool SaveForCommand(BmpImage& image, const std::string& path);

}  // namespace vizir::cli

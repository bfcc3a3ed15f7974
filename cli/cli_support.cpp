#include "cli/cli_support.h"

#include <cstdio>

namespace vizir::cli {

void ReportError(const std::string& path, const std::string& message) {
    if (path.empty()) {
        std::fprintf(stderr, "vizir: %s\n", message.c_str());
    } else {
        std::fprintf(stderr, "vizir: %s: %s\n", path.c_str(), message.c_str());
    }
}

bool LoadForCommand(BmpImage& image, const std::string& path, const GlobalOptions& options) {
    LoadOptions loadOptions;
    loadOptions.maxPixels = options.maxPixels;
    const LoadResult result = image.Load(path.c_str(), loadOptions);
    if (!result.ok()) {
        ReportError(path, result.Message());
        return false;
    }
    if (result.truncated()) {
        ReportError(path, "warning: pixel data ends early: " + std::to_string(result.missingRows) +
                              " of " + std::to_string(result.height) +
                              " rows missing (processed as the format defines)");
    }
    return true;
}

bool SaveForCommand(BmpImage& image, const std::string& path) {
    const SaveResult result = image.Save(path.c_str());
    if (!result.ok()) {
        ReportError(path, result.Message());
        return false;
    }
    return true;
}

}  // namespace vizir::cli

#include "cli/cli_support.h"

#include <cstdio>
#include <mutex>

namespace vizir::cli {

namespace {

std::mutex& StderrMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& ProgressText() {
    static std::string text;
    return text;
}

// "\r" and erase-line: the progress line is only ever drawn on a terminal.
void ClearProgress() {
    if (!ProgressText().empty()) std::fputs("\r\033[K", stderr);
}

}  // namespace

void ReportError(const std::string& path, const std::string& message) {
    std::lock_guard<std::mutex> lock(StderrMutex());
    ClearProgress();
    if (path.empty()) {
        std::fprintf(stderr, "vizir: %s\n", message.c_str());
    } else {
        std::fprintf(stderr, "vizir: %s: %s\n", path.c_str(), message.c_str());
    }
    if (!ProgressText().empty()) std::fputs(ProgressText().c_str(), stderr);
    std::fflush(stderr);
}

void SetProgressLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(StderrMutex());
    ClearProgress();
    ProgressText() = text;
    if (!text.empty()) std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

bool LoadForCommand(BmpImage& image, const std::string& path, const GlobalOptions& options) {
    LoadOptions loadOptions;
    loadOptions.maxPixels = options.maxPixels;
    const LoadResult result = image.Load(path.c_str(), loadOptions);
    if (!result.ok()) {
        ReportError(path, result.Message());
        return false;
    }
    ReportTruncation(path, result);
    return true;
}

void ReportTruncation(const std::string& path, const LoadResult& result) {
    if (result.truncated()) {
        ReportError(path, "warning: pixel data ends early: " + std::to_string(result.missingRows) +
                              " of " + std::to_string(result.height) +
                              " rows missing (processed as the format defines)");
    }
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

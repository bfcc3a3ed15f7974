/*
 * Counts finished files and bytes and turns the totals into a progress line with rates and an
 * estimated time left. The counters are atomic and the mutex guards only the time of the last
 * redraw, so threads hold it briefly and format outside it.
 */
#include "cli/batch_progress.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "cli/cli_support.h"

namespace vizir::cli {
namespace {

// Cuts off the smaller unit instead of rounding it: 125 seconds give 2m05s, and 3725 give 1h02m.
std::string FormatDuration(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, (s / 60) % 60);
    } else if (s >= 60) {
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lds", s);
    }
    return text;
}

}  // namespace

void BatchProgress::Finished(std::uintmax_t bytes) {
    // Each thread keeps the count its own increment returned, so just one of them sees the last
    // file.
    const std::size_t done = ++done_;
    bytes_ += bytes;
    if (!show_) return;
    const auto now = std::chrono::steady_clock::now();
    {
        // At most ten redraws a second, and always the last one.
        std::lock_guard<std::mutex> lock(drawMutex_);
        if (done < total_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
    }
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double rate = elapsed > 0 ? done / elapsed : 0;
    const double megabytes = elapsed > 0 ? bytes_ / elapsed / 1048576.0 : 0;
    const double left = rate > 0 ? (total_ - done) / rate : 0;
    constexpr int kWidth = 30;
    // Multiplied before the integer division, or the bar would stay empty until the end: 45 of 90
    // files give 30 * 45 / 90 = 15 marks.
    const int filled = static_cast<int>(kWidth * done / (total_ ? total_ : 1));
    char line[200];
    std::snprintf(line, sizeof line, "[%s%s] %zu/%zu files  %.1f files/s  %.1f MB/s  %s left",
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), done, total_,
                  rate, megabytes, FormatDuration(left).c_str());
    SetProgressLine(line);
}

}  // namespace vizir::cli

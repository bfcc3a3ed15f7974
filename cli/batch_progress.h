// The progress line of a batch on a terminal: files done, throughput and time left.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vizir::cli {

// Safe to call from every thread of the batch. With `show` false it only counts.
class BatchProgress {
  public:
    BatchProgress(std::size_t total, bool show) : total_(total), show_(show) {}

    // One more file is done (or failed, or skipped); `bytes` is its size. Redraws the line
    // (cli_support.h, SetProgressLine) at most ten times a second, and always for the last.
    void Finished(std::uintmax_t bytes);

  private:
    const std::size_t total_;
    const bool show_;
    std::atomic<std::size_t> done_{0};
    std::atomic<std::uintmax_t> bytes_{0};
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex drawMutex_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace vizir::cli

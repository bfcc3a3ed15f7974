// The memory a batch lets its jobs hold together: its size, from --max-memory or what the
// system leaves to this process, and the reservations that keep running jobs within it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace vizir::cli {

// A budget with no bound: what a job whose input is unknown reserves, and the budget when the
// system tells nothing.
inline constexpr std::uint64_t kUnboundedBytes = std::numeric_limits<std::uint64_t>::max();

// "512", "64K", "300M", "2G" (powers of 1024; a plain number is bytes). Empty for anything
// else: no digits, a sign, another suffix, or a value beyond 64 bits.
std::optional<std::uint64_t> ParseMemorySize(const std::string& text);

// Half of the memory this process may still use: the cgroup's limit less its usage where
// there is a limit (v2, or v1's memory controller; the limit may sit on any ancestor), and at
// most what /proc/meminfo reports as available (elsewhere what the system reports as free
// physical memory). kUnboundedBytes when nothing tells.
std::uint64_t DefaultMemoryBudget();

// A counting semaphore over bytes, shared by the batch's threads. A reservation waits until
// it fits in what is left of the budget, or, when it is larger than the whole budget, until
// nothing else runs: every job gets to run.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t capacity) : capacity_(capacity) {}

    void Reserve(std::uint64_t bytes);
    void Release(std::uint64_t bytes);  // the bytes of one earlier Reserve

  private:
    const std::uint64_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t used_ = 0;
    std::size_t running_ = 0;
};

// Holds `bytes` of the budget from construction (which may wait) to destruction.
class Reservation {
  public:
    Reservation(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {
        budget_.Reserve(bytes_);
    }
    ~Reservation() { budget_.Release(bytes_); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

  private:
    MemoryBudget& budget_;
    const std::uint64_t bytes_;
};

}  // namespace vizir::cli

// Threads for the row tiles of a load or a save. Every task works on rows of
// its own, so the result never depends on how many threads ran or in which
// order they finished.
#pragma once

#include <array>
#include <cstdint>
#include <thread>

namespace vizir {

inline constexpr unsigned kMaxTileThreads = 8;

// The threads worth starting for `tiles` tiles of `pixels` pixels in all: 1
// when the work is too small to gain from more, never more than the
// processors this process may run on (UsableCores) or kMaxTileThreads.
unsigned TileThreads(std::int64_t tiles, std::uint64_t pixels);

// Runs task(k) for k = 0..count-1, each on a thread of its own, from Start
// until Wait. A task whose thread cannot be started runs in Wait on the
// calling thread instead, which gives the same result.
class TileTasks {
  public:
    TileTasks() = default;
    TileTasks(const TileTasks&) = delete;
    TileTasks& operator=(const TileTasks&) = delete;
    ~TileTasks() { Wait(); }

    // `task` must stay alive until Wait returns.
    template <typename Task>
    void Start(unsigned count, Task& task) {
        Wait();
        run_ = [](void* context, unsigned k) { (*static_cast<Task*>(context))(k); };
        context_ = &task;
        count_ = count < kMaxTileThreads ? count : kMaxTileThreads;
        for (unsigned k = 0; k < count_; ++k) Launch(k);
    }

    void Wait();

  private:
    void Launch(unsigned k);

    void (*run_)(void*, unsigned) = nullptr;
    void* context_ = nullptr;
    unsigned count_ = 0;
    std::array<std::thread, kMaxTileThreads> threads_;
    std::array<bool, kMaxTileThreads> started_{};
};

}  // namespace vizir

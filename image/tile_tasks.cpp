#include "image/tile_tasks.h"

#include "image/usable_cores.h"

namespace vizir {
namespace {

// Below this many pixels a tile's thread costs about as much as it saves.
constexpr std::uint64_t kPixelsPerThread = std::uint64_t{1} << 18;

}  // namespace

unsigned TileThreads(std::int64_t tiles, std::uint64_t pixels) {
    std::uint64_t threads = pixels / kPixelsPerThread;
    if (tiles < 0) tiles = 0;
    if (threads > static_cast<std::uint64_t>(tiles)) threads = static_cast<std::uint64_t>(tiles);
    if (threads > kMaxTileThreads) threads = kMaxTileThreads;
    // Small work never asks the system how many CPUs there are.
    if (threads < 2) return 1;
    const std::uint64_t cores = UsableCores();
    return static_cast<unsigned>(threads < cores ? threads : cores);
}

void TileTasks::Launch(unsigned k) {
    started_[k] = false;
    try {
        threads_[k] = std::thread(run_, context_, k);
        started_[k] = true;
    } catch (...) {
        // No thread: the task runs in Wait.
    }
}

void TileTasks::Wait() {
    for (unsigned k = 0; k < count_; ++k) {
        if (started_[k]) {
            threads_[k].join();
            started_[k] = false;
        } else {
            run_(context_, k);
        }
    }
    count_ = 0;
}

}  // namespace vizir

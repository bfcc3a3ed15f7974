// The processor count follows the CPUs the process may run on, as `taskset`
// restricts them, and the tile threads follow the count.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <thread>
#include <vector>

#include "image/tile_tasks.h"
#include "image/usable_cores.h"

namespace vizir {
namespace {

#if defined(__linux__)

// Restricts the calling thread (whose mask sched_getaffinity(0) reports) to
// some of its CPUs, and gives the old mask back at the end of the scope.
class AffinityScope {
  public:
    AffinityScope() { ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0; }
    ~AffinityScope() {
        if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    AffinityScope(const AffinityScope&) = delete;
    AffinityScope& operator=(const AffinityScope&) = delete;

    bool ok() const { return ok_; }
    std::vector<int> Allowed() const {
        std::vector<int> cpus;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &saved_)) cpus.push_back(c);
        return cpus;
    }
    bool Restrict(const std::vector<int>& cpus) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int c : cpus) CPU_SET(c, &set);
        return sched_setaffinity(0, sizeof set, &set) == 0;
    }

  private:
    cpu_set_t saved_;
    bool ok_ = false;
};

TEST(UsableCores, FollowsTheAffinityMask) {
    AffinityScope scope;
    ASSERT_TRUE(scope.ok());
    const std::vector<int> allowed = scope.Allowed();
    ASSERT_EQ(UsableCores(), allowed.size());
    // Every prefix of the allowed CPUs, and a set that skips CPUs (the last
    // one alone), as `taskset -c 0`, `-c 0-1`, `-c 0-3` and `-c 7` give.
    std::vector<std::vector<int>> sets;
    for (std::size_t n : {1u, 2u, 3u, 4u})
        if (n <= allowed.size()) sets.emplace_back(allowed.begin(), allowed.begin() + n);
    sets.push_back({allowed.back()});
    for (const std::vector<int>& cpus : sets) {
        ASSERT_TRUE(scope.Restrict(cpus));
        EXPECT_EQ(UsableCores(), cpus.size()) << "restricted to " << cpus.size() << " CPUs";
        // Plenty of tiles and pixels: only the CPU count limits the threads.
        const unsigned expected =
            cpus.size() < kMaxTileThreads ? static_cast<unsigned>(cpus.size()) : kMaxTileThreads;
        EXPECT_EQ(TileThreads(1 << 20, std::uint64_t{1} << 40), expected);
    }
}

TEST(UsableCores, ThreadsStartedAfterARestrictionSeeIt) {
    // A thread inherits the mask of the thread that starts it, as a program
    // started under `taskset -c N` inherits it from taskset.
    AffinityScope scope;
    ASSERT_TRUE(scope.ok());
    ASSERT_TRUE(scope.Restrict({scope.Allowed().front()}));
    unsigned seen = 0;
    std::thread([&seen] { seen = UsableCores(); }).join();
    EXPECT_EQ(seen, 1u);
}

#endif

TEST(UsableCores, IsAtLeastOneAndAtMostTheMachine) {
    const unsigned cores = UsableCores();
    EXPECT_GE(cores, 1u);
    if (const unsigned machine = std::thread::hardware_concurrency(); machine > 0) {
        EXPECT_LE(cores, machine);
    }
}

}  // namespace
}  // namespace vizir

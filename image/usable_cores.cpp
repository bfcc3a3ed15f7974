/*
 * Asks the operating system for the process's affinity mask and counts its bits, falling back to
 * the thread library's figure, and then to 1, when that gives no count.
 */
#include "image/usable_cores.h"

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#include <thread>

namespace vizir {

unsigned UsableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned count = 0;
        // Each pass clears the lowest set bit: 0b1011 becomes 0b1010, 0b1000, then 0, so the count
        // is 3.
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
#endif
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? reported : 1u;
}

}  // namespace vizir

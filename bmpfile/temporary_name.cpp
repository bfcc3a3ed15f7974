/*
 * Builds a dot-prefixed name in the target's own folder by splitting the path at its last
 * separator and joining the pieces around a fresh suffix. Nothing here touches the file system:
 * the caller creates the file and asks again after a clash. The only state that changes between
 * calls is an atomic counter, so threads may call at once.
 */
#include "bmpfile/temporary_name.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace vizir {
namespace {

// Six characters that make a temporary name unlikely to exist already; the
// open is exclusive, so a clash only costs another try.
std::string UniqueSuffix(unsigned attempt) {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Separates calls that read the same clock tick; relaxed order is enough, since only distinct
    // values matter.
    seed ^= counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
    seed ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&seed)) << 7;
    seed += attempt;
#if !defined(_WIN32)
    seed ^= static_cast<std::uint64_t>(getpid()) << 32;
#endif
    static const char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of this generator repeat after short cycles, so the index comes from the
        // high ones.
        suffix += kAlphabet[(seed >> 33) % 62];
    }
    return suffix;
}

}  // namespace

std::string DirectoryPart(const std::string& path) {
#if defined(_WIN32)
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
    return path.substr(DirectoryPart(path).size());
}

std::string TemporaryName(const std::string& target, unsigned attempt, bool shortName) {
    constexpr std::size_t kLongestName = 255;
    const std::string name = NamePart(target);
    const std::string suffix = UniqueSuffix(attempt);
    std::string result = DirectoryPart(target);
    result += '.';
    // The 6 counts both dots and ".tmp": a 243-byte name gives exactly 255 and stays, while 244 is
    // left out.
    if (!shortName && name.size() + suffix.size() + 6 <= kLongestName) {
        result += name;
        result += '.';
    }
    result += suffix;
    result += ".tmp";
    return result;
}

}  // namespace vizir

// The export on many threads at once: calls that name different files share
// nothing, so 16 threads making a few hundred calls must write exactly the bytes
// that the same calls write one after another. Run under ThreadSanitizer too.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir::testing {
namespace {

using Export = std::int32_t (*)(const char16_t*, const char16_t*, std::int32_t, std::int32_t,
                                std::int32_t, std::int32_t, std::int32_t);

// One export call with its arguments. `output` and `outputPath` name the same file, as UTF-16 for
// the export and as a narrow string for reading and removing it afterwards.
struct Job {
    std::u16string input;
    std::u16string output;
    std::string outputPath;
    std::int32_t x, y, xSpan, ySpan, percent;
};

// Turns each char into one UTF-16 unit without decoding, so it gives the right path only when the
// path is ASCII.
std::u16string Wide(const std::string& path) {
    return std::u16string(path.begin(), path.end());
}

TEST(Concurrency, SixteenThreadsWriteWhatSequentialCallsWrite) {
    void* module = dlopen(VIZIR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto highlight = reinterpret_cast<Export>(dlsym(module, "VUZIdodArevi"));
    ASSERT_NE(highlight, nullptr);

    constexpr int kThreads = 16;
    constexpr int kCallsPerThread = 20;
    const std::int32_t depths[] = {1, 4, 8, 16, 24, 32};
    ScratchDir dir;
    std::vector<std::vector<Job>> jobs(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Each thread has its own inputs, one per depth, and its own outputs.
        std::vector<std::string> inputs;
        for (std::int32_t depth : depths) {
            inputs.push_back(
                dir.File("in-" + std::to_string(t) + "-" + std::to_string(depth) + ".bmp"));
            // Width runs from 37 to 52 and the last argument differs by thread too, so bytes that
            // stray from one thread's call into another's show up as a difference.
            ASSERT_TRUE(PatternImage(37 + t, 29, depth, static_cast<std::uint8_t>(t * 11))
                            .SaveFile(inputs.back().c_str()));
        }
        for (int call = 0; call < kCallsPerThread; ++call) {
            Job job;
            // The 20 calls cycle through the six depths, so a thread reads each of its inputs at
            // least three times.
            job.input = Wide(inputs[static_cast<std::size_t>(call) % inputs.size()]);
            job.outputPath =
                dir.File("out-" + std::to_string(t) + "-" + std::to_string(call) + ".bmp");
            job.output = Wide(job.outputPath);
            // Runs from -2 to 4, so some rectangles start left of the image.
            job.x = call % 7 - 2;
            job.y = call % 5;
            job.xSpan = 10 + call;
            // Odd calls ask for the largest 32-bit span; added to a y above 0, it no longer fits
            // in 32 bits.
            job.ySpan = call % 2 ? 0x7FFFFFFF : 12;
            // Runs from 40 to 363, so calls both darken and brighten.
            job.percent = 40 + 17 * call;
            jobs[static_cast<std::size_t>(t)].push_back(job);
        }
    }

    std::vector<std::vector<Bytes>> sequential(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (const Job& job : jobs[static_cast<std::size_t>(t)]) {
            ASSERT_EQ(highlight(job.input.c_str(), job.output.c_str(), job.x, job.y, job.xSpan,
                                job.ySpan, job.percent),
                      999);
            sequential[static_cast<std::size_t>(t)].push_back(ReadBytes(job.outputPath));
            // The threaded pass uses the same output names. A file left here would pass the later
            // comparison even if a threaded call wrote nothing.
            std::filesystem::remove(job.outputPath);
        }
    }

    // Sized before the threads start. Each thread appends only to its own inner vector, so no lock
    // is needed.
    std::vector<std::vector<std::int32_t>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop goes on changing it; the rest is captured by reference
        // and outlives the join below.
        threads.emplace_back([&, t] {
            for (const Job& job : jobs[static_cast<std::size_t>(t)]) {
                results[static_cast<std::size_t>(t)].push_back(
                    highlight(job.input.c_str(), job.output.c_str(), job.x, job.y, job.xSpan,
                              job.ySpan, job.percent));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        for (int call = 0; call < kCallsPerThread; ++call) {
            const Job& job = jobs[static_cast<std::size_t>(t)][static_cast<std::size_t>(call)];
            SCOPED_TRACE(job.outputPath);
            EXPECT_EQ(results[static_cast<std::size_t>(t)][static_cast<std::size_t>(call)], 999);
            const Bytes& want =
                sequential[static_cast<std::size_t>(t)][static_cast<std::size_t>(call)];
            // Without this, an empty reference would match an equally empty threaded output.
            EXPECT_FALSE(want.empty());
            EXPECT_EQ(ReadBytes(job.outputPath), want);
        }
    }
    EXPECT_TRUE(TemporaryFilesIn(dir.path()).empty());
    // Must follow the joins, since `highlight` points into the module.
    dlclose(module);
}

}  // namespace
}  // namespace vizir::testing

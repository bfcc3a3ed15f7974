#include "cli/batch.h"

#include "cli/completion.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "cli/batch_plan.h"
#include "cli/batch_progress.h"
#include "cli/cli_support.h"
#include "cli/decimal_option.h"
#include "cli/file_identity.h"
#include "cli/held_output.h"
#include "cli/input_shape.h"
#include "cli/interrupt.h"
#include "cli/memory_budget.h"
#include "image/usable_cores.h"

namespace vizir::cli {
namespace {

namespace fs = std::filesystem;

}  // namespace

void AddBatchOptions(CLI::App* command, BatchOptions& options) {
    command
        ->add_option("FILES", options.files,
                     "INPUT OUTPUT, or with --out-dir or --in-place any number of inputs")
        ->required();
    CompletesFolder(command->add_option("--out-dir", options.outDir,
                                        "write each result into DIR under its input's file name "
                                        "(DIR is made when it does not exist)"))
        ->each([&options](const std::string&) { options.outDirGiven = true; });
    command->add_flag("--in-place", options.inPlace,
                      "allow results to replace their inputs (without --out-dir: replace every "
                      "input)");
    AddDecimalOption(*command, "-j,--jobs", options.jobs,
                     "files processed at once, 1 to 1024 (default: one per core)", 1u, 1024u);
    command
        ->add_option("--max-memory", options.maxMemory,
                     "memory the files processed at once may hold together, e.g. 512M or 4G "
                     "(K, M, G: powers of 1024; default: half of the memory available)")
        ->type_name("SIZE")
        ->each([&options](const std::string&) { options.maxMemoryGiven = true; });
    command->add_flag("-q,--quiet", options.quiet,
                      "print only errors (no progress line, no summary)");
}

int RunBatch(const BatchOptions& options, const BatchJob& job, const MemoryEstimate& estimate) {
    std::uint64_t budgetBytes = kUnboundedBytes;
    if (options.maxMemoryGiven) {
        const std::optional<std::uint64_t> parsed = ParseMemorySize(options.maxMemory);
        if (!parsed) {
            ReportError("", "--max-memory: expected a size in bytes, or with K, M or G, not '" +
                                options.maxMemory + "'");
            return kExitUsage;
        }
        budgetBytes = *parsed;
    }
    if (options.outDirGiven && options.outDir.empty()) {
        ReportError("", "--out-dir: the folder name is empty");
        return kExitUsage;
    }
    const bool batch = options.outDirGiven || options.inPlace;
    if (!batch) {
        if (options.files.size() != 2) {
            ReportError(
                "", "expected INPUT OUTPUT, or several inputs with --out-dir DIR or --in-place");
            return kExitUsage;
        }
        if (RefuseTerminalOutput(options.files[1])) return kExitOutput;
        WarnOfOtherFormatName(options.files[1]);
        return job(InputPath(options.files[0]), OutputPath(options.files[1]),
                   OutputLook::NotLooked);
    }
    if (options.outDirGiven) {
        // A folder that does not exist yet is made, with the folders above it, as mkdir -p
        // makes them.
        std::error_code error;
        const fs::path folder = PathOf(options.outDir);
        const fs::file_status status = fs::status(folder, error);
        if (status.type() == fs::file_type::not_found) {
            error.clear();
            fs::create_directories(folder, error);
            if (error) {
                ReportError(options.outDir, error.message());
                return kExitOutput;
            }
        } else if (!fs::is_directory(status)) {
            ReportError(options.outDir, error ? error.message() : "not a directory");
            return kExitUsage;
        }
    }
    if (!options.maxMemoryGiven) budgetBytes = DefaultMemoryBudget();

    const std::size_t count = options.files.size();
    std::vector<PlannedJob> jobs(count);
    unsigned threads = options.jobs ? options.jobs : vizir::UsableCores();
    threads =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, count)));

#if defined(_WIN32)
    const bool terminal = _isatty(_fileno(stderr)) != 0;
#else
    const bool terminal = isatty(STDERR_FILENO) != 0;
#endif
    BatchProgress progress(count, terminal && !options.quiet);
    MemoryBudget budget(budgetBytes);
    // Every thread first names and identifies jobs, a block at a time: a large batch costs
    // thousands of lookups. Once all are identified, the calling thread plans the batch while
    // the others wait, and then every thread runs jobs.
    const fs::path outDir = options.outDirGiven ? PathOf(options.outDir) : fs::path();
    std::atomic<std::size_t> nextBlock{0};
    // What a thread's naming, identifying or planning threw (std::bad_alloc): once the threads
    // are joined, the calling thread throws it, and no job runs.
    std::mutex failureLock;
    std::exception_ptr failure;
    auto keepFailure = [&] {
        const std::lock_guard<std::mutex> hold(failureLock);
        if (!failure) failure = std::current_exception();
    };
    auto identify = [&] {
        constexpr std::size_t kBlock = 32;
        try {
            FolderCanon folders;
            for (std::size_t b = nextBlock++ * kBlock; b < count; b = nextBlock++ * kBlock) {
                for (std::size_t i = b; i < std::min(count, b + kBlock); ++i) {
                    PlannedJob& j = jobs[i];
                    j.input = options.files[i];
                    j.output =
                        options.outDirGiven ? TextOf(outDir / PathOf(j.input).filename()) : j.input;
                    j.inputId = Identify(j.input, folders);
                    if (!j.inputId.error.empty()) continue;
                    j.outputId = j.output == j.input ? j.inputId : Identify(j.output, folders);
                }
            }
        } catch (...) {
            keepFailure();
        }
    };
    std::atomic<std::size_t> next{0};
    std::atomic<int> worst{kExitOk};
    std::atomic<std::size_t> failed{0};
    std::atomic<std::size_t> skipped{0};
    std::atomic<std::size_t> finished{0};
    // Once a file fails on a full disk or a spent quota, no further file starts: those not
    // started by then are counted as skipped, and said so in one line. Files already running
    // go on. A job that never gets to start is left out of the progress line.
    std::mutex startLock;
    std::size_t started = 0;
    bool diskFull = false;
    std::size_t notStarted = 0;
    auto mayStart = [&] {
        const std::lock_guard<std::mutex> hold(startLock);
        if (diskFull) return false;
        ++started;
        return true;
    };
    auto stopForFullDisk = [&](int error) {
        std::size_t left = 0;
        {
            const std::lock_guard<std::mutex> hold(startLock);
            if (diskFull) return;
            diskFull = true;
            next = count;
            left = notStarted = count - started;
        }
        if (left == 0) return;
        ReportError("", std::string("stopping: ") +
                            (error == ENOSPC ? "the disk is full" : "the disk quota is exceeded") +
                            "; " + std::to_string(left) + (left == 1 ? " file" : " files") +
                            " not started");
    };
    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            // After an interruption no file starts; those in flight are abandoned.
            if (InterruptSignal() != 0) break;
            const PlannedJob& j = jobs[i];
            int status = kExitOk;
            if (!j.reason.empty()) {
                if (!mayStart()) continue;
                if (!(j.status == kExitOk && options.quiet)) ReportError(j.reportPath, j.reason);
                status = j.status;
                ++(j.skipped ? skipped : failed);
            } else {
                // Declared first, so that the job's reservation is returned before a replaced
                // output is let go of.
                const HeldOutput output(j.output);
                const std::uint64_t bytes =
                    estimate ? estimate(ReadShape(j.input, output.FileOrAbsent())) : 0;
                const Reservation reservation(budget, bytes);
                if (!mayStart()) continue;
                TakeFullDiskReport();  // only what this job reports counts
                status = job(j.input, j.output, output.Look());
                const int full = TakeFullDiskReport();
                if (status != kExitOk && InterruptSignal() != 0) continue;
                if (status != kExitOk) ++failed;
                if (status != kExitOk && full != 0) stopForFullDisk(full);
            }
            ++finished;
            int seen = worst.load();
            while (status > seen && !worst.compare_exchange_weak(seen, status)) {
            }
            progress.Finished(j.inputId.size);
        }
    };
    // Three phases: every thread started (a thread that ran at once could take the CPU of
    // the one still starting the others), every job identified, the plan made.
    std::barrier phases(static_cast<std::ptrdiff_t>(threads));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back([&] {
                phases.arrive_and_wait();
                identify();
                phases.arrive_and_wait();
                phases.arrive_and_wait();
                worker();
            });
        } catch (const std::system_error&) {
            phases.arrive_and_drop();  // one thread fewer: the others share its work
        }
    }
    phases.arrive_and_wait();
    identify();
    phases.arrive_and_wait();
    if (!failure) {
        try {
            PlanJobs(jobs, options.inPlace);
        } catch (...) {
            keepFailure();
        }
    }
    if (failure) next = count;  // no job starts
    phases.arrive_and_wait();
    worker();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    SetProgressLine("");

    if (const int signal = InterruptSignal(); signal != 0) {
        const std::size_t done = finished - failed - skipped;
        std::fprintf(stderr, "vizir: interrupted by %s: %zu of %zu %s done\n",
                     InterruptName(signal), done, jobs.size(), jobs.size() == 1 ? "file" : "files");
        return 128 + signal;
    }
    if (!options.quiet) {
        const std::size_t notDone = failed + skipped + notStarted;
        std::fprintf(stderr, "vizir: %zu %s: %zu done, %zu failed, %zu skipped\n", jobs.size(),
                     jobs.size() == 1 ? "file" : "files", jobs.size() - notDone, failed.load(),
                     skipped + notStarted);
    }
    return worst;
}

}  // namespace vizir::cli

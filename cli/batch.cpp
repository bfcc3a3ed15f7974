#include "cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "cli/cli_support.h"
#include "cli/decimal_option.h"

namespace vizir::cli {
namespace {

namespace fs = std::filesystem;

struct Job {
    std::string input;
    std::string output;
    std::string skipReason;  // non-empty: not run
};

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
    return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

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

class Progress {
  public:
    Progress(std::size_t total, bool show) : total_(total), show_(show) {}

    void Finished(std::uintmax_t bytes) {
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
        const int filled = static_cast<int>(kWidth * done / (total_ ? total_ : 1));
        char line[200];
        std::snprintf(line, sizeof line, "[%s%s] %zu/%zu files  %.1f files/s  %.1f MB/s  %s left",
                      std::string(static_cast<std::size_t>(filled), '#').c_str(),
                      std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), done,
                      total_, rate, megabytes, FormatDuration(left).c_str());
        SetProgressLine(line);
    }

  private:
    const std::size_t total_;
    const bool show_;
    std::atomic<std::size_t> done_{0};
    std::atomic<std::uintmax_t> bytes_{0};
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex drawMutex_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace

void AddBatchOptions(CLI::App* command, BatchOptions& options) {
    command
        ->add_option("FILES", options.files,
                     "INPUT OUTPUT, or with --out-dir or --in-place any number of inputs")
        ->required();
    command->add_option("--out-dir", options.outDir,
                        "write each result into DIR under its input's file name");
    command->add_flag("--in-place", options.inPlace,
                      "allow results to replace their inputs (without --out-dir: replace every "
                      "input)");
    AddDecimalOption(*command, "-j,--jobs", options.jobs,
                     "files processed at once, 1 to 1024 (default: one per core)", 1u, 1024u);
    command->add_flag("-q,--quiet", options.quiet,
                      "print only errors (no progress line, no summary)");
}

int RunBatch(const BatchOptions& options, const BatchJob& job) {
    const bool batch = !options.outDir.empty() || options.inPlace;
    if (!batch) {
        if (options.files.size() != 2) {
            ReportError(
                "", "expected INPUT OUTPUT, or several inputs with --out-dir DIR or --in-place");
            return kExitUsage;
        }
        return job(options.files[0], options.files[1]);
    }
    if (!options.outDir.empty()) {
        std::error_code error;
        if (!fs::is_directory(options.outDir, error)) {
            ReportError(options.outDir, "not a directory");
            return kExitUsage;
        }
    }

    std::vector<Job> jobs;
    std::set<std::string> outputs;
    for (const std::string& input : options.files) {
        Job j{input, input, {}};
        if (!options.outDir.empty())
            j.output = (fs::path(options.outDir) / fs::path(input).filename()).string();
        if (!outputs.insert(fs::weakly_canonical(j.output).string()).second) {
            j.skipReason = "skipped: another input already writes " + j.output;
        } else if (!options.inPlace && SameFile(j.input, j.output)) {
            j.skipReason = "skipped: the result would replace the input (use --in-place)";
        }
        jobs.push_back(j);
    }

    const bool terminal = isatty(STDERR_FILENO) != 0;
    Progress progress(jobs.size(), terminal && !options.quiet);
    std::atomic<std::size_t> next{0};
    std::atomic<int> worst{kExitOk};
    std::atomic<std::size_t> failed{0};
    std::atomic<std::size_t> skipped{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            const Job& j = jobs[i];
            int status = kExitOk;
            if (!j.skipReason.empty()) {
                ReportError(j.input, j.skipReason);
                status = kExitOutput;
                ++skipped;
            } else {
                status = job(j.input, j.output);
                if (status != kExitOk) ++failed;
            }
            int seen = worst.load();
            while (status > seen && !worst.compare_exchange_weak(seen, status)) {
            }
            std::error_code error;
            const std::uintmax_t size = fs::file_size(j.input, error);
            progress.Finished(error ? 0 : size);
        }
    };
    unsigned threads =
        options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    SetProgressLine("");

    if (!options.quiet) {
        const std::size_t done = jobs.size() - failed - skipped;
        std::fprintf(stderr, "vizir: %zu %s: %zu done, %zu failed, %zu skipped\n", jobs.size(),
                     jobs.size() == 1 ? "file" : "files", done, failed.load(), skipped.load());
    }
    return worst;
}

}  // namespace vizir::cli

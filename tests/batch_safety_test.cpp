// Batches of files through the command line: no input is ever replaced by another file's
// result, one path that cannot be examined fails alone, a pipe or FIFO is read once, and the
// memory budget's option.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "highlight/highlight.h"
#include "image/bmp_image.h"
#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Quoted;
using testing::ReadBytes;

// Each test runs the command-line program on files it has just made and judges it by exit status,
// by the text on its error stream and by the bytes left on disk. The expected bytes come from the
// library called directly through Highlighted, so the program is checked against the code it
// should share and not against stored files.
class BatchSafety : public ::testing::Test {
  protected:
    // A small 24-bit file whose pixels depend on `seed`, so that every file differs and a
    // second highlight changes the bytes again.
    std::string Picture(const std::string& name, std::uint8_t seed) {
        // The name may hold folders, as in "case0/x/a.bmp". They must exist before the save,
        // because SaveFile fails in a missing folder.
        std::string path = dir_.File(name);
        fs::create_directories(fs::path(path).parent_path());
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns a string.
        EXPECT_TRUE(testing::PatternImage(5, 3, 24, seed).SaveFile(path.c_str())) << path;
        return path;
    }

    // The bytes `highlight --percent 150` writes for `bytes`, the whole image selected.
    Bytes Highlighted(const Bytes& bytes) {
        // Both reference names are reused by each call, so the result is read back before the next
        // call overwrites it. They lie at the top of the scratch folder, outside the output
        // folders the tests inspect.
        const std::string in = dir_.File("reference-in.bmp");
        const std::string out = dir_.File("reference-out.bmp");
        testing::WriteBytes(in, bytes);
        BmpImage image;
        EXPECT_TRUE(image.LoadFile(in.c_str()));
        // The rectangle's corners are inclusive: a 5 x 3 picture is selected by 0, 0, 4, 2.
        ScaleRectangle(image, Rectangle{0, 0, image.Width() - 1, image.Height() - 1}, 150);
        EXPECT_TRUE(image.SaveFile(out.c_str()));
        return ReadBytes(out);
    }

    // Inputs are put in single quotes here, so their paths must not contain one. The options go in
    // as they stand, which lets one string carry several arguments but leaves callers to quote the
    // paths inside it. Two inputs and "--in-place" give: highlight 'a' 'b' --in-place --percent
    // 150.
    testing::ProgramRun Highlight(const std::vector<std::string>& inputs,
                                  const std::string& options) {
        std::string arguments = "highlight";
        for (const std::string& input : inputs) arguments.append(" '").append(input).append("'");
        arguments.append(" ").append(options).append(" --percent 150");
        return testing::RunProgram(VIZIR_CLI_PATH, arguments, dir_);
    }

    // Holds the inputs, the outputs and the reference files, and is also handed to RunProgram.
    // GoogleTest builds a new fixture for each test, so tests do not see each other's files.
    testing::ScratchDir dir_;
};

TEST_F(BatchSafety, AnEmptyOutputFolderNameIsAUsageError) {
    // As `--out-dir "$OUT"` with OUT unset: two inputs must not become INPUT OUTPUT.
    const std::string first = Picture("photo1.bmp", 1);
    const std::string second = Picture("photo2.bmp", 2);
    // The second input is the file at risk: if the empty option were dropped, it would stand where
    // OUTPUT is expected.
    const Bytes before = ReadBytes(second);
    // The quotes pass an empty argument. Without them the next word, --percent, would follow
    // --out-dir directly.
    const testing::ProgramRun run = Highlight({first, second}, "--out-dir ''");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--out-dir"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(second), before);
}

// A result keeps its input's file name, so x/a.bmp is headed for out/a.bmp, which is itself an
// input. Both input orders are run because the refusal must not depend on which job comes first.
TEST_F(BatchSafety, NoResultReplacesAnotherJobsInput) {
    struct Case {
        const char* name;
        bool outputFolderFileFirst;
        bool inPlace;
        int status;
        bool outputFolderFileHighlighted;  // out/a.bmp replaced by its own result
    };
    // Without --in-place both jobs are skipped: x/a.bmp would replace the other input and
    // out/a.bmp would replace itself. With it, out/a.bmp may be replaced by its own result, yet
    // the status stays 3 because x/a.bmp is still skipped.
    const Case cases[] = {
        {"x/a.bmp first", false, false, 3, false},
        {"out/a.bmp first", true, false, 3, false},
        {"--in-place: out/a.bmp done in place", false, true, 3, true},
        {"--in-place, out/a.bmp first", true, true, 3, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps results of an earlier case from counting as inputs or
        // outputs of the next.
        const std::string base = "case" + std::to_string(round++) + "/";
        // The two seeds differ, so a result of x/a.bmp written over out/a.bmp would match neither
        // the old bytes nor their highlighted form.
        const std::string x = Picture(base + "x/a.bmp", 10);
        const std::string inOut = Picture(base + "out/a.bmp", 20);
        const Bytes before = ReadBytes(inOut);
        const std::vector<std::string> inputs = c.outputFolderFileFirst
                                                    ? std::vector<std::string>{inOut, x}
                                                    : std::vector<std::string>{x, inOut};
        const std::string outDir = dir_.File(base + "out");
        const testing::ProgramRun run =
            Highlight(inputs, "--out-dir " + Quoted(outDir) + (c.inPlace ? " --in-place" : ""));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(ReadBytes(inOut), c.outputFolderFileHighlighted ? Highlighted(before) : before);
        std::string why = "vizir: " + x;
        why.append(": skipped: the result ").append(outDir).append("/a.bmp would replace ");
        why.append(inOut).append(", which is also an input");
        EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
        if (!c.inPlace) {
            EXPECT_NE(
                run.err.find("vizir: " + inOut + ": skipped: the result would replace the input"),
                std::string::npos)
                << run.err;
        }
    }
}

TEST_F(BatchSafety, ASymlinkToAnotherJobsFileIsDoneOnce) {
    // into/a.bmp is both x/a.bmp's output and, through the link, the second input.
    const std::string x = Picture("x/a.bmp", 30);
    const std::string target = Picture("into/a.bmp", 40);
    const Bytes before = ReadBytes(target);
    const std::string link = dir_.File("links/a-link.bmp");
    fs::create_directories(dir_.path() / "links");
    fs::create_symlink(target, link);

    // x/a.bmp is skipped because its result would land on the file behind the link. The link's own
    // result takes the link's name, into/a-link.bmp, and is free to be written: one done, one
    // skipped, status 3.
    const testing::ProgramRun run =
        Highlight({x, link}, "--out-dir " + Quoted(dir_.File("into")) + " -j 1");
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(ReadBytes(target), before);
    EXPECT_EQ(ReadBytes(dir_.File("into/a-link.bmp")), Highlighted(before))
        << "the link's file, highlighted once";
    EXPECT_NE(run.err.find("1 done, 0 failed, 1 skipped"), std::string::npos) << run.err;

    // In place, a file named twice (directly and through a link) is replaced once.
    const std::string same = dir_.File("same.bmp");
    // This link sits at the top of the scratch folder and the earlier one in links/, so the next
    // run gets one file under three names.
    fs::create_symlink(target, same);
    // Three jobs at once give duplicates a chance to run side by side. Here skipped duplicates
    // leave the status at 0, unlike the skipped result above.
    const testing::ProgramRun inPlace = Highlight({target, same, link}, "--in-place -j 3");
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    // `before` is still the right starting point, since the first run left the target alone. A
    // second pass would change the bytes again and fail this comparison.
    EXPECT_EQ(ReadBytes(target), Highlighted(before));
    // The replacement must go to the file behind the link; writing to the link's own name would
    // turn it into a plain file.
    EXPECT_TRUE(fs::is_symlink(same));
    EXPECT_NE(inPlace.err.find("vizir: " + same + ": skipped: the same file as " + target),
              std::string::npos)
        << inPlace.err;
}

TEST_F(BatchSafety, APathThatCannotBeExaminedFailsAlone) {
    struct Case {
        const char* name;
        const char* options;  // %OUT% stands for the output folder
        bool loopInput;       // else a 300-byte name among the inputs
        bool loopInOutputFolder;
        int status;
        const char* reason;
    };
    // A bad input gives status 1 and a bad output path gives status 3, though the summary counts
    // both as failed.
    const Case cases[] = {
        {"symlink loop among in-place inputs", "--in-place", true, false, 1,
         "Too many levels of symbolic links"},
        {"symlink loop among inputs", "--out-dir %OUT%", true, false, 1,
         "Too many levels of symbolic links"},
        {"300-byte name among inputs", "--out-dir %OUT%", false, false, 1, "File name too long"},
        {"symlink loop in place of an output", "--out-dir %OUT%", false, true, 3,
         "Too many levels of symbolic links"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = "case" + std::to_string(round++) + "/";
        const std::string first = Picture(base + "in/first.bmp", 50);
        const std::string last = Picture(base + "in/last.bmp", 60);
        const Bytes firstBefore = ReadBytes(first);
        const Bytes lastBefore = ReadBytes(last);
        const std::string outDir = dir_.File(base + "out");
        fs::create_directories(outDir);
        std::string bad;
        std::string reported;
        if (c.loopInOutputFolder) {
            bad = Picture(base + "in/middle.bmp", 70);
            // Here the input is good and its output path is the one that cannot be examined, so
            // the message must name the output.
            reported = outDir + "/middle.bmp";
            // The link names itself. Its relative target is resolved from the link's own folder,
            // so following it never ends and the system reports a loop.
            fs::create_symlink("middle.bmp", reported);
        } else if (c.loopInput) {
            bad = dir_.File(base + "in/loop.bmp");
            fs::create_symlink("loop.bmp", bad);
            reported = bad;
        } else {
            // With its extension the name is 304 bytes long, beyond the system's limit for one
            // name. No such file can be created, so just the path is passed.
            bad = dir_.File(base + "in/" + std::string(300, 'n') + ".bmp");
            reported = bad;
        }
        std::string options = c.options;
        // The in-place case has no placeholder, and replacing at npos would throw. 5 is the length
        // of "%OUT%".
        if (options.find("%OUT%") != std::string::npos)
            options.replace(options.find("%OUT%"), 5, Quoted(outDir));

        // The bad path stands in the middle, so a batch that stopped at it would leave last.bmp
        // undone.
        const testing::ProgramRun run = Highlight({first, bad, last}, options);
        EXPECT_EQ(run.status, c.status) << run.err;
        // The closing newline makes the reason the end of its line, with nothing added after it.
        EXPECT_NE(run.err.find("vizir: " + reported + ": " + c.reason + "\n"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("3 files: 2 done, 1 failed, 0 skipped"), std::string::npos)
            << run.err;
        const bool inPlace = std::string(c.options) == "--in-place";
        EXPECT_EQ(ReadBytes(inPlace ? first : outDir + "/first.bmp"), Highlighted(firstBefore));
        EXPECT_EQ(ReadBytes(inPlace ? last : outDir + "/last.bmp"), Highlighted(lastBefore));
    }
}

TEST_F(BatchSafety, MaxMemoryTakesASizeWithAnOptionalSuffix) {
    struct Case {
        const char* value;
        bool accepted;
    };
    const Case cases[] = {
        // Smaller than any one file: each runs alone, none waits for ever.
        {"1", true},
        {"64K", true},
        {"3m", true},
        {"1G", true},
        {"''", false},
        {"-1", false},
        {"+5M", false},
        {"12Q", false},
        {"12MB", false},
        {"99999999999999999999", false},  // beyond 64 bits
        {"17179869184G", false},          // 2^34 GiB: beyond 64 bits once scaled
    };
    // Results go to other folders, so the same six inputs serve each case unchanged.
    std::vector<std::string> inputs;
    inputs.reserve(6);
    for (int i = 0; i < 6; ++i)
        inputs.push_back(
            Picture("in/p" + std::to_string(i) + ".bmp", static_cast<std::uint8_t>(i)));
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The folder is new for each case, which is what lets a refused value be checked by the
        // folder being empty.
        const std::string outDir = dir_.File("out" + std::to_string(round++));
        fs::create_directories(outDir);
        // Six files for four jobs make the jobs share the budget, so an accepted value must also
        // let the whole batch finish.
        const testing::ProgramRun run =
            Highlight(inputs, "--out-dir " + Quoted(outDir) + " -j 4 --max-memory " + c.value);
        if (c.accepted) {
            EXPECT_EQ(run.status, 0) << run.err;
            for (const std::string& input : inputs) {
                EXPECT_EQ(ReadBytes(outDir + "/" + fs::path(input).filename().string()),
                          Highlighted(ReadBytes(input)));
            }
        } else {
            // A refused value must stop the program before it writes any result, not just change
            // its status.
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.err.find("--max-memory"), std::string::npos) << run.err;
            EXPECT_TRUE(fs::is_empty(outDir));
        }
    }
}

TEST_F(BatchSafety, APipeOrFifoInputIsReadOnceByItsJob) {
    testing::Watchdog watchdog(180);
    struct Feed {
        const char* name;
        const char* input;  // the batch's middle input
        const char* output;
        const char* script;  // %IN% is the file fed, %RUN% the command with its inputs
    };
    const Feed feeds[] = {
        {"a FIFO", "piped.bmp", "piped.bmp",
         "cat %IN% > piped.bmp & %RUN%; s=$?; kill $! 2>/dev/null; exit $s"},
        {"/dev/stdin from a pipe", "/dev/stdin", "stdin", "cat %IN% | %RUN%"},
    };
    const std::vector<std::string> commands = {"highlight --percent 150", "convert --depth 8",
                                               "rescale --mode P --amount 200"};
    const std::string fed = Picture("fed.bmp", 80);
    const std::string first = Picture("first.bmp", 90);
    const std::string last = Picture("last.bmp", 100);
    ASSERT_EQ(::mkfifo(dir_.File("piped.bmp").c_str(), 0600), 0) << std::strerror(errno);
    int round = 0;
    for (const Feed& feed : feeds) {
        for (const std::string& command : commands) {
            SCOPED_TRACE(std::string(feed.name) + ", " + command);
            const std::string outDir = dir_.File("out" + std::to_string(round++));
            fs::create_directories(outDir);
            auto expected = [&](const std::string& input) {
                const std::string reference = dir_.File("reference.bmp");
                fs::remove(reference);
                const testing::ProgramRun made = testing::RunProgram(
                    VIZIR_CLI_PATH, command + " " + Quoted(input) + " " + Quoted(reference), dir_);
                EXPECT_EQ(made.status, 0) << made.err;
                return ReadBytes(reference);
            };
            // Killed rather than asked to stop: a job blocked on the FIFO would not be ended by
            // a signal it may handle.
            const std::string run = "timeout -s KILL 20 " + Quoted(VIZIR_CLI_PATH) + " " + command +
                                    " " + Quoted(first) + " " + feed.input + " " + Quoted(last) +
                                    " --out-dir " + Quoted(outDir) + " -j 2";
            std::string script = feed.script;
            script.replace(script.find("%IN%"), 4, Quoted(fed));
            script.replace(script.find("%RUN%"), 5, run);
            const testing::ProgramRun ran = testing::RunArgv(
                {"/bin/sh", "-c", "cd " + Quoted(dir_.path().string()) + " || exit 125; " + script},
                dir_);
            EXPECT_EQ(ran.status, 0)
                << "137: killed after 20 s, the batch hung on its input; " << ran.err;
            EXPECT_NE(ran.err.find("3 files: 3 done, 0 failed, 0 skipped"), std::string::npos)
                << ran.err;
            EXPECT_EQ(ReadBytes(outDir + "/" + feed.output), expected(fed));
            EXPECT_EQ(ReadBytes(outDir + "/first.bmp"), expected(first));
            EXPECT_EQ(ReadBytes(outDir + "/last.bmp"), expected(last));
        }
    }
}

// What a batch that found the disk full printed, line by line.
struct FullDiskRun {
    std::size_t failedLines = 0;  // "vizir: OUTPUT: <reason>"
    std::size_t stops = 0;        // "vizir: stopping: <why>; N files not started"
    std::size_t stopAt = 0;
    int notStarted = -1;
    int done = -1;  // from the summary, -1 without one
    int failed = -1;
    int skipped = -1;
};

// Reads `err`, failing on any line that is neither a save refused for `reason` of one of
// `outputs`, the stop for `why`, nor the summary of `total` files as the last line.
FullDiskRun ReadFullDiskRun(const std::string& err, const std::vector<std::string>& outputs,
                            const std::string& reason, const std::string& why, int total) {
    const std::regex stop("vizir: stopping: " + why + "; ([0-9]+) files? not started");
    const std::regex summary("vizir: " + std::to_string(total) +
                             " files: ([0-9]+) done, ([0-9]+) failed, ([0-9]+) skipped");
    std::vector<std::string> lines;
    std::istringstream text(err);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    FullDiskRun run;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const std::string tail = ": " + reason;
        std::smatch m;
        if (line.starts_with("vizir: ") && line.ends_with(tail) &&
            std::find(outputs.begin(), outputs.end(),
                      line.substr(7, line.size() - 7 - tail.size())) != outputs.end()) {
            ++run.failedLines;
        } else if (std::regex_match(line, m, stop)) {
            ++run.stops;
            run.stopAt = n;
            run.notStarted = std::stoi(m[1].str());
        } else if (std::regex_match(line, m, summary) && n + 1 == lines.size()) {
            run.done = std::stoi(m[1].str());
            run.failed = std::stoi(m[2].str());
            run.skipped = std::stoi(m[3].str());
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    return run;
}

// The stop is said once, after the first failure at -j 1; at most one failure per job; the
// summary counts the files not started as skipped.
void ExpectStoppedOnce(const FullDiskRun& run, unsigned jobs, bool quiet, int total) {
    EXPECT_EQ(run.stops, 1u);
    EXPECT_GE(run.failedLines, 1u);
    EXPECT_LE(run.failedLines, jobs);
    if (jobs == 1) {
        EXPECT_EQ(run.failedLines, 1u);
        EXPECT_EQ(run.stopAt, 1u);
    }
    if (quiet) {
        EXPECT_EQ(run.done, -1);
    } else {
        EXPECT_EQ(run.failed, static_cast<int>(run.failedLines));
        EXPECT_EQ(run.skipped, run.notStarted);
        EXPECT_EQ(run.done + run.failed + run.skipped, total);
    }
}

// A batch whose saves find the disk full: after the first "No space left on device" no further
// file starts. The files already running finish or fail on their own; the rest are named once
// as not started and counted as skipped, and the status is 3.
TEST_F(BatchSafety, AFullDiskStopsTheBatchOnceWithTheCountNotStarted) {
    struct Case {
        const char* name;
        unsigned jobs;
        bool quiet;
        bool inPlace;  // the inputs lie on the full disk and are replaced; else --out-dir there
    };
    const Case cases[] = {
        {"out-dir, one at a time", 1, false, false}, {"out-dir, four at once", 4, false, false},
        {"out-dir, quiet", 4, true, false},          {"in place, one at a time", 1, false, true},
        {"in place, four at once", 4, false, true},
    };
    constexpr int kFiles = 12;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = dir_.path() / ("case" + std::to_string(round++));
        const fs::path disk = base / "disk";
        // 256 KiB holds four of the 59 KB results; in place the inputs fill it nearly up.
        testing::ScopedTmpfs tmpfs(disk, c.inPlace ? 1024 * 1024 : 256 * 1024);
        if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Reason();
        const fs::path inputs = c.inPlace ? disk : base / "in";
        fs::create_directories(inputs);
        std::vector<std::string> files;
        std::vector<std::string> outputs;
        std::vector<Bytes> before;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(10 + i) + ".bmp";
            const std::string path = (inputs / name).string();
            ASSERT_TRUE(testing::PatternImage(140, 140, 24, static_cast<std::uint8_t>(i))
                            .SaveFile(path.c_str()));
            files.push_back(path);
            outputs.push_back((disk / name).string());
            before.push_back(ReadBytes(path));
        }
        if (c.inPlace) {
            // What is left is less than one result.
            const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            const std::vector<char> block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
        const std::string options =
            (c.inPlace ? "--in-place" : "--out-dir " + Quoted(disk.string())) + " -j " +
            std::to_string(c.jobs) + (c.quiet ? " -q" : "");
        const testing::ProgramRun run = Highlight(files, options);
        EXPECT_EQ(run.status, 3) << run.err;
        const FullDiskRun seen =
            ReadFullDiskRun(run.err, outputs, SystemErrorText(ENOSPC), "the disk is full", kFiles);
        SCOPED_TRACE(run.err);
        ExpectStoppedOnce(seen, c.jobs, c.quiet, kFiles);
        // Four results fit, and at most one more file per job had started.
        EXPECT_GE(seen.notStarted, kFiles - 4 - static_cast<int>(c.jobs));

        // A result is whole or absent; in place an input is its result or untouched.
        int results = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (c.inPlace) {
                const Bytes now = ReadBytes(outputs[i]);
                if (now == before[i]) continue;
                EXPECT_EQ(now, Highlighted(before[i])) << outputs[i];
                ++results;
            } else if (fs::exists(outputs[i])) {
                EXPECT_EQ(ReadBytes(outputs[i]), Highlighted(before[i])) << outputs[i];
                ++results;
            }
        }
        if (!c.quiet) {
            EXPECT_EQ(results, seen.done);
        }
        EXPECT_TRUE(testing::TemporaryFilesIn(disk).empty());
    }
}

// A spent disk quota stops a batch as a full disk does: here every file made in the output
// folder is refused with "Disk quota exceeded" by a preloaded library.
TEST_F(BatchSafety, ASpentDiskQuotaStopsTheBatchToo) {
    // AddressSanitizer's runtime wants to be the first library; the preloaded one comes first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string("ASAN_OPTIONS=") +
                                    (asan ? std::string(asan) + ":" : "") +
                                    "verify_asan_link_order=0";
    constexpr int kFiles = 9;
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        const fs::path base = dir_.path() / ("jobs" + std::to_string(jobs));
        const fs::path outDir = base / "over-quota";
        fs::create_directories(outDir);
        std::vector<std::string> argv{"/usr/bin/env",
                                      std::string("LD_PRELOAD=") + VIZIR_QUOTA_FAULT, asanOptions,
                                      VIZIR_CLI_PATH, "highlight"};
        std::vector<std::string> outputs;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "q" + std::to_string(i) + ".bmp";
            argv.push_back(Picture("jobs" + std::to_string(jobs) + "/in/" + name,
                                   static_cast<std::uint8_t>(i)));
            outputs.push_back((outDir / name).string());
        }
        argv.insert(argv.end(),
                    {"--out-dir", outDir.string(), "-j", std::to_string(jobs), "--percent", "150"});
        const testing::ProgramRun run = testing::RunArgv(argv, dir_);
        EXPECT_EQ(run.status, 3) << run.err;
        SCOPED_TRACE(run.err);
        const FullDiskRun seen = ReadFullDiskRun(run.err, outputs, SystemErrorText(EDQUOT),
                                                 "the disk quota is exceeded", kFiles);
        ExpectStoppedOnce(seen, jobs, false, kFiles);
        EXPECT_EQ(seen.done, 0);
        EXPECT_TRUE(fs::is_empty(outDir));
    }
}

}  // namespace
}  // namespace vizir

// Batches of large files interrupted by a signal before, during and after their saves leave
// exactly the finished outputs, no temporary file, and (in place) inputs that are whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/reliability_support.h"
#include "tests/test_files.h"

namespace vizir {
namespace {

namespace fs = std::filesystem;
using testing::SpawnCli;

// The text in DoneText repeats this number and must change with it. The third save is one of the
// moments waited for, so it cannot go below 3.
constexpr int kFiles = 4;

// The files `pid` holds open for writing in `folder`: anonymous files ("FOLDER/#123
// (deleted)") and named temporary files ("FOLDER/.NAME.XXXXXX.tmp"), by their link text.
std::set<std::string> WritingIn(pid_t pid, const fs::path& folder) {
    std::set<std::string> found;
    std::error_code error;
    // The closing slash keeps out a sibling folder whose name merely begins with this one's.
    const std::string prefix = folder.string() + "/";
    // The run goes on while its descriptors are listed and may end at any point. The error code
    // turns that into an early end of the loop, with what was found so far, instead of an
    // exception.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        // Kept apart from the error of the walk: a descriptor closed between listing and reading
        // is skipped, and the rest are still looked at.
        std::error_code linkError;
        const std::string target = fs::read_symlink(it->path(), linkError).string();
        if (linkError || target.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string name = target.substr(prefix.size());
        // In place, the inputs lie in the same folder, and an open f0.bmp must not pass for a
        // save. The size test comes before the subtraction, which would wrap round for a name
        // under 4 characters and make compare throw.
        if ((name[0] == '#' && name.find("(deleted)") != std::string::npos) ||
            (name[0] == '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0))
            found.insert(name);
    }
    return found;
}

// Inputs and outputs share these names, because the batch keeps the name of a file in the output
// folder.
std::string FileName(int i) {
    std::string name(1, 'f');
    name += std::to_string(i);
    name += ".bmp";
    return name;
}

// The summary's count of files done.
std::string DoneText(std::size_t done) {
    // The colon and space pin the start of the number, so the count cannot match the tail of a
    // longer one.
    std::string text(": ");
    text += std::to_string(done);
    text += " of 4 files done";
    return text;
}

std::string ReadText(const std::string& path) {
    const testing::Bytes bytes = testing::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The moments in the middle are recognised by the temporary files a run holds open, the last one
// by the outputs in place. The first needs no sign at all.
enum class Moment { BeforeAnySave, DuringFirstSave, DuringThirdSave, AfterLastSave };

struct Interruption {
    const char* name;
    Moment moment;
    int signal;
    bool twice;  // a second signal follows at once
};

const Interruption kInterruptions[] = {
    {"before any save", Moment::BeforeAnySave, SIGTERM, false},
    {"during the first save", Moment::DuringFirstSave, SIGINT, false},
    {"during the third save", Moment::DuringThirdSave, SIGHUP, false},
    {"during the third save, twice", Moment::DuringThirdSave, SIGINT, true},
    {"after the last save", Moment::AfterLastSave, SIGINT, false},
};

// Waits for `how.moment` in the run of `pid`, which writes into `folder`, and signals it;
// `allDone` tells when every output is in place. False when the run ended first (it is then
// reaped, with its status in `status`).
bool Interrupt(pid_t pid, const Interruption& how, const fs::path& folder,
               const std::function<bool()>& allDone, int& status) {
    std::set<std::string> saves;  // every temporary file seen so far
    // There is no sleep, which would widen the gap in which a whole save could pass unseen, and no
    // time limit, so the tests set a watchdog.
    for (;;) {
        // Checked before any signal is sent. Until it is reaped here, an ended child keeps its
        // process number, so the kill below cannot reach an unrelated process.
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        const std::set<std::string> now = WritingIn(pid, folder);
        saves.insert(now.begin(), now.end());
        bool fire = false;
        switch (how.moment) {
            case Moment::BeforeAnySave:
                fire = true;
                break;
            case Moment::DuringFirstSave:
                fire = !now.empty();
                break;
            case Moment::DuringThirdSave:
                // With one job, saves follow one another, so a third distinct name means that two
                // came before. A file must also be open in this very look, or the signal could
                // fall after the third save.
                fire = saves.size() >= 3 && !now.empty();
                break;
            case Moment::AfterLastSave:
                fire = allDone();
                break;
        }
        if (fire) {
            ::kill(pid, how.signal);
            if (how.twice) ::kill(pid, how.signal);
            return true;
        }
    }
}

class HeavyInterrupt : public ::testing::Test {
  protected:
    // A row of 2048 pixels has 6144 bytes and needs no padding; 1536 rows make 9,437,184 bytes,
    // exactly 9 MiB. All inputs hold the same image, so one expected result serves for all of
    // them.
    void SetUp() override {
        // Four 9 MiB inputs; a highlight keeps their size.
        BmpImage image = testing::PatternImage(2048, 1536, 24);
        fs::create_directory(dir_.path() / "in");
        for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(image.Save(Input(i).c_str()).ok());
    }
    std::string Input(int i) const { return (dir_.path() / "in" / FileName(i)).string(); }

    testing::ScratchDir dir_;
};

TEST_F(HeavyInterrupt, BatchKeepsExactlyTheFinishedOutputs) {
    testing::Watchdog watchdog(120);
    // The bytes of every finished output.
    fs::create_directory(dir_.path() / "expected");
    std::vector<std::string> arguments{"highlight",
                                       "--percent",
                                       "150",
                                       "-j",
                                       "1",
                                       "--out-dir",
                                       (dir_.path() / "expected").string()};
    for (int i = 0; i < kFiles; ++i) arguments.push_back(Input(i));
    const pid_t reference = SpawnCli(arguments, dir_.File("expected.txt"));
    int status = 0;
    ASSERT_EQ(::waitpid(reference, &status, 0), reference);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const testing::Bytes expected = testing::ReadBytes((dir_.path() / "expected/f0.bmp").string());
    const testing::Bytes input = testing::ReadBytes(Input(0));

    for (const Interruption& how : kInterruptions) {
        SCOPED_TRACE(how.name);
        const fs::path out = dir_.path() / "out";
        fs::remove_all(out);
        fs::create_directory(out);
        arguments[6] = out.string();
        const pid_t pid = SpawnCli(arguments, dir_.File("err.txt"));
        const auto allDone = [&out] {
            for (int i = 0; i < kFiles; ++i)
                if (!fs::exists(out / FileName(i))) return false;
            return true;
        };
        if (Interrupt(pid, how, out, allDone, status)) {
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        } else {
            ASSERT_EQ(how.moment, Moment::AfterLastSave) << "the run ended before the moment came";
        }

        const std::string err = ReadText(dir_.File("err.txt"));
        std::size_t finished = 0;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path output = out / FileName(i);
            if (!fs::exists(output)) continue;
            EXPECT_EQ(testing::ReadBytes(output.string()), expected) << output;
            ++finished;
        }
        EXPECT_TRUE(testing::TemporaryFilesIn(out).empty());
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(finished));
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(testing::ReadBytes(Input(i)), input);

        if (WIFSIGNALED(status)) {
            // Signalled before the handlers were in place: nothing was written.
            EXPECT_EQ(how.moment, Moment::BeforeAnySave);
            EXPECT_EQ(finished, 0u);
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << err;
        if (how.moment == Moment::AfterLastSave) {
            // Every file was done when the signal came; the run may have ended already (0) or
            // still have been on its way out (128 + the signal, after its summary).
            EXPECT_EQ(finished, static_cast<std::size_t>(kFiles));
            EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 128 + how.signal) << err;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 128 + how.signal) << err;
        // A signal seen during a save stops it, unless it comes after the save's last check:
        // the file then goes into place whole, and the summary counts it.
        if (how.moment == Moment::DuringFirstSave) {
            EXPECT_LE(finished, 1u);
        }
        if (how.moment == Moment::DuringThirdSave) {
            EXPECT_TRUE(finished == 2u || finished == 3u) << finished;
        }
        if (!how.twice) {
            EXPECT_NE(err.find(DoneText(finished)), std::string::npos) << err;
        }
    }
}

TEST_F(HeavyInterrupt, InPlaceBatchLeavesEveryInputWhole) {
    testing::Watchdog watchdog(120);
    const testing::Bytes original = testing::ReadBytes(Input(0));
    std::vector<std::string> arguments{"highlight", "--percent", "150", "-j", "1", "--in-place"};
    for (int i = 0; i < kFiles; ++i) arguments.push_back(Input(i));
    // The bytes of a replaced input.
    const pid_t reference = SpawnCli(arguments, dir_.File("expected.txt"));
    int status = 0;
    ASSERT_EQ(::waitpid(reference, &status, 0), reference);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const testing::Bytes replaced = testing::ReadBytes(Input(0));
    ASSERT_NE(replaced, original);

    for (const Interruption& how : kInterruptions) {
        if (how.moment == Moment::AfterLastSave) continue;  // a replaced input looks the same
        SCOPED_TRACE(how.name);
        for (int i = 0; i < kFiles; ++i) testing::WriteBytes(Input(i), original);
        const pid_t pid = SpawnCli(arguments, dir_.File("err.txt"));
        ASSERT_TRUE(Interrupt(
            pid, how, dir_.path() / "in", [] { return false; }, status))
            << "the run ended before the moment came";
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        std::size_t finished = 0;
        for (int i = 0; i < kFiles; ++i) {
            const testing::Bytes now = testing::ReadBytes(Input(i));
            EXPECT_TRUE(now == original || now == replaced) << Input(i);
            if (now == replaced) ++finished;
        }
        EXPECT_TRUE(testing::TemporaryFilesIn(dir_.path() / "in").empty());
        EXPECT_EQ(
            std::distance(fs::directory_iterator(dir_.path() / "in"), fs::directory_iterator()),
            kFiles);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(finished, 0u);
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + how.signal);
        // A signal seen during a save stops it, unless it comes after the save's last check:
        // the file then goes into place whole, and the summary counts it.
        if (how.moment == Moment::DuringFirstSave) {
            EXPECT_LE(finished, 1u);
        }
        if (how.moment == Moment::DuringThirdSave) {
            EXPECT_TRUE(finished == 2u || finished == 3u) << finished;
        }
        if (!how.twice) {
            const std::string err = ReadText(dir_.File("err.txt"));
            EXPECT_NE(err.find(DoneText(finished)), std::string::npos) << err;
        }
    }
}

}  // namespace
}  // namespace vizir

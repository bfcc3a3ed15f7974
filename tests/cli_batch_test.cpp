// Batches: many inputs, some broken, processed in parallel into an output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "highlight/highlight.h"
#include "image/bmp_image.h"
#include "tests/test_files.h"
#include "utilities/rescale.h"

namespace vizir {
namespace {

using testing::Bytes;
using testing::ProgramRun;
using testing::ReadBytes;
using testing::RunCli;

// Runs the command-line program over a scratch folder of 300 small bitmaps and checks its exit
// status, its messages and the files it writes. SetUp builds the inputs afresh for each test and
// records their paths in good_ and broken_, which the tests pass to RunCli or walk to find the
// matching outputs. Expected results come from applying the library's own functions to the same
// input and saving to reference.bmp, so whole files are compared and not only pixels. Other tests
// cover refused overwrites, outputs that already exist, output folders that must be made, and
// usage errors.
class CliBatch : public ::testing::Test {
  protected:
    // The tests rely on the exact counts and positions made here, so a change to the loop must be
    // carried into the expected summaries and into uses such as good_[4]. A failed ASSERT in SetUp
    // makes GoogleTest skip the test body.
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() / "in");
        std::filesystem::create_directories(dir_.path() / "out");
        // 300 small images of varied depths and sizes, every 25th one broken.
        for (int i = 0; i < 300; ++i) {
            // Starting at 1000 keeps every number four digits long, so a glob sorted by name gives
            // the files in creation order.
            const std::string name = "in/img" + std::to_string(1000 + i) + ".bmp";
            const std::string path = dir_.File(name);
            // True for i = 7, 32, ..., 282, which is 12 files; the other 288 are good. Both counts
            // appear in the summary lines the tests expect.
            if (i % 25 == 7) {
                testing::WriteBytes(path, Bytes{'B', 'M', 0, 1});  // a truncated header
                broken_.push_back(path);
                continue;
            }
            BmpImage image;
            const int depths[] = {1, 4, 8, 16, 24, 32};
            // The depth repeats every 6 images, the width every 17 and the height every 11. These
            // periods share no factor, so depths and sizes keep mixing: i = 4 gives 24 bits at 7
            // by 6, i = 10 gives 24 bits at 13 by 12.
            image.ChangeBitDepth(depths[i % 6]);
            image.Resize(3 + i % 17, 2 + i % 11);
            for (int x = 0; x < image.Width(); ++x) {
                for (int y = 0; y < image.Height(); ++y) {
                    // The casts keep the low 8 bits, so larger sums wrap: i = 299 at x = 0 stores
                    // 43.
                    image.WritePixel(x, y,
                                     BgraPixel{static_cast<std::uint8_t>(i + 9 * x),
                                               static_cast<std::uint8_t>(31 * y),
                                               static_cast<std::uint8_t>(x * y + i), 0});
                }
            }
            ASSERT_TRUE(image.SaveFile(path.c_str()));
            good_.push_back(path);
        }
    }
    testing::ScratchDir dir_;
    // In creation order, without the broken ones: good_[6] is image 6, but good_[7] is image 8.
    std::vector<std::string> good_;
    std::vector<std::string> broken_;
};

TEST_F(CliBatch, HighlightsEveryGoodFileAndReportsTheBrokenOnes) {
    const ProgramRun run = RunCli("highlight '" + dir_.File("in") + "'/*.bmp --out-dir '" +
                                      dir_.File("out") + "' --x 1 --y 1 --percent 140 -j 8",
                                  dir_);
    EXPECT_EQ(run.status, 1) << "the worst file status: unreadable inputs";
    const std::string& messages = run.err;
    for (const std::string& path : broken_) {
        // Searching for each message on its own leaves the order free, since eight jobs may report
        // in any order.
        EXPECT_NE(messages.find("vizir: " + path + ": truncated header"), std::string::npos)
            << path;
        EXPECT_FALSE(
            std::filesystem::exists(dir_.path() / "out" / std::filesystem::path(path).filename()));
    }
    EXPECT_NE(messages.find("vizir: 300 files: 288 done, 12 failed, 0 skipped\n"),
              std::string::npos)
        << messages;
    for (const std::string& path : good_) {
        SCOPED_TRACE(path);
        BmpImage expected;
        ASSERT_TRUE(expected.LoadFile(path.c_str()));
        // The last two numbers are Width() - 1 - x and Height() - 1 - y for x = y = 1; the 3 by 2
        // image of i = 0 gives {1, 1, 1, 0}.
        ScaleRectangle(expected, Rectangle{1, 1, expected.Width() - 2, expected.Height() - 2}, 140);
        // Kept outside in/ and out/, so it is neither matched by the input glob nor mistaken for
        // an output. Each round overwrites it.
        const std::string reference = dir_.File("reference.bmp");
        ASSERT_TRUE(expected.SaveFile(reference.c_str()));
        EXPECT_EQ(
            ReadBytes((dir_.path() / "out" / std::filesystem::path(path).filename()).string()),
            ReadBytes(reference));
    }
}

TEST_F(CliBatch, RescaleAndConvertTakeManyInputsToo) {
    struct Case {
        const char* name;
        std::string options;
        // Changes the loaded input in place, doing through the library what the options ask of the
        // program.
        std::function<void(BmpImage&)> reference;
    };
    const Case cases[] = {
        {"rescale", "rescale --mode w --amount 9", [](BmpImage& i) { RescaleImage(i, 'w', 9); }},
        {"convert", "convert --depth 4", [](BmpImage& i) { i.ChangeBitDepth(4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder per command, so the second run never meets files left by the first.
        const std::string out = dir_.File(std::string("out-") + c.name);
        std::filesystem::create_directories(out);
        const ProgramRun run = RunCli(
            c.options + " '" + dir_.File("in") + "'/*.bmp --out-dir '" + out + "' -j 3", dir_);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("vizir: 300 files: 288 done, 12 failed, 0 skipped\n"),
                  std::string::npos);
        // Checks 42 of the 288 outputs. The step still reaches every depth: the first six samples
        // are images 0, 8, 15, 22, 29 and 37, with 1, 8, 16, 24, 32 and 4 bits.
        for (std::size_t i = 0; i < good_.size(); i += 7) {
            BmpImage expected;
            ASSERT_TRUE(expected.LoadFile(good_[i].c_str()));
            c.reference(expected);
            const std::string reference = dir_.File("reference.bmp");
            ASSERT_TRUE(expected.SaveFile(reference.c_str()));
            EXPECT_EQ(
                ReadBytes((std::filesystem::path(out) / std::filesystem::path(good_[i]).filename())
                              .string()),
                ReadBytes(reference))
                << good_[i];
        }
    }
}

TEST_F(CliBatch, RefusesToReplaceInputsUnlessInPlace) {
    const std::string first = good_[4];  // 24 bits: darkening shows in the bytes
    const Bytes before = ReadBytes(first);
    ProgramRun run =
        RunCli("highlight '" + first + "' --out-dir '" + dir_.File("in") + "' --percent 50", dir_);
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("vizir: " + first +
                           ": skipped: the result would replace the input (use --in-place)"),
              std::string::npos);
    EXPECT_NE(run.err.find("1 file: 0 done, 0 failed, 1 skipped"), std::string::npos);
    EXPECT_EQ(ReadBytes(first), before);

    // The same file again, now with leave to replace it; two inputs show that --in-place also
    // takes a list.
    run = RunCli("highlight '" + first + "' '" + good_[1] + "' --in-place --percent 50 --quiet",
                 dir_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << "--quiet prints only errors";
    EXPECT_NE(ReadBytes(first), before);
}

// Replaced outputs are held by their jobs until the jobs end; that must not change what is
// replaced: a second name of an old output keeps its content, a link stays a link, and a
// device is written into.
TEST_F(CliBatch, WritesOverExistingOutputsOfEveryKind) {
#if defined(_WIN32)
    GTEST_SKIP() << "hard and symbolic links to devices are POSIX-only here";
#else
    namespace fs = std::filesystem;
    const fs::path out = dir_.path() / "out";
    // Short and recognisable, so that a check can tell an untouched file from a rewritten one.
    const Bytes old{'o', 'l', 'd'};
    // Only one output may name the device: two would be the same file.
    auto Kind = [](std::size_t i) { return i == 3 ? 3 : i % 3; };
    std::vector<std::string> inputs;
    // Kind gives 13 plain files, 13 with a second name, 13 links to files and one link to the
    // device, 40 in all. Index 3 would otherwise be a plain file.
    for (std::size_t i = 0; i < 40; ++i) {
        inputs.push_back(good_[i]);
        const fs::path output = out / fs::path(good_[i]).filename();
        switch (Kind(i)) {
            case 0:  // a plain file
                testing::WriteBytes(output.string(), old);
                break;
            case 1:  // a file with a second name
                testing::WriteBytes(output.string(), old);
                // Both names share one file, so writing into it would change the second name too.
                // The check after the run therefore holds only if the output name is given a new
                // file.
                fs::create_hard_link(output, dir_.path() / ("second" + std::to_string(i)));
                break;
            case 2:  // a link to a file elsewhere
                testing::WriteBytes(dir_.File("target" + std::to_string(i)), old);
                fs::create_symlink(dir_.path() / ("target" + std::to_string(i)), output);
                break;
            default:  // a link to a device, written into
                fs::create_symlink("/dev/null", output);
                break;
        }
    }
    std::string command = "highlight --out-dir '" + out.string() + "' --percent 70 -j 6";
    // Names are listed one by one because only the first 40 good files have prepared outputs; a
    // glob would take in all 300.
    for (const std::string& input : inputs) command += " '" + input + "'";
    const ProgramRun run = RunCli(command, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("vizir: 40 files: 40 done, 0 failed, 0 skipped\n"), std::string::npos)
        << run.err;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i]);
        const fs::path output = out / fs::path(inputs[i]).filename();
        BmpImage expected;
        ASSERT_TRUE(expected.LoadFile(inputs[i].c_str()));
        // The command gives no --x or --y, so the reference covers the whole image, starting at 0,
        // 0.
        ScaleRectangle(expected, Rectangle{0, 0, expected.Width() - 1, expected.Height() - 1}, 70);
        const std::string reference = dir_.File("reference.bmp");
        ASSERT_TRUE(expected.SaveFile(reference.c_str()));
        switch (Kind(i)) {
            case 0:
                EXPECT_EQ(ReadBytes(output.string()), ReadBytes(reference));
                break;
            case 1:
                EXPECT_EQ(ReadBytes(output.string()), ReadBytes(reference));
                EXPECT_EQ(ReadBytes(dir_.File("second" + std::to_string(i))), old);
                break;
            case 2:
                EXPECT_TRUE(fs::is_symlink(output));
                // The new bytes must arrive in the target, through a link that is still there.
                EXPECT_EQ(ReadBytes(dir_.File("target" + std::to_string(i))), ReadBytes(reference));
                break;
            default:
                EXPECT_TRUE(fs::is_symlink(output));
                // The device keeps nothing to compare, so only the link itself is checked.
                EXPECT_EQ(fs::read_symlink(output), "/dev/null");
                break;
        }
    }
#endif
}

TEST_F(CliBatch, AMissingOutDirIsMadeWithTheFoldersAboveIt) {
    const std::string folder = dir_.File("new") + "/and/nested";
    // None of the three folders exists yet, so the run has to make the whole chain.
    const ProgramRun made =
        RunCli("highlight '" + good_[0] + "' --out-dir '" + folder + "' --percent 50", dir_);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(folder) /
                                                 std::filesystem::path(good_[0]).filename()));
    // A folder that cannot be made: the output cannot be written.
    const ProgramRun refused = RunCli(
        "highlight '" + good_[0] + "' --out-dir '" + good_[1] + "/below' --percent 50", dir_);
    // The path runs through a regular file, so no folder can be made below it. That is status 3, a
    // failure to write, while naming the file itself as the folder gives status 2 in UsageErrors.
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find(good_[1] + "/below: "), std::string::npos) << refused.err;
}

// Three names with neither --out-dir nor --in-place leave no place for the results of several
// inputs, hence status 2.
TEST_F(CliBatch, UsageErrors) {
    EXPECT_EQ(
        RunCli("highlight '" + good_[0] + "' '" + good_[1] + "' '" + good_[2] + "' --percent 50",
               dir_)
            .status,
        2);
    // A file where the folder should be is a usage error.
    EXPECT_EQ(RunCli("highlight '" + good_[0] + "' --out-dir '" + good_[1] + "' --percent 50", dir_)
                  .status,
              2);
    // The folder exists here, which leaves the job count of 0 as the only thing to refuse.
    EXPECT_EQ(RunCli("highlight '" + good_[0] + "' --out-dir '" + dir_.File("out") +
                         "' --percent 50 -j 0",
                     dir_)
                  .status,
              2);
}

}  // namespace
}  // namespace vizir

// A fixture for the command's tests on two small images in a scratch folder: a 9 x 7 24-bit
// input with a key colour at (2, 3), an 8-bit 6 x 5 destination, and the path of an output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "image/bmp_image.h"
#include "tests/support/program_run.h"
#include "tests/test_files.h"
#include "tests/utility_images.h"
#include "utilities/pixel_copy.h"

namespace vizir::testing {

class CliImages : public ::testing::Test {
  protected:
    // `inputBase` offsets the input's position pattern, so that suites tell their images apart.
    explicit CliImages(std::uint8_t inputBase = 40) : inputBase_(inputBase) {}

    void SetUp() override {
        BmpImage image;
        MakePositionImage(image, 9, 7, inputBase_);
        image.PixelRef(2, 3) = Bgra(0, 0, 255, 0);  // a key colour to leave out
        input_ = dir_.File("in.bmp");
        ASSERT_TRUE(image.SaveFile(input_.c_str()));
        BmpImage target;
        target.ChangeBitDepth(8);
        MakePositionImage(target, 6, 5, 200);
        destination_ = dir_.File("destination.bmp");
        ASSERT_TRUE(target.SaveFile(destination_.c_str()));
        output_ = dir_.File("out.bmp");
    }

    // vizir with `arguments` (words for the shell), after the output was removed.
    ProgramRun Run(const std::string& arguments) {
        std::filesystem::remove(output_);
        return RunCli(arguments, dir_);
    }

    // The bytes the library writes after `job` on the image loaded from `path`.
    Bytes Expected(const std::string& path, const std::function<void(BmpImage&)>& job) {
        BmpImage image;
        EXPECT_TRUE(image.LoadFile(path.c_str()));
        job(image);
        const std::string expected = dir_.File("expected.bmp");
        EXPECT_TRUE(image.SaveFile(expected.c_str()));
        return ReadBytes(expected);
    }

    // The bytes the library writes after pasting the input's block (both ends included) into
    // the destination at (toX, toY), leaving out the input's key colour when `keyed`.
    Bytes ExpectedPaste(std::int32_t left, std::int32_t right, std::int32_t bottom,
                        std::int32_t top, std::int32_t toX, std::int32_t toY, bool keyed) {
        return Expected(destination_, [&](BmpImage& destination) {
            BmpImage source;
            ASSERT_TRUE(source.LoadFile(input_.c_str()));
            if (keyed) {
                CopyBlockExcept(source, left, right, bottom, top, destination, toX, toY,
                                Bgra(0, 0, 255, 0));
            } else {
                CopyBlock(source, left, right, bottom, top, destination, toX, toY);
            }
        });
    }

    bool OutputExists() const { return std::filesystem::exists(output_); }
    std::string Quoted(const std::string& path) const { return "'" + path + "'"; }

    ScratchDir dir_;
    std::string input_;
    std::string destination_;
    std::string output_;

  private:
    std::uint8_t inputBase_;
};

}  // namespace vizir::testing

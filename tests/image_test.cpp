#include <gtest/gtest.h>
#include "image/bmp_image.h"
TEST(Image, Placeholder) {
    vizir::BmpImage image;
    EXPECT_EQ(image.Width(), 1);
}

#include <gtest/gtest.h>
TEST(StreamedConvert, Placeholder) {}

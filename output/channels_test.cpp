#include "output/channels.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(NumberText, BlankBeforeNonNegativeNumbers) {
    EXPECT_EQ(number_text(0), " 0");
    EXPECT_EQ(number_text(42), " 42");
    EXPECT_EQ(number_text(-1), "-1");
    EXPECT_EQ(number_text(-5), "-5");
    EXPECT_EQ(number_text(std::numeric_limits<std::int32_t>::max()), " 2147483647");
    EXPECT_EQ(number_text(std::numeric_limits<std::int32_t>::min()), "-2147483648");
}

} // namespace

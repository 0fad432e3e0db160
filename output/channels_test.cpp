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

TEST(TerminalSafeText, ShowsWhatATerminalWouldActOnAsQuestionMarks) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a\nb\rc\td", "a?b?c?d"},
        {"\x1b[2Jx\x7f", "?[2Jx?"},
        {std::string("nul\0!", 5), "nul?!"},
        {"c1 \xc2\x9b"
         "31m \xc2\x85",
         "c1 ?31m ?"},
        {"bad \xff \xc3 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "bad ? ? ?? ??? ????"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal_safe_text(c.text), c.shown) << c.text;
}

} // namespace

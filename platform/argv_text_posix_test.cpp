/*
 * Runs join_arguments on lists it accepts, comparing the joined text, and on lists it refuses,
 * comparing the message.
 */
#include "platform/argv_text_posix.h"

#include <gtest/gtest.h>

namespace {

// Only a blank calls for quotes: a tab or an inner double quote passes bare, and the empty element
// shows up as two blanks in a row.
TEST(JoinArguments, QuotesOnlyWhatNeedsIt) {
    const struct {
        std::vector<std::string> arguments;
        std::string text;
    } cases[] = {
        {{"a", "b"}, "a b"},
        {{"x y", "z"}, "\"x y\" z"},
        {{"a", "", "b"}, "a  b"},
        {{"ab\"c"}, "ab\"c"},
        {{"   "}, "\"   \""},
        {{"\tx"}, "\tx"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        std::string text, refusal;
        ASSERT_TRUE(join_arguments(c.arguments, text, refusal));
        EXPECT_EQ(text, c.text);
    }
}

// The first list is refused at its second element, which shows that numbering starts at 1.
TEST(JoinArguments, RefusesWhatNoTextCanCarry) {
    std::string text, refusal;
    EXPECT_FALSE(join_arguments({"ok", "\"quoted"}, text, refusal));
    EXPECT_EQ(refusal, "argument 2 can't be passed: it begins with a double quote");
    EXPECT_FALSE(join_arguments({"a \"b"}, text, refusal));
    EXPECT_EQ(refusal, "argument 1 can't be passed: it holds a blank and a double quote");
}

} // namespace

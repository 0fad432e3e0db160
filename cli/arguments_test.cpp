/*
 * Checks the cutting rules with tables of inputs and expected pieces, and traces each input so
 * that a failure names its case. The tail and argument functions are tested directly on given
 * text; only the CommandArgument test goes through the stored command line.
 */
#include "cli/arguments.h"

#include <gtest/gtest.h>

namespace {

// An empty expected field means that the tail has no argument of that number.
struct SplitCase {
    std::u16string tail;
    std::u16string first, second, third;
};

TEST(TailArgument, CutsTheTailAsTheRulesSay) {
    // A lone quote at the very end, as in a ", opens an argument with nothing in it, so it is
    // skipped like "" and not counted.
    const SplitCase cases[] = {
        {u"a b c", u"a", u"b", u"c"},
        {u"  a   b  ", u"a", u"b", u""},
        {u"\"x y\" z", u"x y", u"z", u""},
        {u"\"\" z", u"z", u"", u""},
        {u"a \"\" b", u"a", u"b", u""},
        {u"\"ab\"cd", u"ab", u"cd", u""},
        {u"ab\"c d\"", u"ab\"c", u"d\"", u""},
        {u"\"abc", u"abc", u"", u""},
        {u"a \"", u"a", u"", u""},
        {u"\"a\"\"b\"", u"a", u"b", u""},
        {u"a\tb c", u"a\tb", u"c", u""},
        {u"", u"", u"", u""},
        {u"\" a b \"", u" a b ", u"", u""},
        {u"\"   \" x", u"   ", u"x", u""},
        {u"\" -x\"", u" -x", u"", u""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(std::string(c.tail.begin(), c.tail.end()));
        EXPECT_EQ(tail_argument(c.tail, 1), c.first);
        EXPECT_EQ(tail_argument(c.tail, 2), c.second);
        EXPECT_EQ(tail_argument(c.tail, 3), c.third);
        // No case holds more than three arguments, so the fourth is past the end in each.
        EXPECT_EQ(tail_argument(c.tail, 4), u"");
        EXPECT_EQ(tail_argument(c.tail, 0), c.tail);
    }
}

TEST(CommandTailOf, DropsTheProgramName) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"prog.exe a b", u"a b"},
        {u"\"C:\\my dir\\prog.exe\"   a b", u"a b"},
        {u"\"C:\\p.exe\"x y", u"x y"},
        {u"prog.exe", u""},
        {u"prog.exe   ", u""},
        {u"prog.exe\ta b", u"\ta b"},
        {u" prog a", u"prog a"},
        {u"\"never closed a b", u""},
        {u"", u""},
        {u"prog.exe \"x y\" z  ", u"\"x y\" z  "},
    };
    for (const auto& [line, tail] : cases) {
        SCOPED_TRACE(std::string(line.begin(), line.end()));
        EXPECT_EQ(command_tail_of(line), tail);
    }
}

TEST(CommandArgument, ReadsTheStoredTail) {
    // This replaces state shared by the whole process, and the new tail stays in place after the
    // test ends.
    set_command_line(u"prog \"x y\" z");
    EXPECT_EQ(command_tail(), u"\"x y\" z");
    EXPECT_EQ(command_argument(0), u"\"x y\" z");
    EXPECT_EQ(command_argument(1), u"x y");
    EXPECT_EQ(command_argument(1), u"x y"); // the same argument may be fetched again
    EXPECT_EQ(command_argument(3), u"");
}

TEST(TrimBlanks, RemovesOnlyOuterBlanks) {
    EXPECT_EQ(trim_blanks(u" a b "), u"a b");
    EXPECT_EQ(trim_blanks(u"   "), u"");
    // A tab is no blank here, so it survives at both ends.
    EXPECT_EQ(trim_blanks(u"\ta\t"), u"\ta\t");
    EXPECT_EQ(trim_blanks(u""), u"");
}

} // namespace

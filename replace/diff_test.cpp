#include "replace/diff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string diff_of(std::string_view text, std::int64_t first_line, std::string_view find,
                    std::string_view replacement, const DiffStyle& style = {}) {
    std::string out;
    write_diff("f", text, first_line, find, replacement, false, style, [&](std::string_view bytes) {
        out += bytes;
        return true;
    });
    return out;
}

// Numbered lines "1\n" to "N\n".
std::string numbered(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += std::to_string(i) + "\n";
    return text;
}

TEST(WriteDiff, HunksJoinWhereTheirContextsMeet) {
    const std::string head = "--- f\n+++ f\n";
    // Changes on lines 2 and 9: six lines between, one hunk; on 2 and 10, seven lines, two.
    std::string text = numbered(12);
    text.replace(text.find("\n2\n") + 1, 1, "x");
    text.replace(text.find("\n9\n") + 1, 1, "x");
    EXPECT_EQ(diff_of(text, 1, "x", "y"), head + "@@ -1,12 +1,12 @@\n 1\n-x\n+y\n 3\n 4\n 5\n 6\n"
                                                 " 7\n 8\n-x\n+y\n 10\n 11\n 12\n");
    text = numbered(13);
    text.replace(text.find("\n2\n") + 1, 1, "x");
    text.replace(text.find("\n10\n") + 1, 2, "x");
    EXPECT_EQ(diff_of(text, 1, "x", "y"),
              head +
                  "@@ -1,5 +1,5 @@\n 1\n-x\n+y\n 3\n 4\n 5\n@@ -7,7 +7,7 @@\n 7\n 8\n 9\n-x\n+y\n"
                  " 11\n 12\n 13\n");
}

TEST(WriteDiff, CountsAndLineNumbersFollowGnuDiff) {
    const std::string head = "--- f\n+++ f\n";
    const struct {
        std::string text;
        std::int64_t first_line;
        std::string find, replacement, diff;
    } cases[] = {
        // one line, no context: counts of one are left out
        {"a\n", 1, "a", "b", "@@ -1 +1 @@\n-a\n+b\n"},
        // the text begins three lines before the change, at line 41
        {"p\nq\nr\na\ns\n", 41, "a", "b", "@@ -41,5 +41,5 @@\n p\n q\n r\n-a\n+b\n s\n"},
        // the last line, unchanged and without a line feed, as context
        {"a\nz", 1, "a", "b", "@@ -1,2 +1,2 @@\n-a\n+b\n z\n\\ No newline at end of file\n"},
        // a replacement that ends a line the old text left open
        {"a", 1, "a", "b\n", "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n"},
        // a find text with a line feed joins two lines; the next line comes in as the join's end
        {"a\nb\nc\n", 1, "a\n", "A", "@@ -1,3 +1,2 @@\n-a\n-b\n+Ab\n c\n"},
        // a replacement with line feeds splits one line into three
        {"xay\n", 1, "a", "\n-\n", "@@ -1 +1,3 @@\n-xay\n+x\n+-\n+y\n"},
        // changed lines that follow each other are one change, removed lines first
        {"a1\na2\n", 1, "a", "b", "@@ -1,2 +1,2 @@\n-a1\n-a2\n+b1\n+b2\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diff_of(c.text, c.first_line, c.find, c.replacement), head + c.diff) << c.text;
    // No line changes: nothing at all.
    EXPECT_EQ(diff_of("a\n", 1, "a", "a"), "");
}

TEST(WriteDiff, TheTerminalSeesColoursAndNoControls) {
    const DiffStyle style{true, true, false};
    EXPECT_EQ(diff_of("x\ta\x1b\n", 1, "a", "b", style),
              "\x1b[1m--- f\x1b[0m\n\x1b[1m+++ f\x1b[0m\n\x1b[36m@@ -1 +1 @@\x1b[0m\n"
              "\x1b[31m-x\t\x1b[7ma\x1b[27m?\x1b[0m\n\x1b[32m+x\t\x1b[7mb\x1b[27m?\x1b[0m\n");
}

// A console that takes text ends every line with CR LF, the file's CR before its LF included,
// and shows any other control as "?"; narrow bytes above ASCII are the code page's characters.
TEST(WriteDiff, TheConsoleSeesEveryControl) {
    const DiffStyle console{false, false, true};
    EXPECT_EQ(diff_of("rm a;\r #\x07\b\r\n\xE9 a\r\r\nend a", 1, "a", "b", console),
              "--- f\r\n+++ f\r\n@@ -1,3 +1,3 @@\r\n-rm a;? #??\r\n-\xE9 a?\r\n-end a\r\n"
              "\\ No newline at end of file\r\n+rm b;? #??\r\n+\xE9 b?\r\n+end b\r\n"
              "\\ No newline at end of file\r\n");
    // A CR and its LF in different pieces of the line: the find text's CR ends it.
    EXPECT_EQ(diff_of("x a\r\n", 1, "a\r", "b\r", console),
              "--- f\r\n+++ f\r\n@@ -1 +1 @@\r\n-x a\r\n+x b\r\n");
    // Elsewhere the lines are the file's bytes, the diff's own lines end with LF.
    EXPECT_EQ(diff_of("x a\r\n", 1, "a", "b"), "--- f\n+++ f\n@@ -1 +1 @@\n-x a\r\n+x b\r\n");
}

TEST(DiffPath, QuotesWhatPatchWouldReadOtherwise) {
    EXPECT_EQ(diff_path("a/b.txt"), "a/b.txt");
    EXPECT_EQ(diff_path("caf\xC3\xA9.txt"), "caf\xC3\xA9.txt");
    EXPECT_EQ(diff_path("a b"), "\"a b\"");
    EXPECT_EQ(diff_path("q\"\\"), "\"q\\\"\\\\\"");
    EXPECT_EQ(diff_path("t\tn\n\x01\x7F"), "\"t\\tn\\n\\001\\177\"");
}

} // namespace

/*
 * Pins down how ignore patterns are matched, parsed and weighed against each other, and how a
 * value is read from git configuration text. The inputs are literals in the tests, so no file or
 * work tree is needed. The tests share no state and can run in any order. The lists for the path
 * checks are built by the parser itself, so a parsing error can show up there as a wrong verdict.
 */
#include "select/ignore_rules.h"

#include <gtest/gtest.h>

namespace {

// Rows are filled by position, and the two flags stand side by side: swapped, they still compile
// but test something else.
struct GlobCase {
    const char* glob;
    const char* text;
    bool whole_path;
    bool matches;
};

TEST(GlobMatch, WildcardsSetsEscapesAndDoubleStars) {
    const GlobCase cases[] = {
        {"*.o", "main.o", false, true},
        {"*.o", "main.c", false, false},
        {"?.c", "a.c", false, true},
        {"?.c", "ab.c", false, false},
        {"[abc].c", "b.c", false, true},
        {"[!abc].c", "b.c", false, false},
        {"[^abc].c", "d.c", false, true},
        {"[a-c]x", "cx", false, true},
        {"[a-c]x", "dx", false, false},
        {"[]]", "]", false, true},
        {"[a-]", "-", false, true},
        {"[[:digit:]]*", "7up", false, true},
        {"[[:upper:]]*", "seven", false, false},
        {"[[:nope:]]", "a", false, false}, // an unknown class matches nothing
        {"[abc", "a", false, false},       // nor does a set never closed
        {"\\*", "*", false, true},
        {"\\*", "a", false, false},
        {"\\!x", "!x", false, true},
        {"a*", "a/b", false, true}, // a name pattern never meets a "/"
        {"a*", "a/b", true, false},
        {"a/*/c", "a/b/c", true, true},
        {"a/*/c", "a/b/x/c", true, false},
        {"a/**/c", "a/c", true, true},
        {"a/**/c", "a/b/x/c", true, true},
        {"**/c", "c", true, true},
        {"**/c", "x/y/c", true, true},
        {"a/**", "a/b/c", true, true},
        {"a/**", "a", true, false},
        {"a**b", "axb", true, true}, // "**" inside a name is a "*"
        {"a**b", "a/b", true, false},
        {"a?b", "a/b", true, false},
        {"a[/]b", "a/b", true, false},
    };
    // A failed row does not end the loop, so the message names the glob and text to tell which row
    // it was.
    for (const GlobCase& c : cases)
        EXPECT_EQ(glob_match(c.glob, c.text, c.whole_path, false), c.matches)
            << c.glob << " against " << c.text;
    // Folding has to reach ranges too: "b" lies in "[A-C]" only when case is ignored.
    EXPECT_TRUE(glob_match("*.TXT", "a.txt", false, true));
    EXPECT_TRUE(glob_match("[A-C].c", "b.c", false, true));
    EXPECT_FALSE(glob_match("*.TXT", "a.txt", false, false));
}

TEST(ParseIgnoreText, CommentsBlanksNegationAndFolders) {
    // The comment, the empty line, the line of blanks and the lone "!" give no pattern, which
    // leaves seven. A hex escape takes in all hex digits that follow, so the text after the
    // byte-order mark must not begin with one.
    const auto patterns =
        parse_ignore_text("\xEF\xBB\xBF# comment\n\n*.o  \nkeep\\ \r\n!important.o\nbuild/\n"
                          "/root\ndoc/*.txt\n\\#hash\n   \n!\n");
    // Stops the test on a wrong count, since the lines below index up to 6.
    ASSERT_EQ(patterns.size(), 7U);
    EXPECT_EQ(patterns[0].glob, "*.o");
    EXPECT_EQ(patterns[1].glob, "keep\\ "); // an escaped blank stays, CR LF ends the line
    EXPECT_TRUE(patterns[2].negated);
    EXPECT_EQ(patterns[2].glob, "important.o");
    EXPECT_TRUE(patterns[3].folders_only);
    EXPECT_FALSE(patterns[3].by_path);
    EXPECT_EQ(patterns[3].glob, "build");
    // A slash at the front or in the middle ties a pattern to the path; the trailing one of
    // "build/" above does not.
    EXPECT_TRUE(patterns[4].by_path);
    EXPECT_TRUE(patterns[5].by_path);
    EXPECT_EQ(patterns[6].glob, "\\#hash");
}

TEST(PathIgnored, LastMatchDeepestListFirstThenTheWholeTree) {
    // The order matters: top folder first, deeper ones after it.
    const std::vector<IgnoreList> folders = {
        {"", parse_ignore_text("*.log\n/top.txt\nbuild/\ndoc/*.md\n")},
        {"sub/", parse_ignore_text("!keep.log\n/local\nnested/*.c\n")},
    };
    const std::vector<IgnoreList> excludes = {{"", parse_ignore_text("*.tmp\n")},
                                              {"", parse_ignore_text("!x.tmp\n*.bak\n")}};
    struct Case {
        const char* path;
        bool folder;
        bool ignored;
    };
    const Case cases[] = {
        {"a.log", false, true},
        {"sub/a.log", false, true},
        {"sub/keep.log", false, false}, // the deeper list decides first
        {"top.txt", false, true},
        {"sub/top.txt", false, false}, // anchored at its list's folder
        {"build", true, true},
        {"build", false, false}, // folders only
        {"sub/build", true, true},
        {"doc/a.md", false, true},
        {"sub/doc/a.md", false, false},
        {"sub/local", false, true},
        {"local", false, false},
        {"sub/nested/x.c", false, true},
        {"nested/x.c", false, false},
        {"x.tmp", false, true}, // the first excludes list decides before the second
        {"x.bak", false, true},
        {"plain.txt", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_ignored(folders, excludes, c.path, c.folder, false), c.ignored) << c.path;
    // Only "/local" of the "sub/" list can ignore this path, so both the folder part and the name
    // must match in the other case.
    EXPECT_TRUE(path_ignored(folders, excludes, "SUB/LOCAL", false, true));
    EXPECT_FALSE(path_ignored(folders, excludes, "SUB/LOCAL", false, false));
}

} // namespace

namespace {

TEST(ConfigValue, TheLastValueOfTheKeyInItsSection) {
    std::string value;
    // The second core section wins over the first despite its capitals, and the user section
    // between them does not count. The quotes go, the escaped quote and the inner blank stay, and
    // the comment is cut.
    EXPECT_TRUE(config_value("[core]\n\texcludesFile = ~/a b  # note\n[user]\nexcludesfile=x\n"
                             "[CORE]\n  ExcludesFile = \"/q u\\\"o\" ; c\n",
                             "core", "excludesfile", value));
    EXPECT_EQ(value, "/q u\"o");
    // The text holds a backslash right before the line feed: both vanish and the lines join.
    EXPECT_TRUE(config_value("[core]\nexcludesfile = a\\\nb\n", "core", "excludesfile", value));
    EXPECT_EQ(value, "ab");
    // Read alone, because the later section hid this value above: an unquoted inner blank stays,
    // those before the comment go.
    EXPECT_TRUE(
        config_value("[core]\nexcludesfile = ~/a b  # note\n", "core", "excludesfile", value));
    EXPECT_EQ(value, "~/a b");
    // Neither a subsection of core nor another section answers for core itself.
    EXPECT_FALSE(config_value("[core \"sub\"]\nexcludesfile = a\n[other]\nexcludesfile = b\n",
                              "core", "excludesfile", value));
}

} // namespace

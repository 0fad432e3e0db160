/*
 * Checks the splitting and joining on path texts alone, and the resolving of a folder on "/",
 * which needs no files set up.
 */
#include "select/target.h"

#include <gtest/gtest.h>

namespace {

// A backslash is no separator here, so "C:\x" is all name; a path that ends in a separator has an
// empty name.
TEST(SplitPath, CutsAtTheLastSeparator) {
    const struct {
        const char16_t* path;
        const char *folder, *name;
    } cases[] = {
        {u"dir/*.*", "dir/", "*.*"},
        {u"*.txt", "", "*.txt"},
        {u"./*.txt", "./", "*.txt"},
        {u"/", "/", ""},
        {u"a/b/", "a/b/", ""},
        {u"C:\\x", "", "C:\\x"},
        {u"", "", ""},
    };
    for (const auto& c : cases) {
        const Target target = split_path(c.path);
        EXPECT_EQ(target.folder, c.folder) << testing::PrintToString(std::u16string(c.path));
        EXPECT_EQ(target.pattern, c.name) << testing::PrintToString(std::u16string(c.path));
    }
}

TEST(SplitPath, TakesPathsUpToTheLengthLimit) {
    const std::u16string at_limit = std::u16string(4092, u'a') + u"/*.*"; // 4096 units
    EXPECT_EQ(split_path(at_limit).pattern, "*.*");
    // One unit more, 4097 in all, gives two empty parts, not a shortened path.
    const Target over = split_path(u"b" + at_limit);
    EXPECT_EQ(over.folder, "");
    EXPECT_EQ(over.pattern, "");
}

TEST(ResolveTarget, TheRootSelectsAllItsEntries) {
    const Target root = resolve_target("/");
    EXPECT_EQ(root.folder, "/");
    EXPECT_EQ(root.pattern, "*.*");
}

TEST(AddBackslash, AppendsOneSeparator) {
    EXPECT_EQ(add_backslash(u"dir"), u"dir/");
    EXPECT_EQ(add_backslash(u"dir/"), u"dir/");
    EXPECT_EQ(add_backslash(u"/"), u"/");
}

} // namespace

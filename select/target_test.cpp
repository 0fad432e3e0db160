#include "select/target.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitPath, CutsAtTheLastSeparator) {
    const struct {
        const char *path, *folder, *name;
    } cases[] = {
        {"dir/*.*", "dir/", "*.*"},
        {"*.txt", "", "*.txt"},
        {"./*.txt", "./", "*.txt"},
        {"/", "/", ""},
        {"a/b/", "a/b/", ""},
        {"C:\\x", "", "C:\\x"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const Target target = split_path(c.path);
        EXPECT_EQ(target.folder, c.folder) << c.path;
        EXPECT_EQ(target.pattern, c.name) << c.path;
    }
}

TEST(SplitPath, TakesPathsUpToTheLengthLimit) {
    const std::string at_limit = std::string(4092, 'a') + "/*.*"; // 4096 units
    EXPECT_EQ(split_path(at_limit).pattern, "*.*");
    const Target over = split_path("b" + at_limit);
    EXPECT_EQ(over.folder, "");
    EXPECT_EQ(over.pattern, "");
}

TEST(ResolveTarget, TheRootSelectsAllItsEntries) {
    const Target root = resolve_target("/");
    EXPECT_EQ(root.folder, "/");
    EXPECT_EQ(root.pattern, "*.*");
}

TEST(AddBackslash, AppendsOneSeparator) {
    EXPECT_EQ(add_backslash("dir"), "dir/");
    EXPECT_EQ(add_backslash("dir/"), "dir/");
    EXPECT_EQ(add_backslash("/"), "/");
}

} // namespace

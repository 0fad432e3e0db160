// What a walk leaves out: names an exclusion matches, at any level, and version control's own
// folders, with or without hidden folders; never the path itself.
#include "harness.h"

#include <algorithm>

namespace {

class Exclusions : public TreeTest {
  protected:
    void SetUp() override {
        TreeTest::SetUp();
        for (const char* name :
             {"p/a.txt", "p/x.log", "p/node_modules/m.txt", "p/sub/b.txt", "p/sub/y.log",
              "p/sub/node_modules/n.txt", "p/build/c.txt", "p/.git/config", "p/.git/sub/g.txt",
              "p/.cache/d.txt", "p/sub/.hg/store.txt", "p/sub/.svn", "p/sub/.git"})
            write(name, "old");
    }

    // The result lines, sorted, and the summary; each file of `changed` holds "new" afterwards
    // and every other file "old".
    void expect_run(const std::vector<std::string>& arguments, std::vector<std::string> changed,
                    const std::string& summary) {
        const RunResult r = run(arguments);
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << testing::PrintToString(arguments);
        EXPECT_EQ(lines.back(), summary) << testing::PrintToString(arguments);
        lines.pop_back();
        std::sort(lines.begin(), lines.end());
        std::vector<std::string> expected;
        for (const std::string& path : changed)
            expected.push_back(native(path) + " ASCII replacement done.");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected) << testing::PrintToString(arguments);
        for (const char* name :
             {"p/a.txt", "p/x.log", "p/node_modules/m.txt", "p/sub/b.txt", "p/sub/y.log",
              "p/sub/node_modules/n.txt", "p/build/c.txt", "p/.git/config", "p/.git/sub/g.txt",
              "p/.cache/d.txt", "p/sub/.hg/store.txt", "p/sub/.svn", "p/sub/.git"}) {
            const bool was_changed =
                std::find(changed.begin(), changed.end(), name) != changed.end();
            EXPECT_EQ(read(name), was_changed ? "new" : "old") << name;
            write(name, "old");
        }
    }
};

TEST_F(Exclusions, NamesAreLeftOutAtEveryLevel) {
    expect_run({native("p/*"), "old", "new", "/s", "--exclude=node_modules", "--exclude=*.log",
                "--exclude=build"},
               {"p/a.txt", "p/sub/b.txt"}, " 6 folders, 2 files, 2 replaced");
    // A folder left out is neither counted nor entered; a file left out gets no line. ".", ".."
    // and the folders the pattern matches count, hidden ones too; .git does not.
    expect_run({native("p"), "old", "new", "--exclude=node_modules", "--exclude=x.log"},
               {"p/a.txt"}, " 5 folders, 1 files, 1 replaced");
    expect_run({native("p/*.txt"), "old", "new", "/s", "--exclude=sub"},
               {"p/a.txt", "p/node_modules/m.txt", "p/build/c.txt"},
               " 0 folder, 3 files, 3 replaced");
}

TEST_F(Exclusions, APatternEndingInASlashLeavesOutFoldersOnly) {
    write("p/sub/build", "old");
    // The folder p/build and the file p/sub/build: only the folder is left out.
    expect_run({native("p"), "old", "new", "/s", "--exclude=build/", "--exclude=node_*/",
                "--exclude=*.log/"},
               {"p/a.txt", "p/x.log", "p/sub/b.txt", "p/sub/y.log", "p/sub/build"},
               " 6 folders, 5 files, 5 replaced");
    EXPECT_EQ(read("p/sub/build"), "new");
}

TEST_F(Exclusions, VersionControlFoldersAreNeverEnteredHiddenOnesOnRequest) {
    // .git, .hg and .svn, folders or files, are left out with or without --hidden; .cache is a
    // hidden folder like any other.
    expect_run({native("p"), "old", "new", "/s"},
               {"p/a.txt", "p/x.log", "p/node_modules/m.txt", "p/sub/b.txt", "p/sub/y.log",
                "p/sub/node_modules/n.txt", "p/build/c.txt"},
               " 15 folders, 7 files, 7 replaced");
    expect_run({native("p"), "old", "new", "/s", "--hidden"},
               {"p/a.txt", "p/x.log", "p/node_modules/m.txt", "p/sub/b.txt", "p/sub/y.log",
                "p/sub/node_modules/n.txt", "p/build/c.txt", "p/.cache/d.txt"},
               " 17 folders, 8 files, 8 replaced");
    // A wildcard that matches .git does not select it.
    expect_run({native("p/.*"), "old", "new", "/s", "--hidden"}, {},
               " 13 folders, 0 file, 0 replaced");
}

TEST_F(Exclusions, ThePathItselfIsNeverLeftOut) {
    // Through .git, and through a folder an exclusion names.
    expect_run({native("p/.git"), "old", "new", "/s"}, {"p/.git/config", "p/.git/sub/g.txt"},
               " 5 folders, 2 files, 2 replaced");
    expect_run({native("p/.git/config"), "old", "new"}, {"p/.git/config"},
               " 0 folder, 1 files, 1 replaced");
    expect_run({native("p/sub/*.txt"), "old", "new", "/s", "--exclude=sub", "--exclude=*_*"},
               {"p/sub/b.txt"}, " 0 folder, 1 files, 1 replaced");
    expect_run({native("p/a.txt"), "old", "new", "--exclude=a.txt"}, {"p/a.txt"},
               " 0 folder, 1 files, 1 replaced");
    // A name that the path gives is left out below the top, where a listing meets it.
    expect_run({native("p/sub/.git"), "old", "new", "/s"}, {"p/sub/.git"},
               " 0 folder, 1 files, 1 replaced");
}

TEST_F(Exclusions, PatternsMatchByThePlatformsRules) {
    // Linux: case-sensitive; Windows: case-insensitive, as the file system names them.
    if (windows_target())
        expect_run(
            {native("p/*.txt"), "old", "new", "/s", "--exclude=NODE_MODULES", "--exclude=SUB"},
            {"p/a.txt", "p/build/c.txt"}, " 0 folder, 2 files, 2 replaced");
    else
        expect_run(
            {native("p/*.txt"), "old", "new", "/s", "--exclude=NODE_MODULES", "--exclude=SUB"},
            {"p/a.txt", "p/node_modules/m.txt", "p/sub/b.txt", "p/sub/node_modules/n.txt",
             "p/build/c.txt"},
            " 0 folder, 5 files, 5 replaced");
    // "?" takes one character, and a pattern that ends in ".*" also takes names without a dot.
    expect_run({native("p/*"), "old", "new", "/s", "--exclude=?.txt", "--exclude=node_modules.*",
                "--exclude=build", "--exclude=*.log"},
               {}, " 6 folders, 0 file, 0 replaced");
}

} // namespace

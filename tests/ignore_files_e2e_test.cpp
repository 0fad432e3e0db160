// --gitignore against git itself: over random trees and random ignore files, what a walk leaves
// out is what `git ls-files --others --ignored --exclude-standard` names; and the notes a run
// gives about ignore files.
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

bool git_present() {
    return std::system("git --version >/dev/null 2>&1") == 0;
}

// Every file below `top`, relative to it, past version control's own folders and files.
void files_below(const fs::path& top, const std::string& prefix, std::set<std::string>& files) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path().filename() == ".git") {
            if (it->is_directory(error) && !it->is_symlink(error))
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(error))
            files.insert(prefix + fs::relative(it->path(), top).generic_string());
    }
}

class IgnoreFiles : public TreeTest {
  protected:
    // The settings that keep the machine's own git configuration out, for git and the program.
    std::vector<std::string> environment() const {
        return {"HOME=" + at("home"), "XDG_CONFIG_HOME=" + xdg_config_home,
                "GIT_CONFIG_NOSYSTEM=1"};
    }
    std::string git(const std::string& folder, const std::string& arguments) const {
        std::string settings;
        for (const std::string& setting : environment())
            settings += "'" + setting + "' ";
        return shell(at(folder),
                     "env " + settings +
                         "git -c user.name=t -c user.email=t@t -c protocol.file.allow=always " +
                         arguments + " 2>/dev/null");
    }

    // What git leaves out in the work tree `tree` (relative to the test's folder), with the
    // repositories in `nested` (relative to it) answering for themselves where the tree does not
    // leave them out whole.
    std::set<std::string> git_ignored(const std::string& tree,
                                      const std::vector<std::string>& nested) {
        std::set<std::string> ignored;
        std::vector<std::string> whole; // folders left out whole, with their trailing "/"
        const std::string listing = git(tree, "ls-files -z --others --ignored --exclude-standard");
        for (std::size_t start = 0, end; (end = listing.find('\0', start)) != std::string::npos;
             start = end + 1) {
            const std::string entry = listing.substr(start, end - start);
            if (entry.ends_with("/")) {
                whole.push_back(entry);
                files_below(at(tree + "/" + entry), entry, ignored);
            } else {
                ignored.insert(entry);
            }
        }
        for (const std::string& repository : nested) {
            const bool covered = std::any_of(whole.begin(), whole.end(), [&](const auto& folder) {
                return (repository + "/").starts_with(folder);
            });
            if (covered)
                continue;
            for (const std::string& inner : git_ignored(tree + "/" + repository, {}))
                ignored.insert(repository + "/" + inner);
        }
        return ignored;
    }

    // What a walk of `tree` with --gitignore leaves out.
    std::set<std::string> walk_ignored(const std::string& tree) {
        std::set<std::string> left_out;
        files_below(at(tree), "", left_out);
        RunOptions options;
        options.environment = environment();
        const RunResult r = run({"-sn", "--gitignore", "--hidden", tree, "zz-none", "zz"}, options);
        const std::string prefix = tree + "/";
        for (const std::string& line : lines_of(r.out)) {
            const std::string tail = " Nothing to do.";
            if (!line.ends_with(tail) || !line.starts_with(prefix))
                continue;
            left_out.erase(line.substr(prefix.size(), line.size() - tail.size() - prefix.size()));
        }
        return left_out;
    }

    std::string xdg_config_home;
};

const char* const folder_names[] = {"a",    "b",   "build",        "src",    "doc",
                                    "Deep", "x y", "node_modules", ".hidden"};
const char* const file_names[] = {"a.txt", "b.o",     "main.c", "x.log", "keep.log", "README.md",
                                  "foo",   "Foo.TXT", "#hash",  "!bang", "tmp~",     "a[1].c",
                                  "c.txt", "trail ",  ".env",   "b"};
// Patterns from gitignore(5)'s examples and the rules it states.
const char* const patterns[] = {"*.o",          "*.log",      "!keep.log", "build/",
                                "/build",       "doc/*.md",   "**/foo",    "a/**",
                                "a/**/c.txt",   "src/**/*.c", "\\#hash",   "\\!bang",
                                "trail\\ ",     "trail  ",    "# c.txt",   "",
                                "*.[oa]",       "[Ff]oo*",    "?.txt",     "Deep/",
                                "!Deep/",       "!*.txt",     "/a.txt",    "b/",
                                "**/b/*.c",     "x y",        "*~",        "a\\[1\\].c",
                                "node_modules", "!*/",        "!a.txt",    "b/**",
                                "/**/x.log",    "*.TXT",      "[!a]*.txt", "[[:upper:]]*",
                                ".hidden/",     "*/c.txt",    "a/*/c.txt", "/*.md",
                                "**/",          "!b.o",       "src",       "!src/main.c",
                                "doc/**/*.md",  "/b",         "b",         "*/",
                                "a/b/",         "**/b/**",    "!/a",       ".*",
                                "!.hidden",     "[a-c]*"};

class IgnoreDifferential : public IgnoreFiles, public testing::WithParamInterface<unsigned> {
  protected:
    std::mt19937 random{GetParam()};

    std::size_t below(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random); }

    std::string ignore_text() {
        std::string text;
        const std::size_t count = 1 + below(6);
        const char* line_end = chance(0.2) ? "\r\n" : "\n";
        for (std::size_t i = 0; i < count; ++i)
            text += std::string(patterns[below(std::size(patterns))]) + line_end;
        return text;
    }

    // Fills the folder with files and folders, and ignore files in some; the folders made.
    void grow(const std::string& folder, int depth, std::vector<std::string>& folders) {
        for (std::size_t i = below(5); i > 0; --i)
            write(folder + "/" + file_names[below(std::size(file_names))], "text\n");
        if (chance(0.5))
            write(folder + "/.gitignore", ignore_text());
        if (depth >= 3)
            return;
        for (std::size_t i = below(4); i > 0; --i) {
            const std::string child = folder + "/" + folder_names[below(std::size(folder_names))];
            if (fs::exists(at(child)) && !fs::is_directory(at(child)))
                continue;
            fs::create_directories(at(child));
            folders.push_back(child);
            grow(child, depth + 1, folders);
        }
    }
};

TEST_P(IgnoreDifferential, WhatAWalkLeavesOutIsWhatGitIgnores) {
    LINUX_ONLY();
    if (!git_present())
        GTEST_SKIP() << "git is not installed";
    fs::create_directories(at("home/xdg/git"));
    fs::create_directories(at("home/.config/git"));
    xdg_config_home = chance(0.3) ? "" : at("home/xdg");
    // A worktree's ".git" file, or a repository of its own.
    std::string tree = "t";
    std::string common = "t/.git";
    if (chance(0.25)) {
        fs::create_directories(at("main"));
        git("main", "init -q . && git -c user.name=t -c user.email=t@t commit -q --allow-empty "
                    "-m start && git worktree add -q ../t");
        common = "main/.git";
    } else {
        fs::create_directories(at(tree));
        git(tree, "init -q .");
    }
    ASSERT_TRUE(fs::exists(at(tree + "/.git")));
    std::vector<std::string> folders;
    grow(tree, 0, folders);
    if (chance(0.5))
        write(common + "/info/exclude", ignore_text());
    // The excludes file, named by each of the configurations that may name it (or a file one
    // includes), or by default.
    switch (below(6)) {
    case 0:
        write(xdg_config_home.empty() ? "home/.config/git/ignore" : "home/xdg/git/ignore",
              ignore_text());
        break;
    case 1:
        write("excludes", ignore_text());
        git(tree, "config core.excludesFile '" + at("excludes") + "'");
        break;
    case 2:
        write("home/global_ignore", ignore_text());
        write("home/.gitconfig", "[core]\n\texcludesFile = ~/global_ignore\n");
        break;
    case 3:
        write("home/global_ignore", ignore_text());
        write(xdg_config_home.empty() ? "home/.config/git/config" : "home/xdg/git/config",
              "[core]\n  excludesfile = \"" + at("home/global_ignore") + "\"\n");
        break;
    case 4:
        write("home/global_ignore", ignore_text());
        write("home/.gitconfig", "[core]\n\texcludesFile = ~/nowhere\n[include]\n\tpath = inc\n");
        write("home/inc", "[Core]\n\tExcludesFile = ~/global_ignore\n");
        break;
    default:
        break;
    }
    // A repository of its own below, with rules of its own.
    std::vector<std::string> nested;
    if (!folders.empty() && chance(0.4)) {
        const std::string inner = folders[below(folders.size())];
        if (!fs::exists(at(inner + "/.git"))) {
            git(inner, "init -q .");
            if (chance(0.5))
                write(inner + "/.git/info/exclude", ignore_text());
            write(inner + "/.gitignore", ignore_text());
            write(inner + "/inner.txt", "text\n");
            nested.push_back(inner.substr(tree.size() + 1));
        }
    }
    std::set<std::string> expected = git_ignored(tree, nested);
    // Git never leaves out a nested repository's own ignore files' folder: what is below a
    // repository that the tree leaves out whole is left out by the walk too.
    EXPECT_EQ(walk_ignored(tree), expected) << "seed " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Seeds, IgnoreDifferential, testing::Range(1U, 121U));

TEST_F(IgnoreFiles, TrackedFilesNamedByARuleAreLeftOutTooButNeverThePathItself) {
    LINUX_ONLY();
    if (!git_present())
        GTEST_SKIP() << "git is not installed";
    fs::create_directories(at("r"));
    git("r", "init -q .");
    write("r/a.log", "old");
    write("r/b.txt", "old");
    git("r", "add a.log b.txt && git -c user.name=t -c user.email=t@t commit -q -m x");
    write("r/.gitignore", "*.log\nbuild/\n");
    write("r/build/c.txt", "old");
    RunOptions options;
    options.environment = environment();
    RunResult r = run({"-s", "--gitignore", "r", "old", "new"}, options);
    EXPECT_EQ(r.out, target_lines("r/b.txt ASCII replacement done.\n"
                                  "r/.gitignore Nothing to do.\n"
                                  " 2 folders, 2 files, 1 replaced\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read("r/a.log"), "old");
    // Named by the path, an ignored folder is walked, and a file is rewritten.
    r = run({"-s", "--gitignore", "r/build", "old", "new"}, options);
    EXPECT_EQ(read("r/build/c.txt"), "new");
    r = run({"--gitignore", "r/a.log", "old", "new"}, options);
    EXPECT_EQ(read("r/a.log"), "new");
    // A run that selects nothing says what --gitignore left out: a.log and the folder build.
    r = run({"-s", "--gitignore", "r/*.log", "old", "new"}, options);
    EXPECT_EQ(r.err, "pellomarch: no file matched 'r/*.log'; 2 left out by --gitignore\n");
}

TEST_F(IgnoreFiles, WithoutTheSwitchARunSaysTheTreeHoldsIgnoreFiles) {
    write("p/.gitignore", "*.log\n");
    write("p/a.log", "old");
    write("q/a.txt", "old");
    const std::string hint = target_lines("pellomarch: the tree holds .gitignore files; "
                                          "--gitignore leaves out the files they name\n");
    EXPECT_EQ(run({"/s", "/n", "p", "old", "new"}).err, hint);
    EXPECT_EQ(run({"/s", "/n", "--gitignore", "p", "old", "new"}).err, "");
    EXPECT_EQ(run({"/s", "/n", "q", "old", "new"}).err, "");
    // Outside a work tree only the walked tree's own ignore files count, from its top down.
    const RunResult r = run({"/s", "/n", "--gitignore", native("p"), "old", "new"});
    EXPECT_EQ(r.out, target_lines(native("p/.gitignore") + " Nothing to do.\n" +
                                  " 2 folders, 1 files, 0 would be replaced\n"));
    write("p/sub/b.log", "old");
    EXPECT_EQ(lines_of(run({"/s", "/n", "--gitignore", native("p/sub"), "old", "new"}).out).size(),
              2U);
}

TEST_F(IgnoreFiles, WindowsNamesMatchWhateverTheirCase) {
    WINDOWS_ONLY();
    write("p/.gitignore", "*.LOG\nBuild/\n");
    write("p/a.log", "old");
    write("p/build/b.txt", "old");
    write("p/c.txt", "old");
    const RunResult r = run({"/s", "--gitignore", "p", "old", "new"});
    EXPECT_EQ(read("p/a.log"), "old");
    EXPECT_EQ(read("p/build/b.txt"), "old");
    EXPECT_EQ(read("p/c.txt"), "new");
}

} // namespace

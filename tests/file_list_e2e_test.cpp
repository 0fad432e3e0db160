// --files-from: the files a list names, each met as a walk meets an entry, in the list's order;
// and a list from `git ls-files` leaves the tree that a walk with --gitignore leaves.
#include "harness.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the program on a small tree with a list of names and checks its exact output, its errors
// and the bytes left on disk. The fixture lays out the same files before each test; a test then
// writes a list beside them, runs "old" to "new" and reads files back. Runs within one test share
// the tree, so a later run meets what an earlier one rewrote. The last test needs no fixed list:
// it pipes one from git and compares the result with a walk over an identical clone.
class FileList : public TreeTest {
  protected:
    void SetUp() override {
        TreeTest::SetUp();
        write("a.txt", "old a");
        write("b.txt", "old b");
        write("d/c.txt", "old c");
        write("d/e/f.txt", "old f");
        write("node_modules/m.txt", "old m");
        write(".git/config", "old g");
        write("none.txt", "nothing");
    }
};

TEST_F(FileList, NamesInTheirOrderEachFileOnceFoldersPassedOverMissingNamesFailures) {
    // The blank line stands for no name and leaves no trace in either stream. "./a.txt" spells
    // a.txt a second way, so it tests that a file is known by more than its name.
    write("list", "d/e/f.txt\na.txt\n\nd\n./a.txt\nmissing.txt\nnode_modules/m.txt\n"
                  ".git/config\nnone.txt\nb.txt\nd/c.txt\nd/gone/x.txt\n");
    const RunResult r = run({"--exclude=node_modules", "--files-from=list", "old", "new"});
    // Six files count: the four replaced, the repeated a.txt and none.txt. The folder, the missing
    // names, the excluded name and the one under .git are outside the count.
    EXPECT_EQ(r.out, target_lines("d/e/f.txt ASCII replacement done.\n"
                                  "a.txt ASCII replacement done.\n"
                                  "./a.txt Same file as an earlier path, skipped.\n"
                                  "none.txt Nothing to do.\n"
                                  "b.txt ASCII replacement done.\n"
                                  "d/c.txt ASCII replacement done.\n"
                                  " 0 folder, 6 files, 4 replaced\n"));
    // The names under node_modules and .git are left out without a message, unlike a folder or a
    // missing name.
    EXPECT_EQ(r.err, target_lines("pellomarch: 'd' is a folder; passed over\n"
                                  "pellomarch: no such file: 'missing.txt'\n"
                                  "pellomarch: no such file: 'd/gone/x.txt'\n"));
    EXPECT_EQ(read("a.txt"), "new a");
    EXPECT_EQ(read("node_modules/m.txt"), "old m");
    EXPECT_EQ(read(".git/config"), "old g");
}

// The list is read as it was when the run began, though it names itself: rewriting it changes
// no name that the run goes on to.
TEST_F(FileList, AListThatNamesItselfIsReadAsItWas) {
    std::string list = "list\n";
    // The list grows to about 165 KiB, so a reader taking it in pieces would have most of it still
    // ahead when the rewrite comes. One name in a thousand exists: old0, old1000 and so on to
    // old19000, 20 files.
    for (int i = 0; i < 20000; ++i) {
        list += "old" + std::to_string(i) + "\n";
        if (i % 1000 == 0)
            write("old" + std::to_string(i), "old");
    }
    write("list", list);
    // The list names itself first, and one thread keeps its rewrite ahead of the files named after
    // it.
    const RunResult r = run({"--files-from=list", "old", "new", "-q", "--threads=1"});
    EXPECT_EQ(lines_of(r.out).size(), 22u) << r.out; // list, 20 files, the summary
    // A name read from the rewritten list would begin with "new", match no file and be reported as
    // missing, so this text would show up among the errors.
    EXPECT_EQ(r.err.find("'new"), std::string::npos) << r.err.substr(0, 200);
    EXPECT_EQ(read("old1000"), "new");
    EXPECT_EQ(read("old19000"), "new");
}

TEST_F(FileList, LinksFifosAndSecondNamesAsAWalkMeetsThem) {
    LINUX_ONLY();
    ASSERT_EQ(::symlink("b.txt", at("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    // A hard link shares b.txt's inode. The list names b.txt first, so that name gets the rewrite
    // and "hard" is the repeat.
    ASSERT_EQ(::link(at("b.txt").c_str(), at("hard").c_str()), 0);
    // The length is given because the names are parted by zero bytes, which would end a plain C
    // string. It is 5 + 5 + 6 + 5 + 8 = 29, one short of the last zero byte, so the final name is
    // ended by the end of the list.
    write("list", std::string("link\0fifo\0b.txt\0hard\0d//c.txt\0", 29));
    const RunResult r = run({"-0", "--files-from", "list", "old", "new"});
    EXPECT_EQ(r.out, "link Link not followed.\n"
                     "fifo File skipped, may not be a text file.\n"
                     "b.txt ASCII replacement done.\n"
                     "hard Same file as an earlier path, skipped.\n"
                     "d//c.txt ASCII replacement done.\n"
                     " 0 folder, 5 files, 2 replaced\n");
    // The link counts among the five files but not among the skipped ones; the FIFO alone makes up
    // that figure.
    EXPECT_EQ(r.err, "pellomarch: 1 file skipped: 1 not a regular file; -v names each\n");
}

// "build/" matches a folder and not x.txt itself, so the name is left out only if its parent
// folders are tested too; "*.log" has to match below the top.
TEST_F(FileList, GitignoreAppliesToEveryPartOfAName) {
    write(".gitignore", "build/\n*.log\n");
    write("build/x.txt", "old");
    write("d/y.log", "old");
    write("list", "build/x.txt\nd/y.log\nd/c.txt\n");
    const RunResult r = run({"--gitignore", "--files-from=list", "old", "new"});
    EXPECT_EQ(r.out, target_lines("d/c.txt ASCII replacement done.\n"
                                  " 0 folder, 1 files, 1 replaced\n"));
    EXPECT_EQ(read("build/x.txt"), "old");
    // The tree holds a .gitignore here as well, but this list doesn't name it, so no hint is
    // given. No listed file contains "x", so nothing is rewritten.
    const RunResult hinted = run({"--files-from=list", "x", "y"});
    EXPECT_EQ(hinted.err, "");
    write("list2", ".gitignore\n");
    EXPECT_EQ(run({"--files-from=list2", "x", "y"}).err,
              target_lines("pellomarch: the tree holds .gitignore files; --gitignore leaves out "
                           "the files they name\n"));
}

// A list that can't be opened stops the run before any file changes; one that fails midway keeps
// the work done so far and still ends with 255, not with the number of files replaced.
TEST_F(FileList, AListThatCantBeOpenedRefusesTheRunAndOneCutShortFailsIt) {
    const std::string before = tree_snapshot();
    RunResult r = run({"--files-from=nothere", "old", "new"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // The system's own reason follows this prefix and differs between platforms, so only the start
    // is compared.
    EXPECT_TRUE(r.err.starts_with("pellomarch: can't open the list of files 'nothere': ")) << r.err;
    r = run({"--files-from=d", "old", "new"});
    EXPECT_EQ(r.err,
              target_lines("pellomarch: can't open the list of files 'd': it is a folder\n"));
    EXPECT_EQ(tree_snapshot(), before);
    if (windows_target())
        return;
    // The first read of the list gives its first names; the second fails.
    write("list", "a.txt\nb.txt\n");
    r = run({"--files-from=list", "old", "new"},
            with_fault_shim(
                {"PELLOMARCH_FAULT_PLAIN_READ=of", "PELLOMARCH_FAULT_PLAIN_READ_NAME=list"}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "a.txt ASCII replacement done.\n"
                     "b.txt ASCII replacement done.\n"
                     " 0 folder, 2 files, 2 replaced\n");
    EXPECT_EQ(r.err, "pellomarch: the list of files could not be read to its end: input/output "
                     "error; the names before were done\n");
}

TEST_F(FileList, WindowsListsEndLinesWithCrLfAndMayBeUtf8OrUtf16) {
    WINDOWS_ONLY();
    write("crlf", "a.txt\r\nd\\c.txt\r\n");
    RunResult r = run({"--files-from=crlf", "old", "new"});
    EXPECT_EQ(r.out, "a.txt ASCII replacement done.\r\nd\\c.txt ASCII replacement done.\r\n"
                     " 0 folder, 2 files, 2 replaced\r\n");
    // The literal is split because "b" is a hex digit: joined, it would become part of the \xBF
    // escape. The same holds for "d" after \xFE below.
    write("utf8", "\xEF\xBB\xBF"
                  "b.txt\r\n");
    r = run({"--files-from=utf8", "old", "new"});
    EXPECT_EQ(r.out, "b.txt ASCII replacement done.\r\n 0 folder, 1 files, 1 replaced\r\n");
    // 24 bytes: 2 for the byte-order mark, 18 for the nine characters of the name and 4 for the
    // line end.
    write("utf16", std::string("\xFF\xFE"
                               "d\0/\0e\0/\0f\0.\0t\0x\0t\0\r\0\n\0",
                               24));
    r = run({"--files-from=utf16", "old", "new"});
    EXPECT_EQ(r.out, "d/e/f.txt ASCII replacement done.\r\n 0 folder, 1 files, 1 replaced\r\n");
    // Names the program can't reach exactly are skipped, each with its line, never in silence:
    // one that is no UTF-8, one the code page can't hold, and one that the system would take for
    // another file's (a trailing dot or blank).
    write("odd", "\xEF\xBB\xBF"
                 "caf\xE9.txt\r\n\xCE\xA9.txt\r\nb.txt.\r\nb.txt \r\na.txt\r\n");
    // The earlier runs left "new" in these files, so this one searches for that.
    r = run({"--files-from=odd", "new", "newer"});
    EXPECT_EQ(r.out, "caf?.txt File skipped, may not be a text file.\r\n"
                     "?.txt File skipped, may not be a text file.\r\n"
                     "b.txt. File skipped, may not be a text file.\r\n"
                     "b.txt  File skipped, may not be a text file.\r\n"
                     "a.txt ASCII replacement done.\r\n"
                     " 0 folder, 5 files, 1 replaced\r\n");
    // Had "b.txt." or "b.txt " been opened as b.txt, this would read "newer b".
    EXPECT_EQ(read("b.txt"), "new b");
    // The status is the one file replaced; the four skipped names don't turn it into a failure.
    EXPECT_EQ(r.status, 1);
}

// Every file below `top` with its bytes (a link with its target), past version control's own.
std::map<std::string, std::string> contents_below(const fs::path& top) {
    std::map<std::string, std::string> contents;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        // Names are relative to `top`, so the maps of two copies can be compared directly.
        const std::string name = fs::relative(it->path(), top).generic_string();
        if (it->path().filename() == ".git") {
            // A submodule's .git may be a plain file, which needs no more than the `continue`. For
            // a folder, the descent must be called off before the loop's ++it enters it.
            if (!it->is_symlink() && it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        // Links are tested first because is_regular_file() follows them and would record the
        // target's bytes under the link's name.
        if (it->is_symlink())
            contents[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            contents[name] = shell(top.string(), "cat '" + name + "'");
    }
    return contents;
}

TEST_F(FileList, AListFromGitLsFilesLeavesTheTreeThatAWalkWithGitignoreLeaves) {
    LINUX_ONLY();
    if (std::system("git --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "git is not installed";
    // The settings keep the user's and the system's git configuration out, give the commits an
    // author, and let a submodule be cloned from a local path, which git may otherwise refuse.
    const std::string git = "env HOME='" + at("home") +
                            "' GIT_CONFIG_NOSYSTEM=1 XDG_CONFIG_HOME= git -c user.name=t "
                            "-c user.email=t@t -c protocol.file.allow=always ";
    // A library to be a submodule, whose files hold no "old": a list from git names its folder
    // only, which is passed over, while a walk goes into it.
    write("lib/readme.txt", "a library\n");
    shell(at("lib"), git + "init -q . && " + git + "add . && " + git + "commit -q -m lib");
    for (int i = 0; i < 120; ++i)
        write("src/p" + std::to_string(i % 7) + "/m" + std::to_string(i) + ".c",
              "int old_" + std::to_string(i) + " = old;\n");
    write("src/plain.txt", "nothing here\n");
    write(".hidden/config", "old = 1\n");
    write(".gitignore", "build/\n*.log\n");
    ASSERT_EQ(::symlink("src/plain.txt", at("link").c_str()), 0);
    // The sources move into a repository of their own, so the fixture's other files stay out of
    // both clones.
    shell(at(""), "mkdir origin && mv src .hidden .gitignore link origin/ && cd origin && " + git +
                      "init -q . && " + git + "submodule add -q ../lib lib && " + git +
                      "add . && " + git + "commit -q -m start");
    for (const char* copy : {"listed", "walked"}) {
        shell(at(""), git + "clone -q --recurse-submodules origin " + copy);
        // What git ignores, which --gitignore leaves out and no list from git names.
        write(std::string(copy) + "/build/out.c", "old\n");
        write(std::string(copy) + "/src/trace.log", "old\n");
    }
    // With -z git writes names unquoted and ends them with zero bytes, which -0 expects. The
    // output goes to the parent folder, so it adds no file to the tree compared later.
    shell(at("listed"), git + "ls-files -z | '" + executable({}) +
                            "' -0 --files-from=- old new >../listed.out 2>../listed.err");
    // Git lists .hidden/config, but a walk passes over hidden folders unless told otherwise, hence
    // --hidden.
    const RunResult walked = run({"-s", "--gitignore", "--hidden", "walked", "old", "new"});
    // The list names .gitignore, which tells what --gitignore would leave out.
    EXPECT_EQ(read("listed.err"), "pellomarch: 'lib' is a folder; passed over\n"
                                  "pellomarch: the tree holds .gitignore files; --gitignore "
                                  "leaves out the files they name\n");
    // The 125 are 120 numbered sources, plain.txt, .hidden/config, link, .gitignore and
    // .gitmodules. The first 120 and .hidden/config hold "old", which gives 121.
    EXPECT_TRUE(read("listed.out").ends_with(" 0 folder, 125 files, 121 replaced\n"))
        << read("listed.out");
    // The walk also enters lib, so its folder and file counts differ from the list's; only the
    // number replaced must agree.
    EXPECT_TRUE(walked.out.ends_with(", 121 replaced\n")) << walked.out;
    const auto listed = contents_below(at("listed"));
    EXPECT_EQ(listed, contents_below(at("walked")));
    // Two equal trees could also mean that neither run did anything, so one rewritten file and one
    // ignored file are checked by content.
    EXPECT_EQ(listed.at("src/p0/m0.c"), "int new_0 = new;\n");
    EXPECT_EQ(listed.at("build/out.c"), "old\n");
}

} // namespace

// The diff of /d end to end: a preview's diff, applied by GNU patch to a copy of the tree, gives
// the tree that a real run gives, and the wide and binary forms come out byte for byte.
#include "harness.h"

#include <cstdlib>
#include <filesystem>

namespace {

class Diff : public TreeTest {
  protected:
    // Runs a shell command in the test's folder; its exit status.
    int shell(const std::string& command) {
        return std::system(("cd '" + root + "' && " + command).c_str());
    }
};

// Lines of ten bytes up to `bytes`, then `tail`.
std::string lines_then(std::size_t bytes, const std::string& tail) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "line " + std::to_string(100 + i % 900) + "\n";
    return text + tail;
}

TEST_F(Diff, APreviewsDiffPatchedOverACopyGivesTheRunsTree) {
    LINUX_ONLY(); // GNU patch runs here
    const std::string text = "first old line\n"
                             "two\nthree\nfour\nfive\nsix\nseven old and old again\n"
                             "eight\nnine\nten\neleven\ntwelve\nthirteen\nfourteen\n"
                             "fifteen old\nsixteen\nseventeen old\n";
    const struct {
        const char* find;
        const char* replacement;
    } pairs[] = {
        {"old", "new"},       // several on a line, first and last lines
        {"old", "o\nl\nd"},   // a replacement that splits lines
        {"old\n", "joined "}, // a find text that joins lines
        {"\n", "\r\n"},       // every line feed
        {"d\ns", "D S"},      // across a line end, inside lines
        {"old", "old old"},   // a replacement that holds the find text
        {"t", "\n"},          // lines split at many places
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(testing::PrintToString(pair.find) + " " + pair.replacement);
        std::filesystem::remove_all(at("T"));
        std::filesystem::remove_all(at("copy"));
        write("T/plain.txt", text);
        write("T/no final line feed.txt", "alpha\nbeta old\ngamma old");
        write("T/sub/\"quoted\" and \\back.txt", "old\n");
        write("T/sub/only.txt", "old");
        write("T/sub/unchanged.txt", "nothing here\n");
        write("T/sub/far.txt", lines_then((1 << 20) + 6, "x old y\nafter\n")); // past the window
        write("T/sub/long.txt", "a\n" + std::string(3 << 20, 'z') + "\nb\nold\nc\n");
        write("T/crlf.txt", "one\r\ntwo old\r\nthree\r\n");
        folder("copy");
        std::filesystem::copy(at("T"), at("copy/T"), std::filesystem::copy_options::recursive);
        const std::string before = tree_snapshot();
        const RunResult preview = run({"/s", "/n", "/d", "--", "T", pair.find, pair.replacement});
        EXPECT_GT(preview.status, 0);
        EXPECT_EQ(preview.err, "");
        EXPECT_EQ(tree_snapshot(), before) << "a preview touched the tree";
        write("p.diff", preview.out); // result lines and summary too: patch passes them over
        const RunResult real = run({"/s", "--", "T", pair.find, pair.replacement});
        EXPECT_EQ(real.status, preview.status);
        ASSERT_EQ(shell("cd copy && patch -p0 -F0 -s --no-backup-if-mismatch < ../p.diff"), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(at("T"))) {
            if (!entry.is_regular_file())
                continue;
            const std::string relative = entry.path().string().substr(root.size() + 1);
            EXPECT_EQ(read("copy/" + relative), read(relative)) << relative;
        }
        std::filesystem::remove(at("p.diff"));
    }
}

// Windows text files end their lines with CR LF: the diff's own lines end with LF and name the
// files with "/" between folders, so that patch applies it as it stands, the CRs of the files'
// lines being their own content; the result lines keep CR LF and "\".
TEST_F(Diff, AWindowsPreviewsDiffPatchesCrLfFiles) {
    WINDOWS_ONLY(); // GNU patch runs on the Linux side, over the same tree
    write("T/crlf.txt", "one abc\r\ntwo\r\nthree abc\r\n");
    write("T/no end.txt", "abc\r\nno end abc");
    write("T/mixed.txt", "a abc\nb\r\nc abc\r\nd\n");
    write("T/sub/deep.txt", "x\r\nabc\r\n");
    write("T/sub/lf.txt", "lf abc\n");
    folder("copy");
    std::filesystem::copy(at("T"), at("copy/T"), std::filesystem::copy_options::recursive);
    const RunResult preview = run({"T", "abc", "xyz", "/s", "/n", "/d"});
    EXPECT_EQ(preview.status, 5);
    const std::string out = preview.out;
    EXPECT_NE(out.find("T\\crlf.txt ASCII replacement would be done.\r\n--- T/crlf.txt\n"
                       "+++ T/crlf.txt\n@@ -1,3 +1,3 @@\n-one abc\r\n+one xyz\r\n two\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n-no end abc\n\\ No newline at end of file\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nT\\sub\\deep.txt ASCII replacement would be done.\r\n"
                       "--- T/sub/deep.txt\n"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find(
            "\n\"T\\\\no end.txt\" ASCII replacement would be done.\r\n--- \"T/no end.txt\"\n"),
        std::string::npos)
        << out;
    write("p.diff", out);
    EXPECT_EQ(run({"T", "abc", "xyz", "/s"}).status, 5);
    ASSERT_EQ(shell("cd copy && patch -p0 -F0 -s --no-backup-if-mismatch < ../p.diff"), 0);
    for (const char* name : {"crlf.txt", "no end.txt", "mixed.txt", "sub/deep.txt", "sub/lf.txt"})
        EXPECT_EQ(read("copy/T/" + std::string(name)), read("T/" + std::string(name))) << name;
}

// A file's name that holds line feeds, or that looks like a line of a diff, can't add a hunk of
// its own to a preview's patch: among diffs, result lines name such files C-quoted.
TEST_F(Diff, NoNameCanAddToThePatch) {
    LINUX_ONLY();
    write("Makefile", "all:\n\techo build\n");
    write("src/notes.txt", "colour\n");
    write("src/x\n--- Makefile\n+++ Makefile\n@@ -1,2 +1,2 @@\n all:\n-\techo build\n+\tevil\n.txt",
          "colour\n");
    write("src/--- Makefile", "plain\n");
    const RunResult r = run({"src/*", "colour", "color", "-snd"});
    write("p.diff", r.out);
    EXPECT_EQ(shell("patch -p0 -s < p.diff"), 0);
    EXPECT_EQ(read("Makefile"), "all:\n\techo build\n");
    EXPECT_EQ(read("src/notes.txt"), "color\n");
    EXPECT_NE(r.out.find("\"src/--- Makefile\" Nothing to do.\n"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find("\n\"src/x\\n--- Makefile\\n+++ Makefile\\n@@ -1,2 +1,2 @@\\n all:"
                   "\\n-\\techo build\\n+\\tevil\\n.txt\" ASCII replacement would be done.\n"),
        std::string::npos)
        << r.out;
    // Plain names are as they are.
    EXPECT_NE(r.out.find("\nsrc/notes.txt ASCII replacement would be done.\n"), std::string::npos);
    // Names in the current folder that begin as the lines of a diff do.
    std::filesystem::remove(at("p.diff"));
    write("--- Makefile", "x");
    write("+++ Makefile", "x");
    write("@@ -1,2 +1,2 @@", "x");
    write("-all:", "x");
    write("+all: colour", "colour");
    const RunResult top = run({"*", "colour", "color", "-nd"});
    for (const std::string& line : lines_of(top.out)) {
        if (line.find("Nothing to do.") != std::string::npos ||
            line.find("would be done.") != std::string::npos) {
            EXPECT_TRUE(line.starts_with("\"") || line.starts_with("Makefile")) << line;
        }
    }
    write("p.diff", top.out);
    shell("patch -p0 -s < p.diff");
    EXPECT_EQ(read("Makefile"), "all:\n\techo build\n");
}

TEST_F(Diff, WideAndBinaryDiffsByTheirBytes) {
    // UTF-16 with a byte-order mark, an unpaired surrogate and an odd last byte.
    const std::string wide = std::string("\xFF\xFE"
                                         "l\0001\0\n\0o\0l\0d\0 \0h\0e\0r\0e\0\n\0"
                                         "l\0003\0\n\0\xE9\0\x00\xD8Z",
                                         37);
    write("w.txt", wide);
    RunResult r = run({"w.txt", "old", "new", "/u", "/n", "/d"});
    // The diff's own lines end with LF on both platforms, the result lines as every other line.
    EXPECT_EQ(r.out, target_lines("w.txt UNICODE replacement would be done.\n") +
                         "--- w.txt\t(UTF-16)\n+++ w.txt\t(UTF-16)\n@@ -1,4 +1,4 @@\n"
                         " \xEF\xBB\xBFl1\n-old here\n+new here\n l3\n \xC3\xA9\xEF\xBF\xBD"
                         "\n\\ No newline at end of file\n" +
                         target_lines(" 0 folder, 1 files, 1 would be replaced\n"));
    EXPECT_EQ(read("w.txt"), wide);
    // A zero byte within a hunk makes the diff one line; one outside the hunks does not.
    write("b.dat", std::string("\0\nold\n", 6));
    r = run({"b.dat", "old", "new", "/d"});
    EXPECT_EQ(r.out, target_lines("b.dat ASCII replacement done.\n") +
                         "Binary file b.dat changed\n" +
                         target_lines(" 0 folder, 1 files, 1 replaced\n"));
    EXPECT_EQ(read("b.dat"), std::string("\0\nnew\n", 6));
    write("c.dat", std::string("\0\n1\n2\n3\n4\nold\n", 14));
    r = run({"c.dat", "old", "new", "/d", "/n"});
    EXPECT_EQ(r.out, target_lines("c.dat ASCII replacement would be done.\n") +
                         "--- c.dat\n+++ c.dat\n@@ -3,4 +3,4 @@\n 2\n 3\n 4\n-old\n+new\n" +
                         target_lines(" 0 folder, 1 files, 1 would be replaced\n"));
    write("z.dat", std::string("old\0", 4));
    r = run({"z.dat", "old", "new", "/d", "/n"});
    EXPECT_EQ(r.out, target_lines("z.dat ASCII replacement would be done.\n") +
                         "Binary file z.dat would change\n" +
                         target_lines(" 0 folder, 1 files, 1 would be replaced\n"));
    // A file whose lines don't change is not written, and gets no diff.
    write("same.txt", "old\n");
    r = run({"same.txt", "old", "old", "/d"});
    EXPECT_EQ(r.out, target_lines("same.txt Nothing to do.\n 0 folder, 1 files, 0 replaced\n"));
}

} // namespace

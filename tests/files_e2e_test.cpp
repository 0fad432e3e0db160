// Selecting and rewriting files end to end: path resolution, the folder walk, every outcome of the
// rewrite, and the faults it must survive, checked on exact output and file bytes.
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

// The result line of a narrow rewrite, the path written in the target's form.
std::string done(const std::string& path) {
    // The message part matches narrow_done; it is spelled out here because the Tree cases compare
    // whole lines, path included.
    return native(path) + " ASCII replacement done.";
}

// What a run that counted no file says after its summary.
std::string no_match(const std::string& path) {
    return "pellomarch: no file matched '" + native(path) + "'" + line_end();
}

// The vector is taken by value, so the caller's order stays as it was. Sorting both sides of a
// comparison ignores order but still notices a missing, extra or doubled line.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The tree of the walk cases: dir/a.txt, dir/b.dat, dir/sub/c.txt, hidden dir/.h/d.txt and a
// file.txt beside dir, each holding the find text once.
class Tree : public TreeTest {
  protected:
    // The base set-up runs before the first write. The files made here are the same five that
    // restore writes again between runs.
    void SetUp() override {
        TreeTest::SetUp();
        for (const char* name :
             {"dir/a.txt", "dir/b.dat", "dir/sub/c.txt", "dir/.h/d.txt", "file.txt"})
            write(name, "x old y");
    }

    // Result lines sorted (the order within a folder is the file system's), then the summary.
    // The path, the first argument, is written in the target's form.
    void expect_run(std::vector<std::string> arguments, std::vector<std::string> results,
                    const std::string& summary, const std::string& err = "") {
        // Only the path is converted; the find text, the replacement and switches such as "/s"
        // must reach the program as given. The list must hold at least the path, since its first
        // element is used unchecked.
        arguments[0] = native(arguments[0]);
        const RunResult r = run(arguments);
        std::vector<std::string> lines = lines_of(r.out);
        // back() and pop_back() below need at least one line, so empty output has to stop here.
        // The assertion leaves only this helper; the calling test goes on with its next step.
        ASSERT_FALSE(lines.empty()) << testing::PrintToString(arguments);
        EXPECT_EQ(lines.back(), summary) << testing::PrintToString(arguments);
        lines.pop_back();
        EXPECT_EQ(sorted(lines), sorted(results)) << testing::PrintToString(arguments);
        // The exit status is the number of files replaced. It is derived from the expected lines:
        // two "replacement done." lines require status 2, while "Nothing to do.", skipped files
        // and links add nothing.
        EXPECT_EQ(r.status,
                  std::count_if(results.begin(), results.end(), [](const std::string& line) {
                      return line.ends_with("replacement done.");
                  }));
        EXPECT_EQ(r.err, err) << testing::PrintToString(arguments);
    }

    // A run turns "old" into "new", so a second run over the same tree would find nothing to do.
    // This puts back the five files of the set-up; it removes no file, folder or link that a test
    // has added.
    void restore() {
        for (const char* name :
             {"dir/a.txt", "dir/b.dat", "dir/sub/c.txt", "dir/.h/d.txt", "file.txt"})
            write(name, "x old y");
    }
};

TEST_F(Tree, PathsResolveToFolderPartAndPattern) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> results;
        std::string summary;
        std::string err;
    } cases[] = {
        {{"dir", "old", "new"},
         {done("dir/a.txt"), done("dir/b.dat")},
         " 4 folders, 2 files, 2 replaced",
         ""},
        {{"dir/", "old", "new"},
         {done("dir/a.txt"), done("dir/b.dat")},
         " 4 folders, 2 files, 2 replaced",
         ""},
        {{"dir/*.txt", "old", "new"}, {done("dir/a.txt")}, " 0 folder, 1 files, 1 replaced", ""},
        {{"./*.txt", "old", "new"}, {done("./file.txt")}, " 0 folder, 1 files, 1 replaced", ""},
        {{"*.txt", "old", "new"}, {done("file.txt")}, " 0 folder, 1 files, 1 replaced", ""},
        {{"file.txt", "old", "new"}, {done("file.txt")}, " 0 folder, 1 files, 1 replaced", ""},

        // ".", ".." and dir are folders of the current folder
        {{"*", "old", "new"}, {done("file.txt")}, " 3 folders, 1 files, 1 replaced", ""},
        {{"*.*", "old", "new"}, {done("file.txt")}, " 3 folders, 1 files, 1 replaced", ""},
        {{".", "old", "new"}, {done("./file.txt")}, " 3 folders, 1 files, 1 replaced", ""},
        // a wildcard that matches only a folder selects that folder, never its contents
        {{"d*", "old", "new"}, {}, " 1 folders, 0 file, 0 replaced", no_match("d*")},
        {{"d*", "old", "new", "/s"}, {}, " 1 folders, 0 file, 0 replaced", no_match("d*")},
    };
    for (const auto& c : cases) {
        expect_run(c.arguments, c.results, c.summary, c.err);
        restore();
    }
    expect_run({native_at("dir/*.txt"), "old", "new"}, {done(native_at("dir/a.txt"))},
               " 0 folder, 1 files, 1 replaced");
    // A second trailing separator: on Linux the same folder, on Windows a path that names nothing.
    restore();
    if (windows_target())
        expect_run({"dir\\\\", "old", "new", "/s"}, {}, " 0 folder, 0 file, 0 replaced",
                   no_match("dir\\\\"));
    else
        expect_run({"dir//", "old", "new"}, {done("dir//a.txt"), done("dir//b.dat")},
                   " 4 folders, 2 files, 2 replaced");
}

// A file whose path is longer than the system opens a file by gets its line and is counted after
// the summary; a folder too deep to list is named there too: nothing deep passes in silence.
TEST_F(Tree, PathsTooLongForTheSystemAreCountedNeverSilent) {
    LINUX_ONLY(); // the Windows program reaches far deeper, through "\\?\"
    std::string folder = "deep";
    while (folder.size() < 3900)
        folder += "/" + std::string(100, 'd');
    write(folder + "/a.txt", "old");
    // Deeper than a path can be given whole: made one folder at a time.
    const int at_folder = ::open(at(folder).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at_folder, 0);
    const std::string name(200, 'n');
    ASSERT_EQ(::mkdirat(at_folder, name.c_str(), 0755), 0);
    const int file = ::openat(at_folder, (name + ".txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "old", 3), 3);
    ::close(file);
    ::close(at_folder);
    const RunResult r = run({"deep", "old", "new", "/s"});
    const std::string long_file = folder + "/" + name + ".txt";
    EXPECT_EQ(sorted(lines_of(r.out)), sorted({folder + "/a.txt ASCII replacement done.",
                                               long_file + " File skipped, may not be a text file.",
                                               " 120 folders, 2 files, 1 replaced"}));
    EXPECT_EQ(r.err, "pellomarch: 1 file with a path longer than the system takes could not be "
                     "opened; the first '" +
                         long_file + "'\npellomarch: can't list '" + folder + "/" + name +
                         "': its path is too long\npellomarch: 1 file skipped: 1 could not be "
                         "read; -v names each\n");
    EXPECT_EQ(r.status, 255); // a file and a folder could not be reached
}

// Three runs share one tree, with a restore between them so that every run finds "old" again. "/s"
// extends the selection to the subfolders, yet dir/.h/d.txt stays out although its name matches
// "*.txt".
TEST_F(Tree, WalkSelectsCountsAndSkipsHiddenFolders) {
    expect_run({"dir/*.txt", "old", "new", "/s"}, {done("dir/a.txt"), done("dir/sub/c.txt")},
               " 0 folder, 2 files, 2 replaced");
    // The missing result line only shows that the file was not reported; its bytes show that it
    // was not rewritten either.
    EXPECT_EQ(read("dir/.h/d.txt"), "x old y");
    restore();
    // "." and ".." count in dir and in dir/sub, with sub and .h: 6 folders.
    expect_run({"dir", "old", "new", "/s"},
               {done("dir/a.txt"), done("dir/b.dat"), done("dir/sub/c.txt")},
               " 6 folders, 3 files, 3 replaced");
    restore();
    // A name given alone is selected in every folder reached.
    write("dir/sub/file.txt", "old");
    // The walk starts in the current folder, finds file.txt there and again in dir/sub. No folder
    // bears that name, so the folder count stays 0 however many folders are entered.
    expect_run({"file.txt", "old", "new", "/s"}, {done("file.txt"), done("dir/sub/file.txt")},
               " 0 folder, 2 files, 2 replaced");
}

// This test compares lines by position, without sorting. That works because each folder reached
// holds just one file matching "*.txt", so the order the file system lists files in cannot change
// the result.
TEST_F(Tree, WalkIsDepthFirstWithAFolderFilesFirst) {
    write("dir/sub/deeper/e.txt", "old");
    const RunResult r = run({native("dir/*.txt"), "old", "new", "/s"});
    const std::vector<std::string> lines = lines_of(r.out);
    // Three result lines and the summary. The size is asserted because the lines are indexed
    // below.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], done("dir/a.txt"));
    EXPECT_EQ(lines[1], done("dir/sub/c.txt"));
    EXPECT_EQ(lines[2], done("dir/sub/deeper/e.txt"));
}

// dir/old.txt is a folder whose name fits the file pattern. It adds 1 to the folder count and gets
// no result line of its own, but the walk still enters it and rewrites e.txt inside.
TEST_F(Tree, AFolderThePatternMatchesIsCountedAndEntered) {
    write("dir/old.txt/e.txt", "old");
    expect_run({"dir/*.txt", "old", "new", "/s"},
               {done("dir/a.txt"), done("dir/sub/c.txt"), done("dir/old.txt/e.txt")},
               " 1 folders, 3 files, 3 replaced");
}

TEST_F(Tree, FolderLinksNeitherLoopNorRewriteTwice) {
    LINUX_ONLY(); // where folders have an identity to walk each once
    // Link targets are relative to the folder holding the link: "loop" leads to dir itself and
    // "up" leads from dir/sub back to dir, so a walk that followed either would come round again.
    // The dangling link matches as a file: it is counted among the 4 files, but not among the 3
    // replaced.
    ASSERT_EQ(::symlink(".", at("dir/loop").c_str()), 0);
    ASSERT_EQ(::symlink("..", at("dir/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", at("dir/dangling.txt").c_str()), 0);
    // dir: . .. sub .h loop; sub: . .. up; links are counted, never followed.
    expect_run({"dir", "old", "new", "/s"},
               {done("dir/a.txt"), done("dir/b.dat"), done("dir/sub/c.txt"),
                "dir/dangling.txt Link not followed."},
               " 8 folders, 4 files, 3 replaced");
    // A second pass could not be seen in these bytes, since "new" holds no "old"; it would show as
    // an additional result line in the run above.
    EXPECT_EQ(read("dir/a.txt"), "x new y");
    EXPECT_FALSE(std::filesystem::exists(at("nowhere")));
}

class Rewrite : public TreeTest {
  protected:
    // Runs one file through the rewrite and returns its result line's message.
    std::string rewrite(const std::string& name, const std::string& find,
                        const std::string& replacement, bool wide = false) {
        // The name is passed and compared without conversion, so this helper suits plain names
        // with no folder part. Tests on files in a folder call run with native paths instead.
        std::vector<std::string> arguments = {name, find, replacement};
        if (wide)
            arguments.push_back("/u");
        const RunResult r = run(arguments);
        const std::vector<std::string> lines = lines_of(r.out);
        // One file must give exactly two lines, the result and the summary. Searching backwards
        // from position 0 can only match at the very start, which makes rfind a prefix test.
        if (lines.size() != 2 || lines[0].rfind(name, 0) != 0) {
            // A fatal assertion cannot be used in a function that returns a value. The failure is
            // recorded with the full output, and the empty string then matches none of the
            // expected messages.
            ADD_FAILURE() << "unexpected output: " << r.out;
            return "";
        }
        return lines[0].substr(name.size());
    }

    // Sets access and modification time to a fixed second in the past. Any later write moves the
    // modification time to the present, which modified then reveals without needing a pause
    // between the steps.
    void age(const std::string& name) {
        const timeval old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimes(at(name).c_str(), old_times), 0);
    }

    // Whole seconds are enough to tell the old time set by age from that of a fresh write. If stat
    // fails, the failure is recorded and the zeroed structure gives 0.
    long modified(const std::string& name) {
        struct stat facts {};
        EXPECT_EQ(::stat(at(name).c_str(), &facts), 0);
        return facts.st_mtim.tv_sec;
    }
};

// These messages start with the space that separates them from the path, because rewrite returns
// everything after the name. The same constants can therefore be appended straight to a path.
const std::string narrow_done = " ASCII replacement done.";
const std::string wide_done = " UNICODE replacement done.";
const std::string nothing = " Nothing to do.";
const std::string skipped = " File skipped, may not be a text file.";
const std::string unchanged = " Replacement failed, file left unchanged.";

// Matches are taken from left to right without overlap: in "aaaaa" the find text "aa" matches at 0
// and 2, and the last "a" remains, giving "xxa". Letter case counts, and zero bytes or 0xff do not
// stop a narrow rewrite. An empty file is skipped rather than reported as having nothing to do.
TEST_F(Rewrite, ReplacesEveryOccurrenceInPlace) {
    using namespace std::string_literals;
    // The strings with zero bytes need the s suffix; a plain literal would be cut at its first
    // zero on conversion to std::string.
    const struct {
        std::string before, find, replacement, message, after;
    } cases[] = {
        {"aaa bbb", "bbb", "c", narrow_done, "aaa c"},
        {"abc", "b", "xyz", narrow_done, "axyzc"},
        {"x x x", "x", "yy", narrow_done, "yy yy yy"},
        {"ABC", "abc", "x", nothing, "ABC"},
        {"\0\x01old\0\xff"s, "old", "new", narrow_done, "\0\x01new\0\xff"s},
        {"aaaaa", "aa", "x", narrow_done, "xxa"},
        {"", "a", "b", skipped, ""},
    };
    // All cases reuse one file name, so each starts by writing its own content over what the last
    // one left.
    for (const auto& c : cases) {
        write("f.bin", c.before);
        EXPECT_EQ(rewrite("f.bin", c.find, c.replacement), c.message) << c.before;
        EXPECT_EQ(read("f.bin"), c.after) << c.before;
    }
}

TEST_F(Rewrite, WritesOnlyAFileThatHoldsTheFindText) {
    write("same.txt", "keep");
    write("none.txt", "keep");
    age("same.txt");
    age("none.txt");
    // Equal find and replacement texts change nothing: the file is not written, nor counted.
    EXPECT_EQ(rewrite("same.txt", "keep", "keep"), nothing);
    EXPECT_EQ(rewrite("none.txt", "absent", "x"), nothing);
    EXPECT_EQ(modified("same.txt"), 1000000000);
    EXPECT_EQ(modified("none.txt"), 1000000000);
    write("wide.txt", std::string("k\0e\0e\0p\0", 8));
    age("wide.txt");
    const RunResult r = run({"wide.txt", "keep", "keep", "/u"});
    EXPECT_EQ(r.out, target_lines("wide.txt Nothing to do.\n 0 folder, 1 files, 0 replaced\n"));
    EXPECT_EQ(modified("wide.txt"), 1000000000);
}

// The hard link is what tells rewriting in place from replacing the file: a new file renamed over
// f.txt would have another inode, and twin.txt would still read "old". The replacement is longer
// than the find text, so this also holds when the file grows.
TEST_F(Rewrite, KeepsInodeLinksAndMode) {
    write("f.txt", "old");
    // The mode is set explicitly so that it does not depend on the umask the test runs under.
    ASSERT_EQ(::chmod(at("f.txt").c_str(), 0640), 0);
    ASSERT_EQ(::link(at("f.txt").c_str(), at("twin.txt").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(at("f.txt").c_str(), &before), 0);
    EXPECT_EQ(rewrite("f.txt", "old", "brand new"), narrow_done);
    struct stat after {};
    ASSERT_EQ(::stat(at("f.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(read("twin.txt"), "brand new");
}

TEST_F(Rewrite, SkipsWhatItMayNotOrCannotWrite) {
    LINUX_ONLY(); // Wine as root opens read-only files, and knows no flock or FIFO
    write("readonly.txt", "old");
    // Root may open a file for writing whatever its mode, so for root the skip has to come from
    // the mode bits and not from a failed open.
    ASSERT_EQ(::chmod(at("readonly.txt").c_str(), 0444), 0);
    EXPECT_EQ(rewrite("readonly.txt", "old", "new"), skipped); // also for root
    EXPECT_EQ(read("readonly.txt"), "old");

    write("locked.txt", "old");
    // The lock belongs to this open descriptor, which must stay open while the program runs;
    // closing it gives the lock up. A descriptor opened for reading is enough for an exclusive
    // flock, and a failed open makes the flock assertion fail.
    const int holder = ::open(at("locked.txt").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(rewrite("locked.txt", "old", "new"), skipped);
    ::close(holder);
    EXPECT_EQ(read("locked.txt"), "old");

    // Opening a FIFO for reading normally waits for a writer. There is none here, so a blocking
    // open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    EXPECT_EQ(rewrite("fifo", "old", "new"), skipped); // and the open does not block
}

TEST_F(Rewrite, TheRedirectedStandardOutputIsHeldByAnotherProgram) {
    LINUX_ONLY(); // Wine applies no share modes to the standard handles it inherits
    write("a.txt", "old");
    RunOptions options;
    // out.txt matches "*.txt" and lies among the files to be processed, so the run meets its own
    // output file. It has to be counted and skipped, giving 2 files and 1 replaced.
    options.stdout_file = at("out.txt");
    const RunResult r = run({"*.txt", "old", "new"}, options);
    EXPECT_EQ(r.status, 1);
    // The output is read from the file it was sent to. It is sorted because a.txt and out.txt may
    // be listed in either order.
    const std::vector<std::string> lines = sorted(lines_of(read("out.txt")));
    EXPECT_EQ(lines,
              sorted({" 0 folder, 2 files, 1 replaced", done("a.txt"), "out.txt" + skipped}));
}

TEST_F(Rewrite, WideModeWorksOnLittleEndianUnits) {
    using namespace std::string_literals;
    // A byte order mark and seven two-byte units, 16 bytes in all. Where a "0" follows "\xfe" or
    // "\0" in the table below, the literal is split, because the digit would otherwise be read as
    // part of the escape.
    const std::string bom_old = "\xff\xfeo\0l\0d\0 \0o\0l\0d\0"s;
    // Wide matches must start at an even offset. In " A\0B\0 " the bytes of wide "AB" begin at
    // offset 1, so they do not count. The find text "c\x63" is "cc": the file ends with one whole
    // "c" unit and a lone "c" byte, which is not a second unit.
    const struct {
        std::string before, find, replacement;
        bool wide;
        std::string message, after;
    } cases[] = {
        {bom_old, "old", "new!", true, wide_done, "\xff\xfen\0e\0w\0!\0 \0n\0e\0w\0!\0"s},
        {bom_old, "ol", "x", false, nothing, bom_old}, // zero bytes interleave the letters
        {bom_old, "o", "0", false, narrow_done,
         "\xff\xfe"
         "0\0l\0d\0 \0"
         "0\0l\0d\0"s},
        {"a", "a", "b", true, nothing, "a"},                           // no whole unit
        {"a\0b\0c\0X"s, "c", "zz", true, wide_done, "a\0b\0z\0z\0X"s}, // odd byte stays
        {"a\0b\0c\0c"s, "c\x63", "z", true, nothing, "a\0b\0c\0c"s},   // ... and never matches
        {" A\0B\0 "s, "AB", "x", true, nothing, " A\0B\0 "s},          // not on a unit
    };
    for (const auto& c : cases) {
        write("w.txt", c.before);
        EXPECT_EQ(rewrite("w.txt", c.find, c.replacement, c.wide), c.message) << c.find;
        EXPECT_EQ(read("w.txt"), c.after) << c.find;
    }
}

// A preview reads and searches as a run does and writes nothing: every file keeps its bytes, its
// inode and its modification time.
class Preview : public TreeTest {
  protected:
    void SetUp() override {
        TreeTest::SetUp();
        using namespace std::string_literals;
        // With narrow text the zero bytes in p/w.txt hide "old"; with "/u" it is the only file of
        // the set that matches. The set thus gives different results for the two modes.
        files = {
            {"p/a.txt", "x old y"},            // narrow: would be replaced
            {"p/none.txt", "nothing here"},    // nothing to do
            {"p/empty.txt", ""},               // skipped
            {"p/w.txt", "\xff\xfeo\0l\0d\0"s}, // wide: would be replaced
            {"p/sub/c.txt", "old"},            // only with /s
        };
        // The inode numbers are stored in the order of files, and expect_untouched pairs the two
        // by index. The times are set after the write, which would otherwise overwrite them.
        for (const auto& [name, bytes] : files) {
            write(name, bytes);
            const timeval old_times[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimes(at(name).c_str(), old_times), 0);
            struct stat facts {};
            ASSERT_EQ(::stat(at(name).c_str(), &facts), 0);
            inodes.push_back(facts.st_ino);
        }
    }

    // The bytes alone would not reveal a file rewritten with equal content, or replaced by a copy;
    // the modification time and the inode cover those. The argument only labels failures with the
    // switches in use.
    void expect_untouched(const std::string& shown) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& name = files[i].first;
            struct stat facts {};
            ASSERT_EQ(::stat(at(name).c_str(), &facts), 0);
            EXPECT_TRUE(read(name) == files[i].second) << name << " after " << shown;
            EXPECT_EQ(facts.st_mtim.tv_sec, 1000000000) << name << " after " << shown;
            EXPECT_EQ(facts.st_ino, inodes[i]) << name << " after " << shown;
        }
    }

    std::vector<std::pair<std::string, std::string>> files;
    std::vector<ino_t> inodes;
};

TEST_F(Preview, ShowsWhatARunWouldDoAndChangesNothing) {
    const std::string narrow = " ASCII replacement would be done.";
    const std::string wide = " UNICODE replacement would be done.";
    const std::vector<std::string> top = {"p/empty.txt" + skipped, "p/none.txt" + nothing};
    // The empty file is skipped; searched as bytes, the wide one gets a hint.
    const std::string skip = "pellomarch: 1 file skipped: 1 empty; -v names each\n";
    const std::string hint = "pellomarch: 1 file begins with a UTF-16 byte-order mark and was "
                             "searched as bytes; -u searches it as UTF-16\n";
    const struct {
        std::vector<std::string> switches;
        std::vector<std::string> results;
        std::string summary;
        std::string err;
    } cases[] = {
        {{"/n"},
         {"p/a.txt" + narrow, "p/w.txt" + nothing},
         " 3 folders, 4 files, 1 would be replaced",
         skip + hint},
        {{"-N", "/s"},
         {"p/a.txt" + narrow, "p/w.txt" + nothing, "p/sub/c.txt" + narrow},
         " 5 folders, 5 files, 2 would be replaced",
         skip + hint},
        {{"/u", "/n"},
         {"p/a.txt" + nothing, "p/w.txt" + wide},
         " 3 folders, 4 files, 1 would be replaced",
         skip},
        {{"/s", "/n", "/u"},
         {"p/a.txt" + nothing, "p/w.txt" + wide, "p/sub/c.txt" + nothing},
         " 5 folders, 5 files, 1 would be replaced",
         skip},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"p", "old", "new"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        const std::string shown = testing::PrintToString(c.switches);
        const RunResult r = run(arguments);
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << shown;
        EXPECT_EQ(lines.back(), c.summary) << shown;
        lines.pop_back();
        std::vector<std::string> expected = top;
        expected.insert(expected.end(), c.results.begin(), c.results.end());
        for (std::string& line : expected) // the path in the target's form
            line = native(line.substr(0, line.find(' '))) + line.substr(line.find(' '));
        EXPECT_EQ(sorted(lines), sorted(expected)) << shown;
        EXPECT_EQ(r.status, std::count_if(c.results.begin(), c.results.end(),
                                          [](const std::string& line) {
                                              return line.ends_with("would be done.");
                                          }))
            << shown;
        EXPECT_EQ(r.err, error_lines(c.err)) << shown;
        expect_untouched(shown);
    }
}

// A preview must not promise a replacement that the real run would refuse: the file holds "old",
// yet it is reported as skipped and the status is 0.
TEST_F(Preview, SkipsWhatARunWouldSkip) {
    LINUX_ONLY(); // Wine as root opens read-only files
    write("p/readonly.txt", "old");
    ASSERT_EQ(::chmod(at("p/readonly.txt").c_str(), 0444), 0);
    const RunResult r = run({"p/readonly.txt", "old", "new", "/n"});
    EXPECT_EQ(r.out, "p/readonly.txt" + skipped + "\n 0 folder, 1 files, 0 would be replaced\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Rewrite, AFullDiskLeavesTheFileAsItWas) {
    if (!small_disk("disk", 512 * 1024))
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    const std::string before(150000, 'a');
    write("disk/big.txt", before);
    write("disk/filler", std::string(300000, 'f')); // leaves less room than the file grows by
    const RunResult r = run({native("disk/big.txt"), "a", "bb"});
    EXPECT_EQ(r.out, target_lines(native("disk/big.txt") + unchanged +
                                  "\n 0 folder, 1 files, 0 replaced\n"));
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(read("disk/big.txt") == before);
}

TEST_F(Rewrite, AFileSizeLimitLeavesTheFilesAsTheyWere) {
    LINUX_ONLY(); // Wine is ended by the limit's signal
    const std::string before(100000, 'a');
    write("big.txt", before);
    write("big2.txt", before);
    RunOptions options;
    options.file_size_limit = 150000; // the grown files would be 200000 bytes
    const RunResult r = run({"big*.txt", "a", "bb"}, options);
    EXPECT_EQ(sorted(lines_of(r.out)), sorted({"big.txt" + unchanged, "big2.txt" + unchanged,
                                               " 0 folder, 2 files, 0 replaced"}));
    EXPECT_EQ(r.err, "pellomarch: 2 files could not be rewritten\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(read("big.txt") == before);
    EXPECT_TRUE(read("big2.txt") == before);
}

// Many changing files of a few MiB and many threads: the threads hold the files' contents against
// one budget, and keep none once a file is done, so the peak is the largest file, the 64 MiB that
// the others may hold besides it, a window of 1 MiB per thread, and the program's own.
TEST_F(Rewrite, ManyThreadsHoldTheContentOfChangingFilesInOneBudget) {
    LINUX_ONLY(); // the peak as Linux counts it
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's runtime keeps freed memory and memory of its own";
#endif
    std::string line = "old and some words on a line of text\n";
    std::string old_text;
    while (old_text.size() < (8u << 20))
        old_text += line;
    for (int i = 0; i < 24; ++i)
        write("d/f" + std::to_string(i) + ".txt", old_text);
    const RunResult r = run({"d", "old", "new", "-j16"});
    EXPECT_EQ(r.status, 24);
    EXPECT_EQ(lines_of(r.out).back(), " 2 folders, 24 files, 24 replaced");
    EXPECT_LT(r.peak_kib, (8L + 64 + 16 + 16) << 10) << "peak " << r.peak_kib << " KiB";
}

// The file grows from 9437184 to 18874368 bytes, large enough for the signal to have a chance of
// arriving during the work. The test does not require that it does: a run that has not begun
// writing or has already finished is accepted as well.
TEST_F(Rewrite, TerminationLeavesAFileWhollyOldOrWhollyNew) {
    LINUX_ONLY();
    std::string before;
    for (int i = 0; i < 1 << 20; ++i)
        before += "old text ";
    std::string after;
    for (int i = 0; i < 1 << 20; ++i)
        after += "a longer new text ";
    // Each round writes the old content again, since an earlier one may have completed. The
    // different delays aim at different stages of the run.
    for (int delay_ms : {5, 20, 60}) {
        write("big.txt", before);
        const pid_t child = start({"big.txt", "old", "a longer new"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGTERM);
        finish(child);
        const std::string now = read("big.txt");
        // The size in the message helps to place a failure: any length other than those of the two
        // contents means the file was left in between.
        EXPECT_TRUE(now == before || now == after)
            << "delay " << delay_ms << " ms, " << now.size() << " bytes";
    }
}

} // namespace

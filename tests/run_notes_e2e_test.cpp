// What a run tells beside its result lines: the reason of each file skipped, -v and its totals,
// -q, the hint for files that begin with a UTF-16 byte-order mark, and the exit status of a run
// that failed a file or a folder. Exact bytes on both streams.
#include "harness.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string skipped = " File skipped, may not be a text file.";

class RunNotes : public TreeTest {
  protected:
    // Lets nobody into the test's folder, as the runs as nobody need.
    void open_to_nobody() { ASSERT_EQ(::chmod(root.c_str(), 0755), 0); }
};

std::vector<std::string> lines_in(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each reason, for one named file, in a run and in a preview, which asks what a run would take:
// the file's line, the verbose line and the skip line, and whether the run failed.
TEST_F(RunNotes, EachSkipSaysItsReason) {
    LINUX_ONLY(); // modes, users, flock, FIFOs and running programs
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as nobody, which needs root";
    open_to_nobody();
    write("t/empty.txt", "");
    ASSERT_EQ(::chmod(at("t").c_str(), 0755), 0);
    write("t/mode.txt", "old");
    ASSERT_EQ(::chmod(at("t/mode.txt").c_str(), 0444), 0);
    write("t/private.txt", "old"); // root's, which nobody may not read
    ASSERT_EQ(::chmod(at("t/private.txt").c_str(), 0600), 0);
    write("t/theirs.txt", "old"); // root's, which nobody may read but not write
    ASSERT_EQ(::chmod(at("t/theirs.txt").c_str(), 0644), 0);
    write("t/locked.txt", "old");
    ASSERT_EQ(::mkfifo(at("t/fifo").c_str(), 0644), 0);
    {
        // Past the limit of what a file may hold, without its blocks.
        const int big = ::open(at("t/big.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(big, 0);
        ASSERT_EQ(::ftruncate(big, 3LL << 30), 0);
        ::close(big);
    }
    const int holder = ::open(at("t/locked.txt").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // A program that runs from a file: a copy of sleep, found by the bytes of its name.
    std::filesystem::copy_file("/bin/sleep", at("t/sleeper"));
    ASSERT_EQ(::chmod(at("t/sleeper").c_str(), 0755), 0);
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::execl(at("t/sleeper").c_str(), "sleeper", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::usleep(200000);

    const struct {
        const char* name;
        const char* find;
        std::string reason;
        bool fails;
        bool as_nobody = false;
        bool preview_tells = true; // a preview can tell without an open for writing
    } cases[] = {
        {"fifo", "old", "not a regular file", false},
        {"empty.txt", "old", "empty", false},
        {"big.txt", "old", "too large", false},
        {"private.txt", "old", "not readable", true, true},
        {"mode.txt", "old", "read-only", false},
        {"theirs.txt", "old", "read-only", false, true},
        {"locked.txt", "old", "locked by another program", true},
        {"sleeper", "GNU", "in use as a running program", true, false, false},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"", "-n"}) {
            if (*mode != '\0' && !c.preview_tells)
                continue;
            const std::string path = std::string("t/") + c.name;
            const std::string shown = path + " " + mode;
            RunOptions options;
            options.as_nobody = c.as_nobody;
            // -a: a running program is also a binary file, which it lets through.
            std::vector<std::string> arguments = {path, c.find, "new", "-v", "-a"};
            if (*mode != '\0')
                arguments.push_back(mode);
            const RunResult r = run(arguments, options);
            EXPECT_EQ(r.out, path + skipped + "\n 0 folder, 1 files, 0 " +
                                 (*mode != '\0' ? "would be " : "") + "replaced\n")
                << shown;
            // Then the totals, of the bytes read before the file was found not to be had.
            const std::vector<std::string> err = lines_in(r.err);
            ASSERT_EQ(err.size(), 3u) << shown << r.err;
            EXPECT_EQ(err[0], "pellomarch: skipped '" + path + "': " + c.reason) << shown;
            EXPECT_EQ(err[1], "pellomarch: 1 file skipped: 1 " + c.reason) << shown;
            EXPECT_TRUE(err[2].starts_with("pellomarch: 0 occurrences ")) << shown;
            EXPECT_EQ(r.status, c.fails ? 255 : 0) << shown;
        }
    }
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    ::close(holder);
    EXPECT_EQ(read("t/mode.txt"), "old");
    EXPECT_EQ(read("t/locked.txt"), "old");
}

// The program's own output, a file in the tree it walks, is skipped by its rule, no failure.
TEST_F(RunNotes, ItsOwnOutputIsSkippedAsSuch) {
    LINUX_ONLY(); // Wine applies no share modes to the standard handles it inherits
    write("a.txt", "old");
    RunOptions options;
    options.stdout_file = at("out.txt");
    const RunResult r = run({"*.txt", "old", "new"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pellomarch: 1 file skipped: 1 own output; -v names each\n");
    std::vector<std::string> lines = lines_of(read("out.txt"));
    // Standard error goes elsewhere: the file holds only what standard output got.
    ASSERT_EQ(lines.size(), 3u);
    std::sort(lines.begin(), lines.end() - 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"a.txt ASCII replacement done.", "out.txt" + skipped,
                                               " 0 folder, 2 files, 1 replaced"}));
    options.error_with_output = true;
    write("a.txt", "old");
    ::unlink(at("out.txt").c_str());
    const RunResult both = run({"out.txt", "old", "new", "-v"}, options);
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(read("out.txt"), "out.txt" + skipped +
                                   "\npellomarch: skipped 'out.txt': own output\n"
                                   " 0 folder, 1 files, 0 replaced\n"
                                   "pellomarch: 1 file skipped: 1 own output\n"
                                   "pellomarch: 0 occurrences replaced; 0 bytes read, 0 bytes "
                                   "written\n");
}

// The skip line counts each reason, the most frequent first (in the order reasons are tried where
// as many files have each), singular and plural right; -v names each file in walk order, right
// behind its result line.
TEST_F(RunNotes, TheSkipLineCountsEveryReason) {
    LINUX_ONLY(); // modes and FIFOs
    write("t/e1.txt", "");
    write("t/e2.txt", "");
    write("t/e3.txt", "");
    write("t/r1.txt", "old");
    write("t/r2.txt", "old");
    write("t/ok.txt", "old");
    for (const char* name : {"t/r1.txt", "t/r2.txt"})
        ASSERT_EQ(::chmod(at(name).c_str(), 0444), 0);
    ASSERT_EQ(::mkfifo(at("t/p1").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(at("t/p2").c_str(), 0644), 0);
    RunResult r = run({"t", "old", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pellomarch: 7 files skipped: 3 empty, 2 not a regular file, 2 read-only; -v "
                     "names each\n");
    write("t/ok.txt", "old");
    RunOptions together;
    together.error_with_output = true;
    r = run({"t", "old", "new", "-v"}, together);
    // Each file's verbose line right behind its own.
    const std::vector<std::string> lines = lines_in(r.out);
    std::size_t verbose = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("pellomarch: skipped '"))
            continue;
        ++verbose;
        ASSERT_GT(i, 0u);
        const std::string path = lines[i].substr(21, lines[i].find("': ") - 21);
        EXPECT_EQ(lines[i - 1], path + skipped);
        const std::string reason = lines[i].substr(lines[i].find("': ") + 3);
        EXPECT_EQ(reason, path[2] == 'e'   ? "empty"
                          : path[2] == 'p' ? "not a regular file"
                                           : "read-only")
            << path;
    }
    EXPECT_EQ(verbose, 7u);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], " 2 folders, 8 files, 1 replaced");
    EXPECT_EQ(lines[lines.size() - 2],
              "pellomarch: 7 files skipped: 3 empty, 2 not a regular file, 2 read-only");
    // Read: ok.txt twice, once to find and once to rewrite, and the read-only ones once each.
    EXPECT_EQ(lines.back(), "pellomarch: 1 occurrence replaced; 12 bytes read, 3 bytes written");
}

// The hint for files that begin with a UTF-16 LE byte-order mark and were searched as bytes with
// nothing found; with -u, or where the bytes held the find text, there is none.
TEST_F(RunNotes, FilesThatBeginAsUtf16GetAHint) {
    using namespace std::string_literals;
    write("w/a.txt", "\xff\xfeo\0l\0d\0"s);
    write("w/b.txt", "\xff\xfe"s + "x\0"s);
    write("w/c.txt", "\xff\xfeold"s); // the bytes hold it: a listing skips it as UTF-16
    write("w/d.txt", "\xfe\xffold"s); // big-endian: no hint
    RunResult r = run({native("w/?.txt"), "old", "new", "-n"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_lines("pellomarch: 1 file skipped: 1 UTF-16; -v names each\n"
                                 "pellomarch: 3 files begin with a UTF-16 byte-order mark and were "
                                 "searched as bytes; -u searches them as UTF-16\n"));
    r = run({native("w/a.txt"), "old", "new", "-n"});
    EXPECT_EQ(r.err, error_lines("pellomarch: 1 file begins with a UTF-16 byte-order mark and was "
                                 "searched as bytes; -u searches it as UTF-16\n"));
    r = run({native("w/?.txt"), "old", "new", "-n", "-u"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

// -q: only the lines of files rewritten or failed, then the summary of the whole run; no skip
// line for the skips by the program's rules, nor hints, while the failures are still said.
TEST_F(RunNotes, AQuietRunShowsOnlyChangesAndFailures) {
    LINUX_ONLY(); // flock
    using namespace std::string_literals;
    write("q/changed.txt", "old");
    write("q/none.txt", "nothing");
    write("q/empty.txt", "");
    write("q/wide.txt", "\xff\xfeo\0l\0d\0"s);
    write("q/locked.txt", "old");
    const int holder = ::open(at("q/locked.txt").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    RunResult r = run({"q", "old", "new", "-q"});
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    std::sort(lines.begin(), lines.end() - 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"q/changed.txt ASCII replacement done.",
                                               "q/locked.txt" + skipped,
                                               " 2 folders, 5 files, 1 replaced"}));
    EXPECT_EQ(r.err, "pellomarch: 1 file skipped: 1 locked by another program; -v names each\n");
    EXPECT_EQ(r.status, 255);
    // With -v the reasons and the totals come too; a preview shows what would be rewritten.
    write("q/changed.txt", "old");
    r = run({"q", "old", "new", "-q", "-v", "-n"});
    lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    std::sort(lines.begin(), lines.end() - 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"q/changed.txt ASCII replacement would be done.",
                                               "q/locked.txt" + skipped,
                                               " 2 folders, 5 files, 1 would be replaced"}));
    std::vector<std::string> err = lines_in(r.err);
    ASSERT_EQ(err.size(), 4u) << r.err;
    std::sort(err.begin(), err.begin() + 2);
    EXPECT_EQ(err, (std::vector<std::string>{
                       "pellomarch: skipped 'q/empty.txt': empty",
                       "pellomarch: skipped 'q/locked.txt': locked by another program",
                       "pellomarch: 1 file skipped: 1 locked by another program",
                       "pellomarch: 1 occurrence would be replaced; 24 bytes read, 3 bytes would "
                       "be written"}));
    ::close(holder);
}

// After the summary, standard error holds the files not rewritten, the folders not listed, the
// skip line, the hint and the totals, in that order; the run failed.
TEST_F(RunNotes, TheNotesComeInTheirOrder) {
    LINUX_ONLY(); // users and a file size limit
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as nobody, which needs root";
    using namespace std::string_literals;
    open_to_nobody();
    write("t/ok.txt", "old");
    write("t/grows.txt", std::string(1000, 'o'));
    write("t/e.txt", "");
    write("t/w.txt", "\xff\xfex\0"s);
    write("t/a/f.txt", "old");
    for (const char* name : {"t/ok.txt", "t/grows.txt", "t/e.txt", "t/w.txt"})
        ASSERT_EQ(::chmod(at(name).c_str(), 0666), 0);
    ASSERT_EQ(::chmod(at("t").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(at("t/a").c_str(), 0700), 0);
    RunOptions options;
    options.as_nobody = true;
    options.file_size_limit = 1500; // t/grows.txt would be 4000 bytes
    const RunResult r = run({"t", "o", "oooo", "-s", "-v"}, options);
    EXPECT_EQ(r.status, 255);
    std::vector<std::string> err = lines_in(r.err);
    ASSERT_EQ(err.size(), 7u) << r.err;
    std::sort(err.begin(), err.begin() + 2); // the files' lines, in the listing's order
    EXPECT_EQ(err, (std::vector<std::string>{
                       "pellomarch: failed 't/grows.txt': file too large",
                       "pellomarch: skipped 't/e.txt': empty",
                       "pellomarch: 1 file could not be rewritten",
                       "pellomarch: can't list 't/a': permission denied",
                       "pellomarch: 1 file skipped: 1 empty",
                       "pellomarch: 1 file begins with a UTF-16 byte-order mark and was searched "
                       "as bytes; -u searches it as UTF-16",
                       "pellomarch: 1 occurrence replaced; 2010 bytes read, 6 bytes written"}));
}

} // namespace

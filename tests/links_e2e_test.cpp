// Links, hard links and entries that are not regular files: each file is rewritten at most once,
// a link is followed only where the path names it, and nothing but a regular file is opened.
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How a run reads its files: as usual, and as when they come from the disk, each listing then
// asking for its next regular files ahead of their turn: through io_uring, and through plain
// calls on a system without it.
const struct {
    const char* name;
    std::vector<std::string> shim_settings; // empty: no shim
} read_modes[] = {
    {"as usual", {}},
    {"reading ahead", {"PELLOMARCH_FAULT_UNCACHED=1"}},
    {"reading ahead without io_uring",
     {"PELLOMARCH_FAULT_UNCACHED=1", "PELLOMARCH_FAULT_NO_RING=1"}},
};

RunOptions options_for(const std::vector<std::string>& shim_settings) {
    return shim_settings.empty() ? RunOptions{} : with_fault_shim(shim_settings);
}

ino_t inode_of(const std::string& path) {
    struct stat facts {};
    EXPECT_EQ(::lstat(path.c_str(), &facts), 0) << path;
    return facts.st_ino;
}

// tree/one.txt with a hard link two.txt; symbolic links to it (three.txt), out of the tree
// (out.txt, dirlink), to nothing (dangling.txt) and to each other (loop1, loop2); tree/sub/c.txt.
// outside/ holds the targets out of the tree.
class Links : public TreeTest {
  protected:
    void SetUp() override {
        TreeTest::SetUp();
        write("tree/one.txt", "a\n");
        write("tree/sub/c.txt", "a");
        write("outside/target.txt", "a");
        write("outside/inner.txt", "a");
        ASSERT_EQ(::link(at("tree/one.txt").c_str(), at("tree/two.txt").c_str()), 0);
        const char* links[][2] = {{"one.txt", "three.txt"},    {"../outside/target.txt", "out.txt"},
                                  {"nowhere", "dangling.txt"}, {"loop2", "loop1"},
                                  {"loop1", "loop2"},          {"../outside", "dirlink"}};
        for (const auto& [target, name] : links)
            ASSERT_EQ(::symlink(target, at(std::string("tree/") + name).c_str()), 0) << name;
    }

    // Hands the whole test folder to nobody, so that a run as nobody may rewrite it.
    void give_to_nobody() {
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }

    // Runs over the whole tree and checks every line, count and byte afterwards.
    void expect_tree_run(const RunOptions& options) {
        const ino_t inode = inode_of(at("tree/one.txt"));
        const RunResult r = run({"tree", "a", "aa", "/s"}, options);
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty()) << r.err;
        EXPECT_EQ(lines.back(), " 6 folders, 8 files, 2 replaced");
        lines.pop_back();
        std::sort(lines.begin(), lines.end());
        // The two names of one file: whichever the listing gives first is rewritten.
        const std::vector<std::string> first_one = {"tree/one.txt ASCII replacement done.",
                                                    "tree/two.txt Same file as an earlier path, "
                                                    "skipped."};
        const std::vector<std::string> first_two = {"tree/one.txt Same file as an earlier path, "
                                                    "skipped.",
                                                    "tree/two.txt ASCII replacement done."};
        const auto hard = std::find(lines.begin(), lines.end(), first_one[0]) != lines.end()
                              ? first_one
                              : first_two;
        std::vector<std::string> expected = {
            "tree/dangling.txt Link not followed.",   "tree/loop1 Link not followed.",
            "tree/loop2 Link not followed.",          "tree/out.txt Link not followed.",
            "tree/sub/c.txt ASCII replacement done.", "tree/three.txt Link not followed."};
        expected.insert(expected.end(), hard.begin(), hard.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read("tree/one.txt"), "aa\n");
        EXPECT_EQ(read("tree/sub/c.txt"), "aa");
        EXPECT_EQ(read("outside/target.txt"), "a");
        EXPECT_EQ(read("outside/inner.txt"), "a");
        EXPECT_EQ(inode_of(at("tree/one.txt")), inode);
        EXPECT_EQ(inode_of(at("tree/two.txt")), inode);
        EXPECT_FALSE(std::filesystem::exists(at("tree/nowhere")));
    }
};

TEST_F(Links, EachFileOnceAndNoLinkFollowedInAListing) {
    LINUX_ONLY();
    for (const auto& mode : read_modes) {
        SCOPED_TRACE(mode.name);
        expect_tree_run(options_for(mode.shim_settings));
        TearDown(); // a fresh tree for the next mode
        SetUp();
    }
}

TEST_F(Links, TheSameAsNobody) {
    LINUX_ONLY();
    give_to_nobody();
    RunOptions options;
    options.as_nobody = true;
    expect_tree_run(options);
}

// A file that the user may not read, under two names: each name is skipped, as the one thread
// that opens a file before it asks its identity finds, and not the second taken for the first.
TEST_F(Links, AFileNoneMayReadIsSkippedUnderEachNameAtEveryThreadCount) {
    LINUX_ONLY();
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as nobody, which needs root";
    write("pair/a.txt", "fox");
    ASSERT_EQ(::link(at("pair/a.txt").c_str(), at("pair/b.txt").c_str()), 0);
    ASSERT_EQ(::chmod(at("pair/a.txt").c_str(), 0), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    RunOptions options;
    options.as_nobody = true;
    for (const char* threads : {"-j1", "-j2", "-j4"}) {
        SCOPED_TRACE(threads);
        const RunResult r = run({"pair", "fox", "dog", threads}, options);
        std::vector<std::string> lines = lines_of(r.out);
        std::sort(lines.begin(), lines.end()); // in the folder's listing order
        EXPECT_EQ(lines,
                  (std::vector<std::string>{" 2 folders, 2 files, 0 replaced",
                                            "pair/a.txt File skipped, may not be a text file.",
                                            "pair/b.txt File skipped, may not be a text file."}));
        EXPECT_EQ(r.err, "pellomarch: 2 files skipped: 2 not readable; -v names each\n");
        EXPECT_EQ(r.status, 255); // a file the user may not read fails the run
    }
    EXPECT_EQ(read("pair/b.txt"), "fox");
}

TEST_F(Links, ALinkThePathNamesIsFollowed) {
    LINUX_ONLY();
    const struct {
        const char* path;
        std::vector<std::string> lines;
        const char* changed; // the file that the run rewrote, if any
        std::string err;     // a link that leads to no file fails the run
    } cases[] = {
        {"tree/three.txt",
         {"tree/three.txt ASCII replacement done.", " 0 folder, 1 files, 1 replaced"},
         "tree/one.txt",
         ""},
        {"tree/out.txt",
         {"tree/out.txt ASCII replacement done.", " 0 folder, 1 files, 1 replaced"},
         "outside/target.txt",
         ""},
        // The folder part is resolved by the system, links included.
        {"tree/dirlink/inner.txt",
         {"tree/dirlink/inner.txt ASCII replacement done.", " 0 folder, 1 files, 1 replaced"},
         "outside/inner.txt",
         ""},
        {"tree/dangling.txt",
         {"tree/dangling.txt File skipped, may not be a text file.",
          " 0 folder, 1 files, 0 replaced"},
         nullptr,
         "pellomarch: 1 file skipped: 1 could not be read; -v names each\n"},
        {"tree/loop1",
         {"tree/loop1 File skipped, may not be a text file.", " 0 folder, 1 files, 0 replaced"},
         nullptr,
         "pellomarch: 1 file skipped: 1 could not be read; -v names each\n"},
        // A wildcard names no entry in particular: the link is listed, not followed.
        {"tree/thre?.txt",
         {"tree/three.txt Link not followed.", " 0 folder, 1 files, 0 replaced"},
         nullptr,
         ""},
    };
    for (const auto& c : cases) {
        const RunResult r = run({c.path, "a", "aa"});
        EXPECT_EQ(lines_of(r.out), c.lines) << c.path;
        EXPECT_EQ(r.err, c.err) << c.path;
        EXPECT_EQ(r.status, c.changed != nullptr ? 1 : c.err.empty() ? 0 : 255) << c.path;
        for (const std::string file : {"tree/one.txt", "outside/target.txt", "outside/inner.txt"}) {
            const std::string original = file == "tree/one.txt" ? "a\n" : "a";
            const bool changed = c.changed != nullptr && file == c.changed;
            EXPECT_EQ(read(file), changed ? "a" + original : original) << c.path << ": " << file;
        }
        TearDown(); // a fresh tree for the next case
        SetUp();
    }
}

// A file that a followed link led to, met again under its own single name: once is all.
TEST_F(Links, AFileReachedThroughANamedLinkIsNotRewrittenAgainUnderItsName) {
    LINUX_ONLY();
    write("named/sub/a.txt", "tok");
    ASSERT_EQ(::symlink("sub/a.txt", at("named/a.txt").c_str()), 0);
    const RunResult r = run({"named/a.txt", "tok", "tokk", "/s"});
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{"named/a.txt ASCII replacement done.",
                                        "named/sub/a.txt Same file as an earlier path, skipped.",
                                        " 0 folder, 2 files, 1 replaced"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read("named/sub/a.txt"), "tokk");
}

// A file bound over another name in the tree (a bind mount) has one name and one link, yet is met
// twice: it is rewritten once, whichever of its names comes first.
TEST_F(Links, AFileMountedOverAnotherNameIsRewrittenOnce) {
    LINUX_ONLY();
    const struct {
        const char* file;
        const char* mount_point; // files of the top come before those of sub
        std::vector<std::string> lines;
    } cases[] = {
        {"sub/a.txt",
         "b.txt",
         {"bind/b.txt ASCII replacement done.",
          "bind/sub/a.txt Same file as an earlier path, skipped."}},
        {"a.txt",
         "sub/b.txt",
         {"bind/a.txt ASCII replacement done.",
          "bind/sub/b.txt Same file as an earlier path, skipped."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount_point);
        write(std::string("bind/") + c.file, "tok");
        write(std::string("bind/") + c.mount_point, "");
        const std::string point = at(std::string("bind/") + c.mount_point);
        if (::mount(at(std::string("bind/") + c.file).c_str(), point.c_str(), nullptr, MS_BIND,
                    nullptr) != 0)
            GTEST_SKIP() << "a bind mount is refused here (it needs root)";
        mounts.push_back(point);
        const RunResult r = run({"bind", "tok", "tokk", "/s"});
        std::vector<std::string> expected = c.lines;
        expected.push_back(" 5 folders, 2 files, 1 replaced");
        EXPECT_EQ(lines_of(r.out), expected);
        EXPECT_EQ(read(std::string("bind/") + c.file), "tokk");
        ::umount2(point.c_str(), MNT_DETACH);
        mounts.clear();
        std::filesystem::remove_all(at("bind"));
    }
}

TEST_F(Links, AFolderLinkIsCountedAndNeverEntered) {
    LINUX_ONLY();
    const RunResult r = run({"tree/dirlink", "a", "aa", "/s"});
    // The path itself may be a folder link: the user wrote it.
    EXPECT_EQ(lines_of(r.out).back(), " 2 folders, 2 files, 2 replaced");
    EXPECT_EQ(read("outside/inner.txt"), "aa");
    TearDown();
    SetUp();
    const RunResult listed = run({"tree/*", "a", "aa", "/s"});
    EXPECT_EQ(lines_of(listed.out).back(), " 6 folders, 8 files, 2 replaced");
    EXPECT_EQ(read("outside/inner.txt"), "a");
}

// A folder that nobody may list but may enter: the file the path names is still found.
TEST_F(Links, ANamedFileInAFolderThatCannotBeListed) {
    LINUX_ONLY();
    write("d/f.txt", "foo");
    ASSERT_EQ(::chmod(at("d/f.txt").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(at("d").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    RunOptions options;
    options.as_nobody = true;
    const RunResult r = run({"d/f.txt", "foo", "bar"}, options);
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"d/f.txt ASCII replacement done.",
                                                         " 0 folder, 1 files, 1 replaced"}));
    EXPECT_EQ(read("d/f.txt"), "bar");
}

// A FIFO with a writer blocked on it: an open for reading, which is all the program makes, would
// release the writer. The regular file a.txt, read before them, starts the reading ahead where a
// mode does.
TEST_F(Links, AFifoOrDeviceIsNeverOpened) {
    LINUX_ONLY();
    write("special/a.txt", "b");
    folder("special/sub");
    ASSERT_EQ(::mkfifo(at("special/sub/fifo").c_str(), 0666), 0);
    const bool device = ::mknod(at("special/sub/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const std::string fifo = at("special/sub/fifo");
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::open(fifo.c_str(), O_WRONLY); // blocks until a reader opens the FIFO
        ::_exit(0);
    }
    std::vector<std::string> expected = {"special/a.txt Nothing to do.",
                                         "special/sub/fifo File skipped, may not be a text file."};
    if (device)
        expected.push_back("special/sub/null File skipped, may not be a text file.");
    expected.push_back(std::string(" 5 folders, ") + (device ? "3" : "2") + " files, 0 replaced");
    for (const auto& mode : read_modes) {
        const RunResult r = run({"special", "a", "aa", "/s"}, options_for(mode.shim_settings));
        std::vector<std::string> lines = lines_of(r.out);
        std::sort(lines.begin(), lines.end() - 1);
        EXPECT_EQ(lines, expected) << mode.name;
        int status = 0;
        EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << mode.name << ": the FIFO was opened";
    }
    int status = 0;
    ::kill(writer, SIGKILL);
    ::waitpid(writer, &status, 0);
}

// The names of a folder in the order its listing gives them.
std::vector<std::string> listed_names(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename());
    return names;
}

// A writer blocked on opening the FIFO: it goes on only once a reader opens the FIFO. Returns once
// the writer waits in that open.
pid_t blocked_fifo_writer(const std::string& fifo) {
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::open(fifo.c_str(), O_WRONLY);
        ::_exit(0);
    }
    const std::string calls = "/proc/" + std::to_string(writer) + "/syscall";
    for (int waited = 0; waited < 200; ++waited) {
        std::ifstream call(calls);
        std::string number;
        call >> number;
        if (number == std::to_string(SYS_openat))
            break;
        ::usleep(10000);
    }
    return writer;
}

// In a folder that another user may write, that user may put a FIFO in the place of a file
// between its listing and its open, or between the open to read it and the one to write it:
// neither opens the FIFO (which would release a writer blocked on it), and a file is rewritten
// only as the file it was read as. Nor does a request read ahead open it: with files that seem to
// come from the disk, the first file read starts the asking ahead for the next ones.
TEST_F(Links, AFifoPutInAFilesPlaceInAFolderOthersMayWriteIsNeverOpened) {
    LINUX_ONLY();
    if (::geteuid() != 0)
        GTEST_SKIP() << "the folder of another user needs root to make";
    const std::string skipped = " File skipped, may not be a text file.";
    const struct {
        const char* name;
        std::vector<std::string> settings; // more settings of the shim
        bool first_file;                   // another file, without the find text, is listed first
        std::string line;                  // of the file whose place the FIFO takes
        const char* rewritten;             // what that file holds afterwards, under its new name
    } cases[] = {
        {"at the open", {"PELLOMARCH_FAULT_PUT_AT=openat"}, false, skipped, "a"},
        {"after the open to read it",
         {"PELLOMARCH_FAULT_PUT_AT=read"},
         false,
         " ASCII replacement done.",
         "aa"},
        {"at the open, reading ahead",
         {"PELLOMARCH_FAULT_UNCACHED=1", "PELLOMARCH_FAULT_NO_RING=1"},
         true,
         skipped,
         "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(at("shared"));
        write("shared/a.txt", "a");
        write("shared/b.txt", "a");
        std::vector<std::string> names = listed_names(at("shared"));
        const std::string first = names[0];
        const std::string swapped = names[1];
        if (c.first_file)
            write("shared/" + first, "b");
        else
            std::filesystem::remove(at("shared/" + first));
        ASSERT_EQ(::chown(at("shared").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0666), 0);
        const pid_t writer = blocked_fifo_writer(at("fifo"));
        std::vector<std::string> settings = c.settings;
        settings.push_back("PELLOMARCH_FAULT_PUT=" + swapped + "|" + at("shared/" + swapped) + "|" +
                           at("fifo"));
        const RunResult r = run({"shared", "a", "aa"}, with_fault_shim(settings));
        int status = 0;
        EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the FIFO was opened";
        ::kill(writer, SIGKILL);
        ::waitpid(writer, &status, 0);
        const bool done = c.line != skipped;
        std::vector<std::string> expected;
        if (c.first_file)
            expected.push_back("shared/" + first + " Nothing to do.");
        expected.push_back("shared/" + swapped + c.line);
        expected.push_back(" 2 folders, " + std::to_string(expected.size()) + " files, " +
                           (done ? "1" : "0") + " replaced");
        EXPECT_EQ(lines_of(r.out), expected);
        EXPECT_EQ(read("shared/" + swapped + ".swapped"), c.rewritten);
        struct stat facts {};
        EXPECT_TRUE(::lstat(at("shared/" + swapped).c_str(), &facts) == 0 &&
                    S_ISFIFO(facts.st_mode));
    }
}

// Reading ahead runs many files at a time through a bounded set of requests: every line keeps the
// listing's order, and every file, changed or not, holds what a run as usual leaves.
TEST_F(Links, ReadingAheadKeepsEveryResultInListingOrder) {
    LINUX_ONLY();
    std::string first_out;
    for (const auto& mode : read_modes) {
        std::filesystem::remove_all(at("many"));
        for (const std::string folder_name : {"many", "many/s", "many/ss"}) {
            for (int file = 0; file < 300; ++file)
                write(folder_name + "/f" + std::to_string(file) + ".txt",
                      file % 7 == 0 ? "a" + std::to_string(file) : "b");
        }
        const RunResult r = run({"many", "a", "aa", "/s"}, options_for(mode.shim_settings));
        if (first_out.empty())
            first_out = r.out;
        EXPECT_EQ(r.out, first_out) << mode.name;
        EXPECT_EQ(lines_of(r.out).back(), " 8 folders, 900 files, 129 replaced") << mode.name;
        EXPECT_EQ(r.status, 129) << mode.name;
        EXPECT_EQ(r.err, "") << mode.name;
        EXPECT_EQ(read("many/ss/f294.txt"), "aa294") << mode.name;
        EXPECT_EQ(read("many/s/f295.txt"), "b") << mode.name;
    }
}

// Holds the first open of `file` made through its name `name` for at least `hold_ms` ms
// (fanotify): a request read ahead that stays under way. The holding child, or -1 where fanotify
// is refused (it needs root).
pid_t hold_first_open(const std::string& file, const std::string& name, int hold_ms) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        const bool watching = watch >= 0 && ::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM,
                                                            AT_FDCWD, file.c_str()) == 0;
        const char answer = watching ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1 || !watching)
            ::_exit(1);
        // Every other open is let on at once. The held event's descriptor of the file is
        // replaced by /dev/null at once, as the program would find the file open through it; its
        // number stays taken, as the answer names the event by it.
        const auto allow = [&](int event_descriptor) {
            const fanotify_response answer_to{event_descriptor, FAN_ALLOW};
            if (::write(watch, &answer_to, sizeof answer_to) != sizeof answer_to)
                ::_exit(1);
        };
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int held = -1;
        bool done = false;
        alignas(fanotify_event_metadata) char events[4096];
        for (;;) {
            pollfd ready_to_read{watch, POLLIN, 0};
            if (::poll(&ready_to_read, 1, held >= 0 ? hold_ms : -1) == 0) {
                allow(held);
                held = -1;
                continue;
            }
            ssize_t length = ::read(watch, events, sizeof events);
            if (length <= 0)
                ::_exit(0);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(events);
            for (; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
                const std::string opened =
                    std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(event->fd));
                if (!done && opened.ends_with("/" + name)) {
                    done = true;
                    held = event->fd;
                    ::dup2(nothing, held);
                    continue;
                }
                ::close(event->fd);
                allow(event->fd);
            }
        }
    }
    ::close(ready[1]);
    char answer = 'n';
    const bool watching = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
    if (!watching) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return -1;
    }
    return child;
}

// A file asked for ahead, through any of its names, is opened by no request while it is taken for
// writing: its write lease is had and stays whole. The request for the last name of a listing is
// kept under way by holding its open for 100 ms (the file's own turn comes after all the others'),
// and the file is kept leased for 300 ms, so that a request let on meanwhile would break the
// lease. t.txt, read first, starts the reading ahead.
TEST_F(Links, NoRequestHoldsAFileWhileItIsRewritten) {
    LINUX_ONLY();
    const struct {
        const char* name;
        bool linked; // the last name is another name of the first, which changes; else it changes
    } cases[] = {{"the file's own name", false}, {"another of its names", true}};
    for (const auto& c : cases) {
        for (const auto& mode : read_modes) {
            if (mode.shim_settings.empty())
                continue; // nothing is asked for ahead
            SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
            std::filesystem::remove_all(at("top"));
            std::filesystem::remove(at("leases"));
            write("top/t.txt", "b");
            for (int file = 0; file < 20; ++file)
                write("top/w/f" + std::to_string(file) + ".txt", "b");
            const std::vector<std::string> names = listed_names(at("top/w"));
            const std::string changing = c.linked ? names.front() : names.back();
            write("top/w/" + changing, "a");
            if (c.linked) {
                std::filesystem::remove(at("top/w/" + names.back()));
                ASSERT_EQ(
                    ::link(at("top/w/" + changing).c_str(), at("top/w/" + names.back()).c_str()),
                    0);
                ASSERT_EQ(listed_names(at("top/w")), names);
            }
            const pid_t holder = hold_first_open(at("top/w/" + changing), names.back(), 100);
            if (holder < 0)
                GTEST_SKIP() << "fanotify is refused here";
            std::vector<std::string> settings = mode.shim_settings;
            settings.push_back("PELLOMARCH_FAULT_LEASES=" + at("leases"));
            settings.push_back("PELLOMARCH_FAULT_LEASE_WAIT=300");
            const RunResult r = run({"top", "a", "aa", "/s"}, with_fault_shim(settings));
            ::kill(holder, SIGKILL);
            int status = 0;
            ::waitpid(holder, &status, 0);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_EQ(read("leases"), "held\n");
            EXPECT_EQ(read("top/w/" + changing), "aa");
        }
    }
}

// A ring that the system stopped taking requests from (an io_uring_enter that failed) is given
// up while its requests may still be under way, each naming its folder's descriptor by number:
// that folder stays open to the end of the run, so that the number leads no request into another
// folder opened later. t.txt, read first, starts the reading ahead of w's files: with one
// thread, as with more its read may come only once the walk has listed w. A request still under
// way may open f7.txt while it is written, and break its lease: it is then put back whole.
TEST_F(Links, AFolderThatARingGivenUpMayStillNameStaysOpen) {
    LINUX_ONLY();
    write("top/t.txt", "b");
    for (int file = 0; file < 20; ++file)
        write("top/w/f" + std::to_string(file) + ".txt", file == 7 ? "a" : "b");
    write("top/x/g.txt", "a");
    const RunResult r =
        run({"top", "a", "aa", "/s", "-j1"},
            with_fault_shim({"PELLOMARCH_FAULT_UNCACHED=1", "PELLOMARCH_FAULT_RING_ENTER=f",
                             "PELLOMARCH_FAULT_FOLDER_CLOSES=" + at("closed")}));
    const std::vector<std::string> lines = lines_of(r.out);
    const auto f7 = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("top/w/f7");
    });
    ASSERT_NE(f7, lines.end()) << r.out;
    if (*f7 == "top/w/f7.txt ASCII replacement done.") {
        EXPECT_EQ(lines.back(), " 8 folders, 22 files, 2 replaced");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read("top/w/f7.txt"), "aa");
    } else {
        EXPECT_EQ(*f7, "top/w/f7.txt Replacement failed, file left unchanged.");
        EXPECT_EQ(lines.back(), " 8 folders, 22 files, 1 replaced");
        EXPECT_EQ(r.err, "pellomarch: 1 file could not be rewritten\n");
        EXPECT_EQ(read("top/w/f7.txt"), "a");
    }
    EXPECT_EQ(read("top/x/g.txt"), "aa");
    const std::string closed = read("closed");
    EXPECT_EQ(closed.find(at("top/w") + "\n"), std::string::npos) << closed;
    EXPECT_NE(closed.find(at("top/x") + "\n"), std::string::npos) << closed;
}

// Entries swapped for links after they were listed: the open never follows them, and a folder
// already entered is walked through its own descriptor, wherever its name leads afterwards.
TEST_F(Links, AnEntrySwappedForALinkIsNotFollowed) {
    LINUX_ONLY();
    write("dir/a.txt", "a");
    write("dir/sub/c1.txt", "a");
    write("dir/sub/c2.txt", "a");
    write("outside/c1.txt", "a");
    write("outside/c2.txt", "a");
    const auto swapped = [&](const std::string& trigger, const std::string& path) {
        const std::string target = trigger == "a.txt" ? "outside/target.txt" : "outside";
        const RunOptions options = with_fault_shim(
            {"PELLOMARCH_FAULT_SWAP=" + trigger + "|" + at(path) + "|" + at(target)});
        std::vector<std::string> lines = lines_of(run({"dir", "a", "aa", "/s"}, options).out);
        std::sort(lines.begin(), lines.end() - 1);
        return lines;
    };
    // The file: swapped between the listing and the open.
    EXPECT_EQ(swapped("a.txt", "dir/a.txt"),
              (std::vector<std::string>{"dir/a.txt File skipped, may not be a text file.",
                                        "dir/sub/c1.txt ASCII replacement done.",
                                        "dir/sub/c2.txt ASCII replacement done.",
                                        " 5 folders, 3 files, 2 replaced"}));
    EXPECT_EQ(read("outside/target.txt"), "a");
    EXPECT_EQ(read("dir/sub/c1.txt"), "aa");
    const auto put_back = [&](const std::string& path) {
        std::filesystem::remove(at(path));
        std::filesystem::rename(at(path + ".swapped"), at(path));
    };
    put_back("dir/a.txt");
    // The folder: swapped before it is entered, it is not entered.
    write("dir/sub/c1.txt", "a");
    write("dir/sub/c2.txt", "a");
    EXPECT_EQ(swapped("sub", "dir/sub"),
              (std::vector<std::string>{"dir/a.txt ASCII replacement done.",
                                        " 3 folders, 1 files, 1 replaced"}));
    EXPECT_EQ(read("outside/c1.txt") + read("outside/c2.txt"), "aa");
    put_back("dir/sub");
    // The folder: swapped once it is entered, its own files are rewritten, never the others.
    EXPECT_EQ(swapped("c1.txt", "dir/sub"),
              (std::vector<std::string>{
                  "dir/a.txt ASCII replacement done.", "dir/sub/c1.txt ASCII replacement done.",
                  "dir/sub/c2.txt ASCII replacement done.", " 5 folders, 3 files, 3 replaced"}));
    EXPECT_EQ(read("outside/c1.txt") + read("outside/c2.txt"), "aa");
    EXPECT_EQ(read("dir/sub.swapped/c1.txt") + read("dir/sub.swapped/c2.txt"), "aaaa");
}

} // namespace

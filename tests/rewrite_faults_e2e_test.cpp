// The rewrite against what happens on real machines: other writers and lockers, a second run, full
// and copy-on-write disks, signals, odd standard descriptors and tight limits. Each case checks the
// exact lines and the bytes of the file afterwards.
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string repeated(const std::string& piece, int times) {
    std::string text;
    text.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

ino_t inode_of_path(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 ? facts.st_ino : 0;
}

// Waits up to five seconds for the child; kills it and returns false when it has not ended.
bool ended_in_time(pid_t child, int& status) {
    for (int waited = 0; waited < 500; ++waited) {
        if (::waitpid(child, &status, WNOHANG) != 0)
            return true;
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

class RewriteFaults : public TreeTest {
  protected:
    // Fills the file system of the folder until writes fail, so that it has no room left.
    void fill(const std::string& relative) {
        const int file = ::open(at(relative).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        const std::string block(65536, 'f');
        while (::write(file, block.data(), block.size()) > 0) {
        }
        const std::string byte = "f";
        while (::write(file, byte.data(), 1) > 0) {
        }
        ::fsync(file);
        ::close(file);
    }
};

constexpr char unchanged[] = " Replacement failed, file left unchanged.";

// Another process appends while the file is rewritten: what it wrote is never lost, and the file
// is put back as it was with the appended bytes behind it.
TEST_F(RewriteFaults, BytesAppendedDuringTheRewriteAreKept) {
    LINUX_ONLY();
    const std::string before = repeated("old line\n", 1000);
    const std::string late = "late\n";
    const std::string long_late = repeated("appended while the room was reserved\n", 1000);
    const struct {
        const char* replacement;
        const char* when; // the call at which the other writer appends
        const std::string& appended;
    } cases[] = {
        {"o", "pwrite", late},                          // shrinking, during the write
        {"a much longer line", "pwrite", late},         // growing, during the write
        {"a much longer line", "fallocate", long_late}, // growing, before the room is made
        {"olde", "pwrite", late}, // growing within the file's last block: no room to reserve
    };
    for (const auto& c : cases) {
        write("log.txt", before);
        const RunResult r =
            run({"log.txt", "old", c.replacement},
                with_fault_shim({"PELLOMARCH_FAULT_APPEND=log.txt|" + c.appended,
                                 std::string("PELLOMARCH_FAULT_APPEND_AT=") + c.when}));
        EXPECT_EQ(r.out, std::string("log.txt") + unchanged + "\n 0 folder, 1 files, 0 replaced\n")
            << c.replacement << " " << c.when;
        EXPECT_TRUE(read("log.txt") == before + c.appended) << c.replacement << " " << c.when;
    }
}

// A real appender writing lines the whole time: every line it wrote is in the file afterwards,
// in order, whether the run rewrote the file or put it back.
TEST_F(RewriteFaults, AnAppenderLosesNoLine) {
    LINUX_ONLY();
    write("log.txt", repeated("old entry\n", 2 << 20));
    const std::string path = at("log.txt");
    const pid_t appender = ::fork();
    if (appender == 0) {
        const int file = ::open(path.c_str(), O_WRONLY | O_APPEND);
        for (int i = 0; i < 20000; ++i) {
            const std::string line = "line " + std::to_string(i) + "\n";
            if (::write(file, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                ::_exit(1);
            if (i % 100 == 0)
                ::usleep(100);
        }
        ::_exit(0);
    }
    const RunResult r = run({"log.txt", "old", "new"});
    EXPECT_EQ(finish(appender), 0);
    const std::string after = read("log.txt");
    std::size_t at = 0;
    for (int i = 0; i < 20000; ++i) {
        at = after.find("line " + std::to_string(i) + "\n", at);
        ASSERT_NE(at, std::string::npos) << "line " << i << " lost; " << r.out;
    }
    EXPECT_TRUE(r.out.starts_with("log.txt ASCII replacement done.") ||
                r.out.starts_with(std::string("log.txt") + unchanged))
        << r.out;
}

// Two runs at once: the second is held between its open and its lock while the first rewrites
// the file; it then rewrites the first one's content whole, never cut to the old length.
TEST_F(RewriteFaults, ASecondRunRewritesWhatTheFirstLeftWhole) {
    LINUX_ONLY();
    const std::string before = repeated("tok\n", 1500) + "end";
    write("f.txt", before);
    folder("sync");
    const pid_t second =
        start({"f.txt", "tok", "tokk"}, with_fault_shim({"PELLOMARCH_FAULT_PAUSE=" + at("sync")}));
    for (int waited = 0; !std::filesystem::exists(at("sync/paused")) && waited < 3000; ++waited)
        ::usleep(1000);
    ASSERT_TRUE(std::filesystem::exists(at("sync/paused")));
    const RunResult first = run({"f.txt", "tok", "tokk"});
    EXPECT_EQ(first.out, "f.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n");
    write("sync/go", "");
    EXPECT_EQ(finish(second), 1);
    EXPECT_EQ(read("f.txt"), repeated("tokkk\n", 1500) + "end");
}

// Locks of every kind, and write access, count only for a file that is to change.
TEST_F(RewriteFaults, LocksAndAccessCountOnlyForAFileThatChanges) {
    LINUX_ONLY();
    for (const char* name : {"record.txt", "record_clean.txt", "flock.txt", "ofd.txt"})
        write(name, std::string(name).find("clean") != std::string::npos ? "nothing" : "old");
    write("readonly.txt", "old");
    write("readonly_clean.txt", "nothing");
    ::chmod(at("readonly.txt").c_str(), 0444);
    ::chmod(at("readonly_clean.txt").c_str(), 0444);
    std::vector<int> held;
    const auto open_file = [&](const char* name) {
        held.push_back(::open(at(name).c_str(), O_RDWR));
        return held.back();
    };
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(open_file("record.txt"), F_SETLK, &whole), 0);
    ASSERT_EQ(::fcntl(open_file("record_clean.txt"), F_SETLK, &whole), 0);
    ASSERT_EQ(::flock(open_file("flock.txt"), LOCK_EX), 0);
    ASSERT_EQ(::fcntl(open_file("ofd.txt"), F_OFD_SETLK, &whole), 0);
    const RunResult r = run({"*.txt", "old", "new"});
    std::vector<std::string> lines = lines_of(r.out);
    std::sort(lines.begin(), lines.end() - 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"flock.txt File skipped, may not be a text file.",
                                               "ofd.txt File skipped, may not be a text file.",
                                               "readonly.txt File skipped, may not be a text file.",
                                               "readonly_clean.txt Nothing to do.",
                                               "record.txt File skipped, may not be a text file.",
                                               "record_clean.txt Nothing to do.",
                                               " 0 folder, 6 files, 0 replaced"}));
    for (const char* name : {"record.txt", "flock.txt", "ofd.txt", "readonly.txt"})
        EXPECT_EQ(read(name), "old") << name;
    for (int file : held)
        ::close(file);
}

// A file that needs no change is never opened for writing: watchers see no "saved" event.
TEST_F(RewriteFaults, AFileWithoutTheFindTextIsNeverOpenedForWriting) {
    LINUX_ONLY();
    write("src/changed.c", "old");
    write("src/same.c", "nothing here");
    const int watcher = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, at("src").c_str(), IN_CLOSE_WRITE), 0);
    run({"src", "old", "new"});
    std::vector<std::string> saved;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(watcher, events, sizeof events)) > 0;)
        for (char* at_event = events; at_event < events + got;) {
            const auto* event = reinterpret_cast<inotify_event*>(at_event);
            saved.emplace_back(event->name);
            at_event += sizeof(inotify_event) + event->len;
        }
    ::close(watcher);
    EXPECT_EQ(saved, std::vector<std::string>{"changed.c"});
}

// A sparse file on a full disk and a file past the file-size limit: the rewrite can't take place,
// and the file is reported unchanged, as it is.
TEST_F(RewriteFaults, AFullDiskOrALimitLeavesTheFileUnchangedAndSaysSo) {
    LINUX_ONLY();
    if (!small_disk("disk", 1 << 20))
        GTEST_SKIP() << "tmpfs can't be mounted here";
    {
        const int file = ::open(at("disk/sparse.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::write(file, "old", 3), 3);
        ASSERT_EQ(::ftruncate(file, 50 << 20), 0);
        ::close(file);
    }
    fill("disk/filler");
    const RunResult r = run({"disk/sparse.txt", "old", "new"});
    EXPECT_EQ(r.out,
              std::string("disk/sparse.txt") + unchanged + "\n 0 folder, 1 files, 0 replaced\n");
    struct stat facts {};
    ASSERT_EQ(::stat(at("disk/sparse.txt").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_size, 50 << 20);
    EXPECT_LT(facts.st_blocks * 512, 1 << 20) << "the holes were filled";
    EXPECT_EQ(read("disk/sparse.txt").substr(0, 4), std::string("old\0", 4));

    const std::string big = "old" + repeated("0123456789", 180000);
    write("big.txt", big);
    RunOptions limited;
    limited.file_size_limit = 512000;
    const RunResult past = run({"big.txt", "old", "new"}, limited);
    EXPECT_EQ(past.out, std::string("big.txt") + unchanged + "\n 0 folder, 1 files, 0 replaced\n");
    EXPECT_TRUE(read("big.txt") == big);
}

// On a copy-on-write file system, overwriting takes new space: a rewrite that the free space
// can't take is refused before any byte changes.
TEST_F(RewriteFaults, ACopyOnWriteDiskNearFullRefusesBeforeWriting) {
    LINUX_ONLY();
    if (::geteuid() != 0 || std::system("command -v mkfs.btrfs >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and mkfs.btrfs (btrfs-progs)";
    const std::string image = at("btrfs.img");
    folder("cow");
    const std::string make = "truncate -s 200M '" + image + "' && mkfs.btrfs -q '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + at("cow") +
                             "' 2>/dev/null";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "a btrfs image can't be mounted here";
    mounts.push_back(at("cow"));
    const std::string before = repeated("old line\n", 12 << 17); // 13.5 MiB
    write("cow/big.txt", before);
    write("cow/small.txt", "old");
    fill("cow/filler");
    // Leave about 3 MiB free.
    std::filesystem::resize_file(at("cow/filler"),
                                 std::filesystem::file_size(at("cow/filler")) - (3 << 20));
    ::sync();
    const RunResult r = run({"cow/big.txt", "old", "o"});
    EXPECT_EQ(r.out, std::string("cow/big.txt") + unchanged + "\n 0 folder, 1 files, 0 replaced\n");
    EXPECT_TRUE(read("cow/big.txt") == before);
    const RunResult small = run({"cow/small.txt", "old", "o"});
    EXPECT_EQ(small.out, "cow/small.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n");
    EXPECT_EQ(read("cow/small.txt"), "o");
    // A growing rewrite that the free space takes: no reservation is made there, and none needed.
    const RunResult grown = run({"cow/small.txt", "o", "older"});
    EXPECT_EQ(grown.out, "cow/small.txt ASCII replacement done.\n 0 folder, 1 files, 1 replaced\n");
    EXPECT_EQ(read("cow/small.txt"), "older");
}

// A signal that would end the process, arriving while a file is written: the file is finished
// and its line written, then the process ends by that signal, with no summary line.
TEST_F(RewriteFaults, ATerminationSignalEndsTheRunAfterTheFileAndItsLine) {
    LINUX_ONLY();
    for (int signal : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGXCPU}) {
        write("a.txt", "old old");
        const RunResult r =
            run({"a.txt", "old", "new"},
                with_fault_shim({"PELLOMARCH_FAULT_SIGNAL=" + std::to_string(signal)}));
        EXPECT_EQ(r.out, "a.txt ASCII replacement done.\n") << signal;
        EXPECT_EQ(r.status, 128 + signal) << signal;
        EXPECT_EQ(read("a.txt"), "new new") << signal;
    }
}

// A file that reads short of its reported length at an odd byte (as sysfs files do) ends there:
// the search of its units neither loops nor misses its end.
TEST_F(RewriteFaults, AFileThatEndsShortOfItsReportedLengthEndsTheSearch) {
    LINUX_ONLY();
    const std::string odd = "/sys/devices/system/cpu/online"; // a few bytes, reported as 4096
    struct stat facts {};
    if (::stat(odd.c_str(), &facts) != 0 || facts.st_size <= 16)
        GTEST_SKIP() << "no sysfs file that reports more than it holds";
    const pid_t child = start({odd, "zzz", "yyy", "/u"});
    int status = 0;
    if (!ended_in_time(child, status))
        FAIL() << "the search did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// An output that nobody reads holds a stopping run, which waits for its reader, only until a
// second signal: then the run ends by the first.
TEST_F(RewriteFaults, ASecondSignalEndsARunWhoseOutputNobodyReads) {
    LINUX_ONLY();
    for (int i = 0; i < 4000; ++i)
        write("many/" + repeated("n", 40) + std::to_string(i) + ".txt", "x");
    RunOptions unread;
    unread.output_unread = true;
    const pid_t child = start({"many", "old", "new"}, unread);
    ::usleep(300000); // long enough to fill the pipe and block on it
    ::kill(child, SIGTERM);
    ::usleep(300000);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the run did not wait for its reader";
    ::kill(child, SIGHUP);
    if (!ended_in_time(child, status))
        FAIL() << "the run went on after a second signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// Sets /proc/sys/fs/lease-break-time for the scope of the guard, and puts the old value back. The
// setting is the machine's: tests that set it at the same time (the suite runs twice, in parallel)
// take turns, by a lock on a file of their own.
struct LeaseBreakTime {
    std::string old;
    bool set = false;
    int turn = -1;
    explicit LeaseBreakTime(const std::string& seconds) {
        turn = ::open("/tmp/pellomarch-tests-lease-break-time.lock",
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (turn >= 0)
            ::flock(turn, LOCK_EX);
        std::ifstream now("/proc/sys/fs/lease-break-time");
        std::getline(now, old);
        // A value this short is one a test that ended early left: the default goes back.
        if (old == seconds)
            old = "45";
        std::ofstream setting("/proc/sys/fs/lease-break-time");
        setting << seconds << "\n";
        set = setting.flush().good();
    }
    ~LeaseBreakTime() {
        if (set)
            std::ofstream("/proc/sys/fs/lease-break-time") << old << "\n";
        if (turn >= 0)
            ::close(turn);
    }
};

// True once /proc/locks shows the write lease on the inode being broken.
bool lease_breaking(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string mark = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("LEASE  BREAKING") != std::string::npos &&
            line.find(mark) != std::string::npos)
            return true;
    return false;
}

// The run stopped half-way through a write (by the shim, right after its first write) while
// another process opens the file for writing: the lease makes that process wait, but only for the
// lease break time. Continued while the other process still waits, the run puts the file back at
// once; continued after the other process has written, it leaves that process's bytes alone and
// says that the file may be damaged.
TEST_F(RewriteFaults, ALeaseBrokenWhileTheRunIsStoppedLetsNoWriteOverTheOtherWriter) {
    LINUX_ONLY();
    if (::geteuid() != 0)
        GTEST_SKIP() << "the lease break time can be set by root only";
    const LeaseBreakTime short_break("2");
    if (!short_break.set)
        GTEST_SKIP() << "/proc/sys/fs/lease-break-time can't be set here";
    const std::string before = repeated("tok\n", 1 << 20); // rewritten in several writes
    const struct {
        const char* name;
        bool other_has_written; // the run goes on once the other process has written
        std::string line;
    } cases[] = {
        {"while the other waits", false, " Replacement failed, file left unchanged."},
        {"once the other has written", true, " Replacement failed, file may be damaged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("f.txt", before);
        std::filesystem::remove(at("out"));
        RunOptions stopping = with_fault_shim({"PELLOMARCH_FAULT_STOP=1"});
        stopping.stdout_file = at("out");
        const pid_t run_child = start({"f.txt", "tok", "tokk"}, stopping);
        int status = 0;
        ASSERT_EQ(::waitpid(run_child, &status, WUNTRACED), run_child);
        ASSERT_TRUE(WIFSTOPPED(status)) << status;
        const std::string path = at("f.txt");
        const pid_t other = ::fork();
        if (other == 0) {
            const int file = ::open(path.c_str(), O_WRONLY); // waits for the lease
            ::_exit(file >= 0 && ::pwrite(file, "OTHER", 5, 0) == 5 && ::close(file) == 0 ? 0 : 1);
        }
        if (c.other_has_written) {
            int other_status = 0;
            bool ended = false;
            for (int waited = 0; waited < 6000 && !ended; ++waited) {
                ended = ::waitpid(other, &other_status, WNOHANG) == other;
                ::usleep(10000);
            }
            ASSERT_TRUE(ended) << "the lease was not broken";
        } else {
            bool breaking = false;
            for (int waited = 0; waited < 1000 && !breaking; ++waited) {
                breaking = lease_breaking(inode_of_path(path));
                ::usleep(1000);
            }
            ASSERT_TRUE(breaking) << "the other process did not wait for the lease";
        }
        ::kill(run_child, SIGCONT);
        EXPECT_EQ(finish(run_child), 255); // the file was not rewritten
        if (!c.other_has_written) {
            EXPECT_EQ(finish(other), 0);
        }
        EXPECT_EQ(read("out"), "f.txt" + c.line + "\n 0 folder, 1 files, 0 replaced\n");
        const std::string after = read("f.txt");
        // The other process's bytes, over the old content or over what the run left.
        const bool kept =
            c.other_has_written ? after.starts_with("OTHER") : after == "OTHER" + before.substr(5);
        EXPECT_TRUE(kept) << after.substr(0, 16);
    }
}

// A file system that takes writes into its cache and fails them when it sends them on (a network
// file system whose server is gone; here FUSE with a write-back cache): the run flushes the file
// there before it is done, and a failure is a failed write, with the file put back.
TEST_F(RewriteFaults, AWriteThatFailsWhenItIsSentOnIsAFailedWrite) {
    LINUX_ONLY();
    const std::string file_system = PELLOMARCH_LATE_WRITE_FS;
    if (file_system.empty())
        GTEST_SKIP() << "libfuse3 was not found when the tests were built (tools/install-deps "
                        "--tests installs it)";
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    const std::string before = "old old old old";
    const struct {
        const char* name; // a name that begins with "lost" loses its writes
        const char* replacement;
        std::string line;
        std::string after;
    } cases[] = {
        {"lost_growing.txt", "a longer one", " Replacement failed, file left unchanged.", before},
        {"lost_shrinking.txt", "n", " Replacement failed, file left unchanged.", before},
        {"kept.txt", "a longer one", " ASCII replacement done.",
         "a longer one a longer one a longer one a longer one"},
    };
    for (const auto& c : cases)
        write(std::string("backing/") + c.name, before);
    folder("mounted");
    const std::string backing = at("backing");
    const std::string mounted = at("mounted");
    const pid_t server = start_child({}, [&] {
        ::execl(file_system.c_str(), file_system.c_str(), backing.c_str(), mounted.c_str(),
                nullptr);
    });
    struct Unmount {
        std::string point;
        pid_t server;
        ~Unmount() {
            ::umount2(point.c_str(), MNT_DETACH);
            int status = 0;
            if (!ended_in_time(server, status))
                ADD_FAILURE() << "the FUSE server did not end";
        }
    } unmount{mounted, server};
    struct stat top {};
    struct stat inner {};
    ASSERT_EQ(::stat(root.c_str(), &top), 0);
    for (int waited = 0;
         waited < 500 && (::stat(mounted.c_str(), &inner) != 0 || inner.st_dev == top.st_dev);
         ++waited)
        ::usleep(10000);
    ASSERT_NE(inner.st_dev, top.st_dev) << "the FUSE file system was not mounted";
    for (const auto& c : cases) {
        const RunResult r = run({std::string("mounted/") + c.name, "old", c.replacement});
        const bool done = c.line.ends_with("done.");
        EXPECT_EQ(r.out, std::string("mounted/") + c.name + c.line + "\n 0 folder, 1 files, " +
                             (done ? "1" : "0") + " replaced\n");
        EXPECT_EQ(r.err, done ? "" : "pellomarch: 1 file could not be rewritten\n") << c.name;
        EXPECT_EQ(read(std::string("backing/") + c.name), c.after) << c.name;
    }
}

// Files that can't be opened for lack of descriptors are failures of the run: each gets its line,
// the run goes on, and standard error names the first of them and their count. Here a chain of
// folders, each with one file, is deeper than the limit of open files lets the walk hold.
TEST_F(RewriteFaults, FilesThatCannotBeOpenedForLackOfDescriptorsAreFailures) {
    LINUX_ONLY();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own to check memory";
#endif
    std::string chain = "d";
    std::vector<std::string> files;
    for (int level = 0; level < 8; ++level, chain += "/d") {
        files.push_back(chain + "/f.txt");
        write(files.back(), "old");
    }
    RunOptions few;
    few.open_files_soft = 8;
    few.open_files_hard = 8;
    const RunResult r = run({"d", "old", "new", "/s"}, few);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty()) << r.err;
    lines.pop_back();
    // Depth first: the files the walk could open, then those it could not.
    std::size_t opened = 0;
    while (opened < lines.size() && lines[opened] == files[opened] + " ASCII replacement done.")
        ++opened;
    ASSERT_GT(opened, 0u) << r.out;
    ASSERT_LT(opened, lines.size()) << r.out;
    for (std::size_t i = opened; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], files[i] + unchanged);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(read(files[i]), i < opened ? "new" : "old") << files[i];
    const std::size_t failed = lines.size() - opened;
    const std::string count =
        std::to_string(failed) + (failed == 1 ? " file was" : " files were") + " passed over";
    const std::string file_lines = "pellomarch: the system lets this process open no more files; " +
                                   count + ", the first " + files[opened] +
                                   "\npellomarch: " + std::to_string(failed) +
                                   (failed == 1 ? " file" : " files") + " could not be rewritten\n";
    EXPECT_TRUE(r.err.ends_with(file_lines)) << r.err;
    EXPECT_TRUE(
        r.err.starts_with("pellomarch: the system lets this process open no more folders; "))
        << r.err;
    EXPECT_EQ(r.status, 255);
}

// Room for one open file at a time, and diffs longer than a thread holds ahead of its turn: a file
// that finds no descriptor while later files wait for it to write their diffs is tried again once
// theirs are closed, and the run ends with every file rewritten.
TEST_F(RewriteFaults, AFileOutOfDescriptorsWhileLaterFilesWaitForItIsTriedAgain) {
    LINUX_ONLY();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own to check memory";
#endif
    const std::string old_text = repeated("old line\n", 70000); // a diff of over 1 MiB
    RunOptions few;
    few.open_files_soft = few.open_files_hard = limit_leaving(2); // the folder and one file
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 16; ++i)
            write("d/f" + std::to_string(i) + ".txt", old_text);
        const RunResult r = run({"d", "old", "new", "-d", "-j16"}, few);
        EXPECT_EQ(r.status, 16);
        EXPECT_EQ(r.err, "");
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(lines_of(r.out).back(), " 2 folders, 16 files, 16 replaced");
    }
}

// Few descriptors, and many folders of a few files: files handed on to the threads hold their
// folders open, but the walk holds no more folders than on one thread once it runs short, so that
// every folder is walked and every file rewritten, as on one thread.
TEST_F(RewriteFaults, FilesHandedOnLeaveTheWalkItsDescriptors) {
    LINUX_ONLY();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own to check memory";
#endif
    for (int folder = 0; folder < 100; ++folder)
        for (const char* name : {"/a.txt", "/b.txt"})
            write("d/s" + std::to_string(folder) + name, "old");
    for (const int free : {3, 5, 13}) {
        std::filesystem::remove_all(at("w"));
        std::filesystem::copy(at("d"), at("w"), std::filesystem::copy_options::recursive);
        RunOptions few;
        few.open_files_soft = few.open_files_hard = limit_leaving(free);
        const RunResult one = run({"w", "old", "new", "/s", "-j1"}, few);
        EXPECT_EQ(lines_of(one.out).back(), " 302 folders, 200 files, 200 replaced") << free;
        std::filesystem::remove_all(at("w"));
        std::filesystem::copy(at("d"), at("w"), std::filesystem::copy_options::recursive);
        const RunResult many = run({"w", "old", "new", "/s", "-j16"}, few);
        EXPECT_EQ(many.out, one.out) << free;
        EXPECT_EQ(many.err, one.err) << free;
        EXPECT_EQ(many.status, one.status) << free;
    }
}

// A file that can't be opened for writing for lack of descriptors (another thread may have taken
// the one its reading let go) is a failure of the run, as one that can't be opened at all, and
// never a file skipped.
TEST_F(RewriteFaults, NoDescriptorToWriteAFileIsAFailureOfTheRun) {
    LINUX_ONLY();
    write("a.txt", "old");
    const RunResult r =
        run({"a.txt", "old", "new"}, with_fault_shim({"PELLOMARCH_FAULT_OPEN_WRITE=m"}));
    EXPECT_EQ(r.out, std::string("a.txt") + unchanged + "\n 0 folder, 1 files, 0 replaced\n");
    EXPECT_EQ(r.err, "pellomarch: the system lets this process open no more files; 1 file was "
                     "passed over, the first a.txt\npellomarch: 1 file could not be rewritten\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read("a.txt"), "old");
}

// No descriptor for the folder itself (the first three are the standard ones): the run can't look
// at all, and says so, where it would report an empty run.
TEST_F(RewriteFaults, NoDescriptorForTheFolderIsNoEmptyRun) {
    LINUX_ONLY();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's runtime does not start with three descriptors";
#endif
    write("d/f.txt", "old");
    RunOptions none;
    none.closed_input_output = true; // room for the loader, which needs a descriptor too
    none.open_files_soft = 3;
    none.open_files_hard = 3;
    const RunResult nothing = run({"d", "old", "new", "/s"}, none);
    EXPECT_EQ(nothing.status, 255);
    EXPECT_TRUE(nothing.err.starts_with("pellomarch: ")) << nothing.err;
}

// Closed standard handles, a non-blocking standard output and few descriptors.
TEST_F(RewriteFaults, OddStandardDescriptorsLoseNothing) {
    LINUX_ONLY();
    write("a.txt", "old");
    // A standard output closed at start loses every line, as one that fails: /dev/null stands in
    // for it, so that no file opened takes its place, and the run is no success.
    RunOptions closed;
    closed.closed_input_output = true;
    const RunResult r = run({"a.txt", "old", "new"}, closed);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "pellomarch: the result lines of 1 file were lost (standard output: it was "
                     "closed at start): 'a.txt'\n");
    EXPECT_EQ(read("a.txt"), "new");
    // In a JSON record a file's object is its line: lost, it is named alike.
    write("a.txt", "old");
    const RunResult json = run({"a.txt", "old", "new", "--json"}, closed);
    EXPECT_EQ(json.status, 255);
    EXPECT_EQ(json.err, r.err);
    const RunResult nothing = run({"a.txt", "zzz", "new"}, closed);
    EXPECT_EQ(nothing.status, 255);
    EXPECT_EQ(nothing.err, "pellomarch: standard output could not be written (it was closed at "
                           "start); the lines from there on were lost\n");

    for (int i = 0; i < 3000; ++i)
        write("many/" + repeated("n", 150) + std::to_string(i) + ".txt", "old");
    RunOptions nonblocking;
    nonblocking.nonblocking_output = true;
    const RunResult lines = run({"many", "old", "new"}, nonblocking);
    EXPECT_EQ(lines_of(lines.out).size(), 3001u);
    EXPECT_EQ(lines_of(lines.out).back(), " 2 folders, 3000 files, 3000 replaced");
}

// Folders deeper than the usual limit of open files are walked; where the hard limit is lower,
// the walk says once where it stops and goes on.
TEST_F(RewriteFaults, DeepFoldersAreWalkedOrThePassingOverIsSaid) {
    LINUX_ONLY();
    std::string deep = "d";
    ASSERT_EQ(::mkdir(at(deep).c_str(), 0755), 0);
    int parent = ::open(at(deep).c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 1; level < 1100; ++level, deep += "/d") {
        ASSERT_EQ(::mkdirat(parent, "d", 0755), 0);
        const int child = ::openat(parent, "d", O_RDONLY | O_DIRECTORY);
        ::close(parent);
        parent = child;
    }
    ::close(parent);
    write("d/top.txt", "old");
    write(deep + "/bottom.txt", "old");
    RunOptions usual;
    usual.open_files_soft = 1024;
    const RunResult r = run({"d", "old", "new", "/s"}, usual);
    EXPECT_EQ(lines_of(r.out).back(), " 3299 folders, 2 files, 2 replaced");
    EXPECT_EQ(read(deep + "/bottom.txt"), "new");
    EXPECT_EQ(r.err, "");
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own to check memory";
#endif

    // Reading ahead, as for files that come from the disk, takes no descriptor of the walk's:
    // the walk stops at the same folder. The second file at the top starts the asking ahead. One
    // thread, as files being rewritten elsewhere would hold descriptors for a while of their own.
    std::vector<RunResult> cuts;
    for (const RunOptions& mode :
         {RunOptions{}, with_fault_shim({"PELLOMARCH_FAULT_UNCACHED=1"})}) {
        write("d/top.txt", "old");
        write("d/top2.txt", "old");
        write(deep + "/bottom.txt", "old");
        RunOptions low = mode;
        low.open_files_soft = 140;
        low.open_files_hard = 140;
        const RunResult cut = run({"d", "old", "new", "/s", "-j1"}, low);
        EXPECT_EQ(read("d/top.txt"), "new");
        EXPECT_EQ(read(deep + "/bottom.txt"), "old");
        EXPECT_EQ(cut.status, 255); // the folders passed over fail the run
        ASSERT_TRUE(cut.err.starts_with("pellomarch: ")) << cut.err;
        EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;
        EXPECT_NE(cut.err.find("d/d/d/"), std::string::npos) << cut.err;
        cuts.push_back(cut);
    }
    EXPECT_EQ(cuts[1].out, cuts[0].out);
    EXPECT_EQ(cuts[1].err, cuts[0].err);
}

// Memory that runs out while a file is processed: that file's line says so, the run goes on.
TEST_F(RewriteFaults, MemoryThatRunsOutFailsOneFileNotTheRun) {
    LINUX_ONLY();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime owns the allocator";
#endif
    const std::string skipped = " File skipped, may not be a text file.";
    const struct {
        const char* limit; // allocations of this many bytes or more fail
        std::vector<std::string> lines;
        std::string err; // the file not read fails the run
    } cases[] = {
        // The content of b.txt can't be had.
        {"3145728",
         {"a.txt ASCII replacement done.", "b.txt" + skipped, "c.txt Nothing to do.",
          " 0 folder, 3 files, 1 replaced"},
         "pellomarch: 1 file skipped: 1 could not be read; -v names each\n"},
        // Not even the buffers that files are searched through: no file can be read.
        {"1048576",
         {"a.txt" + skipped, "b.txt" + skipped, "c.txt" + skipped,
          " 0 folder, 3 files, 0 replaced"},
         "pellomarch: 3 files skipped: 3 could not be read; -v names each\n"},
    };
    for (const auto& c : cases) {
        write("a.txt", "old");
        write("b.txt", repeated("old ", 1 << 20)); // 4 MiB
        write("c.txt", "nothing");
        const RunResult r = run({"*.txt", "old", "new"},
                                with_fault_shim({std::string("PELLOMARCH_FAULT_NEW=") + c.limit}));
        std::vector<std::string> lines = lines_of(r.out);
        std::sort(lines.begin(), lines.end() - 1);
        EXPECT_EQ(lines, c.lines) << c.limit;
        EXPECT_EQ(r.err, c.err) << c.limit;
        EXPECT_EQ(r.status, 255) << c.limit;
        EXPECT_EQ(read("b.txt").substr(0, 4), "old ") << c.limit;
    }
    // Verbose, the file says why.
    const RunResult r =
        run({"b.txt", "old", "new", "-v"}, with_fault_shim({"PELLOMARCH_FAULT_NEW=3145728"}));
    EXPECT_EQ(r.err, "pellomarch: skipped 'b.txt': could not be read: not enough memory\n"
                     "pellomarch: 1 file skipped: 1 could not be read\n"
                     "pellomarch: 0 occurrences replaced; 524288 bytes read, 0 bytes written\n");
}

// Memory that runs out in the threads that rewrite files, for their own buffers and whatever they
// hold: the run stops and says so, and no thread ends the process in the middle of a file. Also
// where it runs out only for small allocations, once a thread has done files of a later chunk
// that it has not told the others of yet: it can't ever tell them, and the run still stops so.
TEST_F(RewriteFaults, MemoryThatRunsOutInTheThreadsStopsTheRunAndSaysSo) {
    LINUX_ONLY();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime owns the allocator";
#endif
    const struct {
        int files;
        const char* threads;
        const char* fails_from; // bytes
        int runs;               // the second fails at random moments: several runs
    } cases[] = {{4, "-j4", "1", 1}, {200, "-j16", "24", 5}};
    const char* threads = std::getenv("PELLOMARCH_TEST_THREADS");
    const bool one_thread = threads != nullptr && std::string(threads) == "1";
    for (const auto& c : cases) {
        for (int run_index = 0; run_index < c.runs; ++run_index) {
            for (int i = 0; i < c.files; ++i)
                write("d/f" + std::to_string(i) + ".txt", "old");
            const RunResult r =
                run({"d", "old", "new", c.threads},
                    with_fault_shim({"PELLOMARCH_FAULT_NEW=" + std::string(c.fails_from),
                                     "PELLOMARCH_FAULT_NEW_IN_THREADS=1"}));
            if (one_thread) {
                EXPECT_EQ(r.status, c.files); // no thread but the process's first
                continue;
            }
            EXPECT_EQ(r.status, 255) << c.fails_from;
            EXPECT_EQ(r.err, "pellomarch: out of memory; the run stopped before its end\n")
                << c.fails_from;
            for (int i = 0; i < c.files; ++i)
                EXPECT_EQ(read("d/f" + std::to_string(i) + ".txt"), "old") << c.fails_from;
        }
    }
}

// Memory that runs out once a growing file has been changed: the rewrite needs none by then, and
// neither does putting the file back.
TEST_F(RewriteFaults, MemoryThatRunsOutWhileAFileChangesLosesNothing) {
    LINUX_ONLY();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime owns the allocator";
#endif
    const std::string before = repeated("old line\n", 1000);
    const std::string after = repeated("a much longer line line\n", 1000);
    const struct {
        std::vector<std::string> more; // further settings of the shim
        std::string line;
        std::string content;
    } cases[] = {
        {{}, "g.txt ASCII replacement done.", after},
        // Another writer appends during the write: the file goes back, with what it appended.
        {{"PELLOMARCH_FAULT_APPEND=g.txt|late\n"},
         "g.txt" + std::string(unchanged),
         before + "late\n"},
    };
    for (const auto& c : cases) {
        write("g.txt", before);
        std::vector<std::string> settings = {"PELLOMARCH_FAULT_NEW=1",
                                             "PELLOMARCH_FAULT_NEW_WHILE_CHANGING=1"};
        settings.insert(settings.end(), c.more.begin(), c.more.end());
        const RunResult r = run({"g.txt", "old", "a much longer line"}, with_fault_shim(settings));
        EXPECT_EQ(lines_of(r.out),
                  (std::vector<std::string>{
                      c.line, " 0 folder, 1 files, " + std::string(c.content == after ? "1" : "0") +
                                  " replaced"}))
            << c.line;
        EXPECT_EQ(read("g.txt"), c.content) << c.line;
    }
}

// The new content of a wide rewrite is limited in bytes, as every content is.
TEST_F(RewriteFaults, AWideRewritePastTheByteLimitIsRefused) {
    LINUX_ONLY();
    // 2^31 bytes of new content, from a change that itself fits.
    write("wide.txt", repeated(std::string("a\0", 2), 8 << 20));
    const RunResult r = run({"wide.txt", "a", repeated("b", 128), "/u"});
    EXPECT_EQ(r.out, std::string("wide.txt") + unchanged + "\n 0 folder, 1 files, 0 replaced\n");
    EXPECT_EQ(std::filesystem::file_size(at("wide.txt")), 16u << 20);
}

} // namespace

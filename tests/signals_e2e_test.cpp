// Signals from outside during a run, end to end: a fault signal sent by hand is a request to end
// like SIGTERM, a signal ignored at the start stays ignored, a stop during a walk's listing leaves
// each file whole with its line or untouched, and a run killed outright has a line for every file
// it changed.
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class Signals : public TreeTest {
  protected:
    // A background job of a shell without job control starts with SIGINT ignored, which the
    // program would keep: its runs here start with SIGINT at its default, as from a terminal.
    void SetUp() override {
        TreeTest::SetUp();
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        ::sigaction(SIGINT, &by_default, &interrupt_before);
    }
    void TearDown() override {
        ::sigaction(SIGINT, &interrupt_before, nullptr);
        TreeTest::TearDown();
    }
    struct sigaction interrupt_before {};

    // Starts a run over `files` that the fault shim holds at its first write, until `go()`.
    pid_t start_held(const std::vector<std::string>& arguments, RunOptions options) {
        folder("hold");
        std::filesystem::remove(at("hold/go"));
        std::filesystem::remove(at("hold/paused"));
        std::filesystem::remove(at("out"));
        std::filesystem::remove(at("err"));
        options.environment.push_back("PELLOMARCH_FAULT_PAUSE=" + at("hold"));
        options.environment.push_back("PELLOMARCH_FAULT_PAUSE_AT=pwrite");
        options.stdout_file = at("out");
        options.stderr_file = at("err");
        const pid_t child = start(arguments, options);
        for (int waited = 0; waited < 3000 && !std::filesystem::exists(at("hold/paused")); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(std::filesystem::exists(at("hold/paused"))) << "the run was never held";
        return child;
    }
    void go() { write("hold/go", ""); }

    // After a stop: each file is wholly new and has its line, or is wholly old and has none; at
    // least the file held at its write is done, and the stop line counts the files done.
    void expect_stopped_whole(const std::string& signal, const std::vector<std::string>& files,
                              const std::string& old_text, const std::string& new_text) {
        int done = 0;
        const std::string out = read("out");
        for (const std::string& file : files) {
            const bool has_line =
                out.find(file + " ASCII replacement done.\n") != std::string::npos;
            EXPECT_TRUE(read(file) == (has_line ? new_text : old_text)) << signal << " " << file;
            done += has_line ? 1 : 0;
        }
        EXPECT_GE(done, 1) << signal;
        EXPECT_EQ(lines_of(out).size(), static_cast<std::size_t>(done)) << signal << out;
        EXPECT_EQ(read("err"), "pellomarch: stopped by " + signal + "; " + std::to_string(done) +
                                   (done == 1 ? " file" : " files") +
                                   " rewritten; files without a result line were not changed\n");
    }
};

// The threads the runs of this pass use: one, or as many as the program takes by default.
int threads() {
    const char* count = std::getenv("PELLOMARCH_TEST_THREADS");
    if (count != nullptr)
        return std::atoi(count);
    return static_cast<int>(std::min(16u, std::max(1u, std::thread::hardware_concurrency())));
}

std::string big_text(const std::string& word) {
    std::string text;
    for (int i = 0; i < (1 << 20); ++i)
        text += word + " ";
    return text;
}

// SIGABRT from a watchdog, any fault signal, or SIGPIPE, from `kill`, while a file is written: the
// file is finished, its line and the stop line written, and the process ends by that signal.
TEST_F(Signals, AFaultSignalSentByHandEndsTheRunAfterTheFile) {
    LINUX_ONLY();
    const std::string old_text = big_text("old");
    const std::string new_text = big_text("new");
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGABRT, "SIGABRT"},
                 {SIGBUS, "SIGBUS"},
                 {SIGSEGV, "SIGSEGV"},
                 {SIGTRAP, "SIGTRAP"},
                 {SIGFPE, "SIGFPE"},
                 {SIGILL, "SIGILL"},
                 // and those that the program's own calls cause, and take as their failure
                 {SIGPIPE, "SIGPIPE"},
                 {SIGXFSZ, "SIGXFSZ"},
                 {SIGIO, "SIGIO"}};
    for (const auto& c : cases) {
        write("t/a.txt", old_text);
        write("t/b.txt", old_text);
        const pid_t child = start_held({"t", "old", "new"}, with_fault_shim({}));
        ::kill(child, c.signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        go();
        EXPECT_EQ(finish(child), 128 + c.signal) << c.name;
        expect_stopped_whole(c.name, {"t/a.txt", "t/b.txt"}, old_text, new_text);
    }
}

// Reads the pipe until its writer has gone.
std::string drain(int pipe) {
    std::string bytes;
    char chunk[65536];
    for (ssize_t got; (got = ::read(pipe, chunk, sizeof chunk)) != 0;)
        if (got > 0)
            bytes.append(chunk, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    return bytes;
}

// Ctrl+C while standard output is a pager that is not reading (a full pipe): the run waits for
// its reader, and a reader that drains after the signal gets the line of every file rewritten. A
// second signal before it drains ends the wait: the files whose lines were lost are counted and
// the first 20 named, last on standard error, and the stop line claims nothing for them.
TEST_F(Signals, AStopWaitsForASlowReaderAndNamesTheLinesItLost) {
    LINUX_ONLY();
    // Lines of some 130 bytes: twice what the pipe holds.
    constexpr int files = 1000;
    const std::string stem(120, 'n');
    const auto name = [&](int i) { return "t/" + stem + std::to_string(i) + ".txt"; };
    // A JSON record's objects are its lines.
    for (const std::string mode : {"", "-d", "--json"}) {
        const bool json = mode == "--json";
        for (const bool second : {false, true}) {
            const std::string what = mode + (second ? " twice" : "");
            for (int i = 0; i < files; ++i)
                write(name(i), "x FOO y\n");
            std::filesystem::remove(at("err"));
            RunOptions pager;
            pager.output_unread = true;
            pager.stderr_file = at("err");
            std::vector<std::string> arguments{"t", "FOO", "FOOFOO"};
            if (!mode.empty())
                arguments.push_back(mode);
            const pid_t child = start(arguments, pager);
            const int pipe = unread_pipes.back();
            // The pipe is full, and the run waits on it: what it holds stays the same a while.
            const int room = ::fcntl(pipe, F_GETPIPE_SZ);
            for (int waited = 0, held = 0, before = -1, same = 0; waited < 500 && same < 5;
                 ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ::ioctl(pipe, FIONREAD, &held);
                same = held > room / 2 && held == before ? same + 1 : 0;
                before = held;
            }
            ::kill(child, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (second) {
                ::kill(child, SIGINT);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            const std::string out = drain(pipe);
            EXPECT_EQ(finish(child), 128 + SIGINT) << what;
            // A diff may end where the wait ended, within a line.
            std::set<std::string> said;
            std::istringstream lines_out(out);
            const std::string object_head = "{\"type\":\"file\",\"path\":\"";
            for (std::string line; std::getline(lines_out, line);) {
                if (!json && line.ends_with(" ASCII replacement done."))
                    said.insert(line.substr(0, line.find(' ')));
                if (json && line.starts_with(object_head) && line.ends_with("}") &&
                    line.find("\"outcome\":\"replaced\"") != std::string::npos)
                    said.insert(line.substr(object_head.size(), line.find('"', object_head.size()) -
                                                                    object_head.size()));
            }
            std::vector<std::string> unsaid; // changed, without a line
            int changed = 0;
            for (int i = 0; i < files; ++i) {
                const bool rewritten = read(name(i)) == "x FOOFOO y\n";
                changed += rewritten ? 1 : 0;
                if (rewritten && !said.contains(name(i)))
                    unsaid.push_back(name(i));
                EXPECT_TRUE(rewritten || !said.contains(name(i))) << what << " " << name(i);
            }
            const std::string err = read("err");
            const std::string stopped = "pellomarch: stopped by SIGINT; " +
                                        std::to_string(changed) +
                                        " files rewritten; files without a result line were not "
                                        "changed";
            if (!second) {
                EXPECT_TRUE(unsaid.empty()) << what << ": " << unsaid.size() << " without a line";
                EXPECT_EQ(err, stopped + "\n") << what;
                continue;
            }
            // The write under way when the wait ended is lost at least.
            ASSERT_FALSE(unsaid.empty()) << what;
            const std::size_t lost = unsaid.size();
            const std::vector<std::string> lines = lines_of(err);
            ASSERT_EQ(lines.size(), 2u) << what << err;
            EXPECT_EQ(lines[0], stopped + ", but for the " +
                                    (lost == 1 ? "one" : std::to_string(lost)) + " named below")
                << what;
            const std::string named = "pellomarch: the result lines of " + std::to_string(lost) +
                                      (lost == 1 ? " file were" : " files were") +
                                      " lost (standard output: a second signal ended the wait "
                                      "for its reader): ";
            EXPECT_TRUE(lines[1].starts_with(named)) << what << lines[1];
            // The first 20 of them in walk order, which is the listing's.
            std::size_t named_files = 0;
            for (const std::string& path : unsaid)
                named_files += lines[1].find("'" + path + "'") != std::string::npos ? 1u : 0u;
            EXPECT_EQ(named_files, std::min<std::size_t>(lost, 20)) << what << lines[1];
            if (lost > 20) {
                EXPECT_TRUE(lines[1].ends_with(" and " + std::to_string(lost - 20) + " more"))
                    << what << lines[1];
            }
        }
    }
}

// Under nohup, or as a background job, a signal ignored at the start stays ignored.
TEST_F(Signals, AnInterruptIgnoredAtTheStartStaysIgnored) {
    LINUX_ONLY();
    write("t/a.txt", "old");
    write("t/b.txt", "old");
    RunOptions ignored = with_fault_shim({});
    ignored.interrupt_ignored = true;
    const pid_t child = start_held({"t", "old", "new"}, ignored);
    ::kill(child, SIGINT);
    go();
    EXPECT_EQ(finish(child), 2);
    EXPECT_EQ(lines_of(read("out")).back(), " 2 folders, 2 files, 2 replaced");
    EXPECT_EQ(read("err"), "");
}

// A run killed outright: the line of every file it changed is out, but for the one whose last
// write it had just made.
TEST_F(Signals, AKilledRunHasTheLineOfEveryFileItChanged) {
    LINUX_ONLY();
    for (int delay_ms : {10, 30, 60}) {
        std::filesystem::remove_all(at("many"));
        for (int i = 0; i < 10000; ++i)
            write("many/" + std::to_string(i) + ".txt", "old");
        std::filesystem::remove(at("out"));
        RunOptions into_file;
        into_file.stdout_file = at("out");
        const pid_t child = start({"many", "old", "new"}, into_file);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGKILL);
        finish(child);
        int changed = 0;
        for (int i = 0; i < 10000; ++i)
            changed += read("many/" + std::to_string(i) + ".txt") == "new";
        int said = 0;
        for (const std::string& line : lines_of(read("out"))) {
            if (!line.ends_with(" ASCII replacement done."))
                continue;
            ++said;
            EXPECT_EQ(read(line.substr(0, line.find(' '))), "new") << line;
        }
        // The file done at the moment of the kill may lack its line; with several threads each
        // may be rewriting one, and up to 8 per thread may be done ahead of an earlier file.
        const int threads_now = threads();
        EXPECT_LE(changed - said, threads_now == 1 ? 1 : 9 * threads_now)
            << "after " << delay_ms << " ms: " << changed << " changed, " << said << " lines";
    }
}

// True once the process holds a descriptor of the folder or of something in it.
bool has_open_under(pid_t process, const std::string& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(process) + "/fd", error),
         end;
         it != end; it.increment(error)) {
        const std::string target = std::filesystem::read_symlink(it->path(), error).string();
        if (target == folder || target.starts_with(folder + "/"))
            return true;
    }
    return false;
}

// SIGINT or SIGTERM while a walk of 16 threads lists a wide and deep tree of many folders and few
// files, a few ms after it started or at a random point: the run ends by the signal with the stop
// line and no summary, and each file is rewritten with its result line or untouched without one.
TEST_F(Signals, AStopWhileTheWalkListsLeavesEachFileWholeWithItsLine) {
    LINUX_ONLY();
    // 16,000 folders 3 deep and a chain 30 deep below some of them, with a file in one of 20.
    std::vector<std::string> files;
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 20; ++b)
            for (int c = 0; c < 40; ++c) {
                std::string path =
                    "t/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c);
                if (c == 0 && b % 5 == 0)
                    for (int depth = 0; depth < 30; ++depth)
                        path += "/d" + std::to_string(depth);
                folder(path);
                if ((a * 800 + b * 40 + c) % 20 == 7) {
                    files.push_back(path + "/f.txt");
                    write(files.back(), "old\n");
                }
            }
    const auto reset = [&] {
        for (const std::string& file : files)
            if (read(file) != "old\n")
                write(file, "old\n");
    };
    const std::vector<std::string> arguments{"t", "old", "new", "-s", "-j16"};
    RunOptions into_files;
    into_files.stdout_file = at("out");
    into_files.stderr_file = at("err");
    // The whole run, unstopped: what it writes.
    const RunResult whole = run(arguments);
    ASSERT_EQ(whole.status, 254);
    ASSERT_EQ(lines_of(whole.out).size(), files.size() + 1);
    reset();
    std::mt19937 random(std::random_device{}());
    for (const auto& [signal, name] :
         {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
        for (int i = 0; i < 6; ++i) {
            // 1 and 3 ms after the walk starts; then once the output has come to a point of its
            // first 70%, at whatever speed the walk goes.
            const int delay_ms = i < 2 ? 1 + 2 * i : 0;
            const std::size_t point = i < 2 ? 0 : random() % (whole.out.size() * 7 / 10);
            const std::string what =
                std::string(name) + (i < 2 ? " " + std::to_string(delay_ms) + " ms after the start"
                                           : " at byte " + std::to_string(point) + " of " +
                                                 std::to_string(whole.out.size()) + " out");
            std::filesystem::remove(at("out"));
            std::filesystem::remove(at("err"));
            write("out", "");
            const pid_t child = start(arguments, into_files);
            // Counted from the walk's start, once the signals are the run's to take.
            for (int waited = 0; waited < 20000 && !has_open_under(child, at("t")); ++waited)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            while (std::filesystem::file_size(at("out")) < point && has_open_under(child, at("t")))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ::kill(child, signal);
            const int status = finish(child);
            const std::string out = read("out");
            const std::vector<std::string> lines = lines_of(out);
            std::set<std::string> said;
            for (const std::string& line : lines)
                if (line.ends_with(" ASCII replacement done."))
                    said.insert(line.substr(0, line.find(' ')));
            int done = 0;
            for (const std::string& file : files) {
                const std::string now = read(file);
                EXPECT_TRUE(now == (said.contains(file) ? "new\n" : "old\n"))
                    << what << ": " << file << " holds " << now;
                done += now == "new\n" ? 1 : 0;
            }
            // The stop came while the walk went on, and soon.
            EXPECT_EQ(status, 128 + signal) << what;
            EXPECT_LT(done, static_cast<int>(files.size()) / (i < 2 ? 2 : 1)) << what;
            EXPECT_EQ(lines.size(), said.size()) << what << ": no summary, nor other lines";
            EXPECT_EQ(read("err"), "pellomarch: stopped by " + std::string(name) + "; " +
                                       std::to_string(done) + (done == 1 ? " file" : " files") +
                                       " rewritten; files without a result line were not "
                                       "changed\n")
                << what;
            reset();
        }
    }
}

} // namespace

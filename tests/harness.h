#pragma once
// Runs the built program in a temporary folder of its own and captures its exact output.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/types.h>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;   // exit status, or 128 + signal
    long peak_kib = 0; // the program's peak resident memory
};

struct RunOptions {
    std::string stdout_file;              // redirect standard output into this file (appending)
    long file_size_limit = -1;            // RLIMIT_FSIZE for the program, in bytes
    std::vector<std::string> environment; // NAME=value settings added for the program
    bool as_nobody = false;               // run as the user nobody (uid and gid 65534)
    bool closed_input_output = false;     // standard input and output closed (">&- <&-")
    bool nonblocking_output = false;      // standard output a non-blocking pipe, read slowly
    bool output_unread = false;           // with start(): standard output a pipe nobody reads
    long open_files_soft = -1;            // RLIMIT_NOFILE for the program: soft and hard limit
    long open_files_hard = -1;
    std::string stderr_file;        // with start(): standard error into this file
    bool interrupt_ignored = false; // SIGINT ignored when the program starts (nohup's way)
    bool error_with_output = false; // standard error goes where standard output goes, into `out`
};

// The standard handles of a child process: each a descriptor of the parent's, or -1 for
// /dev/null. `closed` are closed in the child once its handles are set.
struct ChildHandles {
    int input = -1;
    int output = -1;
    int error = -1;
    std::vector<int> closed;
};

// Forks a child with these standard handles, which runs `body`: it ends with an exec or _exit
// (exit status 127 if it returns).
pid_t start_child(const ChildHandles& handles, const std::function<void()>& body);

// Options that preload the fault shim (tests/fault_shim.cpp) into the program, with its settings
// (NAME=value).
RunOptions with_fault_shim(const std::vector<std::string>& settings);

// True when the tests drive the Windows program (through Wine): PELLOMARCH_TARGET=windows.
bool windows_target();

// A relative path with "/" written in the target's own form ("\\" for Windows).
std::string native(std::string path);

// Skips the current test on the other target.
#define LINUX_ONLY()                                                                               \
    if (windows_target())                                                                          \
    GTEST_SKIP() << "Linux only"
#define WINDOWS_ONLY()                                                                             \
    if (!windows_target())                                                                         \
    GTEST_SKIP() << "Windows only"

// One entry of a generated tree, made in the order of its list.
struct TreeEntry {
    enum Kind { folder, file, hard_link, symbolic_link, fifo } kind;
    std::string path;  // relative to the test's folder
    std::string bytes; // a file's content; a link's target; a hard link's earlier name
    unsigned mode = 0644;
};

// Seeded choices, for the tests that generate trees.
struct Dice {
    std::mt19937_64 random;
    std::size_t below(std::size_t n) { return random() % n; }
    bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
    const std::string& any(const std::vector<std::string>& from) {
        return from[below(from.size())];
    }
};

// The limit of open files that leaves the program `free` descriptors besides those it starts with:
// the standard ones and those it inherits from this process.
long limit_leaving(int free);

// A fresh temporary folder per test, removed afterwards whatever the outcome.
class TreeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the program with `arguments` (argv[1..]) in the test's folder.
    RunResult run(const std::vector<std::string>& arguments, const RunOptions& options = {});
    // Starts the program without waiting, its output discarded unless the options name files for
    // it; the caller waits with finish().
    pid_t start(const std::vector<std::string>& arguments, const RunOptions& options = {});
    int finish(pid_t child);
    // The program to start with these options: for a run as nobody, a copy that nobody may read.
    std::string executable(const RunOptions& options);

    std::string at(const std::string& relative) const { return root + "/" + relative; }
    // The absolute path as the program under test names it (Wine's Z: drive is "/").
    std::string native_at(const std::string& relative) const;
    void write(const std::string& relative, const std::string& bytes);
    // Makes the entries in the test's folder in their order, then gives the folders their modes
    // once their entries are made; `for_nobody`: every entry belongs to the user nobody.
    void make_entries(const std::vector<TreeEntry>& entries, bool for_nobody = false);
    // Every entry of the test's folder with its type and mode, its bytes or its target; for a file
    // also how many names it has, the first of them in sorted order, and whether it is still the
    // file it was before the run (its inode in `before`: rewritten in place).
    std::string describe_tree(const std::map<std::string, ino_t>& before) const;
    std::string read(const std::string& relative) const;
    void folder(const std::string& relative);
    // Every file and link under the test's folder with its bytes (and modification time), to
    // tell that a run touched nothing.
    std::string tree_snapshot(bool with_times = true) const;
    // Mounts a tmpfs of `bytes` at the folder (made if missing); false where mounting is refused.
    // It is unmounted after the test.
    bool small_disk(const std::string& relative, long bytes);

    std::string root;
    std::vector<std::string> mounts;
    std::string program_copy; // the copy of the program that the runs as nobody start, once made
    std::vector<int> unread_pipes; // read ends that start() keeps open and nobody reads
};

// The banner and help lines of the target, as a help request writes them into a pipe (Linux) or
// as they stand on the console (Windows), each ending with LF.
std::string help_screen_text();

// What ends a line on standard output: LF for Linux, CR LF for Windows.
std::string line_end();

// Lines written with LF, given with the target's line end.
std::string target_lines(const std::string& text);

// Notes on standard error written with LF and the Linux switches -v and -u, given as the target
// writes them: its line end, and /v and /u on Windows.
std::string error_lines(const std::string& text);

// Runs a shell command in `folder`; its standard output, and in `status` its wait status.
std::string shell(const std::string& folder, const std::string& command, int* status = nullptr);

// The lines of a standard-output text split at the target's line end; fails the test on a CR or
// LF that is not part of one.
std::vector<std::string> lines_of(const std::string& out);

/*
 * Starts the program under test in a forked child with chosen standard handles, limits,
 * environment and user, and hands its output, exit status and peak memory back to the test. A run
 * picks the executable in the parent, then `start_child` forks, sets the handles and calls a body
 * that applies the options and ends in an exec. `run` drains both pipes before it waits, while
 * `start` returns at once and leaves the waiting to `finish`. The fixture's folder, mounts,
 * program copy and unread pipes last for one test and are released in `TearDown`. The remaining
 * helpers build trees, describe them as text for comparison, and translate expected output into
 * the target's form.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The environment variable wins over the path compiled in under the same name, so a built suite
// can drive another binary.
const char* program() {
    const char* chosen = std::getenv("PELLOMARCH_BINARY");
    return chosen != nullptr ? chosen : PELLOMARCH_BINARY;
}

// Runs only in a forked child, so each failure leaves by `_exit(127)` and no test code continues
// there twice. The folder is entered first, so a relative executable path would be looked up from
// it.
[[noreturn]] void exec_program(const std::string& folder, const std::string& executable,
                               const std::vector<std::string>& arguments) {
    if (::chdir(folder.c_str()) != 0)
        ::_exit(127);
    // The pointers refer to strings owned by the caller and by `threads`, which must all live
    // until the exec. Under Wine the program's path becomes Wine's first argument.
    std::vector<char*> argv;
    if (windows_target())
        argv.push_back(const_cast<char*>("/usr/bin/wine"));
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The suite runs once with the default threads and once with the one set here, behind the
    // other arguments: not after a "--", nor where it would be a switch's value.
    std::string threads;
    // With the variable at 4, the arguments {"a", "b"} gain "--threads=4", while {"a", "-j"} stay
    // as they are. `threads` is declared outside this block because argv keeps a pointer into it.
    if (const char* count = std::getenv("PELLOMARCH_TEST_THREADS");
        count != nullptr &&
        std::find(arguments.begin(), arguments.end(), "--") == arguments.end() &&
        (arguments.empty() || (arguments.back() != "--exclude" && arguments.back() != "-j" &&
                               arguments.back() != "--threads"))) {
        threads = std::string("--threads=") + count;
        argv.push_back(threads.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Exit status 3 stays 3, and a child killed by SIGKILL (9) gives 137. The waits here don't ask for
// stopped children, so one that has not exited was ended by a signal.
int decode_status(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    return 128 + WTERMSIG(raw);
}

} // namespace

// The parent returns here with the child's pid, or with -1 if the fork failed. Only the child goes
// past the first test.
pid_t start_child(const ChildHandles& handles, const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // Each handle is copied above the standard numbers first, so that one of them may be another
    // handle's source.
    const int sink = ::open("/dev/null", O_RDWR);
    // If output came from 2 and error from 1, setting 1 first would destroy the source for 2.
    // Copies numbered 10 or higher are out of reach of the three `dup2` calls.
    int sources[3] = {handles.input, handles.output, handles.error};
    for (int& source : sources)
        source = ::fcntl(source < 0 ? sink : source, F_DUPFD_CLOEXEC, 10);
    // `dup2` leaves the new descriptor without close-on-exec, so 0 to 2 survive the exec although
    // the copies carry the flag. A copy that failed is -1 and ends the child here.
    for (int number = 0; number < 3; ++number)
        if (sources[number] < 0 || ::dup2(sources[number], number) != number)
            ::_exit(127);
    for (const int copy : sources)
        ::close(copy);
    ::close(sink);
    // Plain pipe ends would otherwise pass through the exec. A read end held by the program itself
    // would keep its writes from failing after the parent has closed its own.
    for (const int descriptor : handles.closed)
        ::close(descriptor);
    body();
    ::_exit(127);
}

// Only the exact value "windows" selects Windows; an unset variable or another value means Linux.
bool windows_target() {
    const char* target = std::getenv("PELLOMARCH_TARGET");
    return target != nullptr && std::string(target) == "windows";
}

std::string native(std::string path) {
    if (windows_target())
        std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// With root "/tmp/t", "a/b" becomes "Z:\tmp\t\a\b" for Windows and "/tmp/t/a/b" for Linux.
std::string TreeTest::native_at(const std::string& relative) const {
    return windows_target() ? "Z:" + native(at(relative)) : at(relative);
}

void TreeTest::SetUp() {
    // No "-" before the random part: "-H" anywhere in a command line asks for the help screen.
    char pattern[] = "/tmp/pellomarch_test_XXXXXX";
    // `mkdtemp` writes the chosen name into `pattern`. On failure the assertion returns before
    // `root` is set, which `TearDown` recognises by its being empty.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
}

void TreeTest::TearDown() {
    // A program still writing into one of these pipes gets an error or SIGPIPE once the last read
    // end is gone.
    for (int pipe_end : unread_pipes)
        ::close(pipe_end);
    unread_pipes.clear();
    if (!program_copy.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(program_copy).parent_path(), ignored);
        program_copy.clear();
    }
    if (root.empty())
        return;
    // Unmounting comes before the removal, since a mount point can't be deleted. MNT_DETACH works
    // even while a process still has a file open there.
    for (const std::string& mounted : mounts)
        ::umount2(mounted.c_str(), MNT_DETACH);
    // Folders made unreadable or unwritable by a test would stop the removal.
    std::error_code ignored;
    // The iterator enters a folder only when it is incremented, so the rights added in the body
    // come in time for the descent. Symbolic links are skipped because changing their permissions
    // would reach the target, perhaps outside the tree.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
}

namespace {

// In the child, before the program starts: the limits, the environment and the user.
void prepare_child(const RunOptions& options) {
    // `putenv` keeps the pointer instead of copying, so the strings must live until the exec. The
    // parent's environment doesn't change, as this happens after the fork.
    for (const std::string& setting : options.environment)
        ::putenv(const_cast<char*>(setting.c_str()));
    // A negative value keeps the present limit: soft 64 with hard -1 lowers only the soft one. A
    // refused limit ends the child, so the program never runs without the limit a test asked for.
    const auto limit = [](int resource, long soft, long hard) {
        rlimit now{};
        ::getrlimit(resource, &now);
        const rlimit wanted{soft >= 0 ? static_cast<rlim_t>(soft) : now.rlim_cur,
                            hard >= 0 ? static_cast<rlim_t>(hard) : now.rlim_max};
        if (::setrlimit(resource, &wanted) != 0)
            ::_exit(127);
    };
    if (options.file_size_limit >= 0)
        limit(RLIMIT_FSIZE, options.file_size_limit, options.file_size_limit);
    if (options.open_files_soft >= 0 || options.open_files_hard >= 0)
        limit(RLIMIT_NOFILE, options.open_files_soft, options.open_files_hard);
    // An ignored signal stays ignored across an exec, whereas a handler would be reset.
    if (options.interrupt_ignored)
        ::signal(SIGINT, SIG_IGN);
    // The user changes last: after `setuid` the child could no longer drop its groups, change its
    // gid or raise a hard limit.
    if (options.as_nobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(127);
}

} // namespace

RunOptions with_fault_shim(const std::vector<std::string>& settings) {
    RunOptions options;
    // A program built with AddressSanitizer refuses to start when another library is loaded ahead
    // of its runtime, unless this check is off. The caller's settings follow, so one with the same
    // name replaces a default when `prepare_child` applies them in order.
    options.environment = {"LD_PRELOAD=" PELLOMARCH_FAULT_SHIM,
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    options.environment.insert(options.environment.end(), settings.begin(), settings.end());
    return options;
}

// The build folder may be one that another user can't enter (a clone in a folder of mode 0700):
// a run as nobody starts a copy of the program in a folder of its own that everyone may read.
std::string TreeTest::executable(const RunOptions& options) {
    if (!options.as_nobody)
        return program();
    // The copy is made once per test and reused by later runs until `TearDown` deletes its folder.
    if (program_copy.empty()) {
        char pattern[] = "/tmp/pellomarch_program_XXXXXX";
        // `mkdtemp` makes the folder with mode 0700, which nobody could not enter, hence the wider
        // mode.
        if (::mkdtemp(pattern) == nullptr || ::chmod(pattern, 0755) != 0) {
            ADD_FAILURE() << "no folder for a copy of the program";
            return program();
        }
        const std::string copy =
            std::string(pattern) + "/" + std::filesystem::path(program()).filename().string();
        std::error_code error;
        std::filesystem::copy_file(program(), copy, error);
        if (error || ::chmod(copy.c_str(), 0755) != 0)
            ADD_FAILURE() << "the program could not be copied: " << error.message();
        program_copy = copy;
    }
    return program_copy;
}

RunResult TreeTest::run(const std::vector<std::string>& arguments, const RunOptions& options) {
    // Chosen before the fork, because making the copy can report failures, and those must be
    // recorded in the parent.
    const std::string started = executable(options);
    int out_pipe[2];
    int err_pipe[2];
    EXPECT_EQ(::pipe(out_pipe), 0);
    EXPECT_EQ(::pipe(err_pipe), 0);
    const int out_file =
        options.stdout_file.empty()
            ? -1
            : ::open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // With a file as the target nothing is written into the output pipe. It reaches its end as
    // soon as the write ends are closed, and `result.out` stays empty.
    const int output = options.stdout_file.empty() ? out_pipe[1] : out_file;
    const ChildHandles handles{-1,
                               output,
                               options.error_with_output ? output : err_pipe[1],
                               {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}};
    const pid_t child = start_child(handles, [&] {
        // The flag belongs to the pipe's write end alone, so the parent's reads still block as
        // usual.
        if (options.nonblocking_output)
            ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
        if (options.closed_input_output) {
            ::close(0);
            ::close(1);
        }
        prepare_child(options);
        exec_program(root, started, arguments);
    });
    // The parent has to give up its write ends as well; while one is open, `read` never reports
    // the end and the loop below would run into its timeout.
    if (out_file >= 0)
        ::close(out_file);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    RunResult result;
    pollfd watched[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    // Both pipes are served in turn. Reading one to its end first could hang: the program would
    // block on the other once that was full, and never close the first.
    while (open_pipes > 0) {
        // The 120 seconds count from the last activity, not from the start, so a long run that
        // keeps writing isn't killed.
        if (::poll(watched, 2, 120000) <= 0) {
            ::kill(child, SIGKILL); // a hung program fails the test instead of the suite
            ADD_FAILURE() << "the program did not finish";
            break;
        }
        if (options.nonblocking_output)
            ::usleep(2000); // a slow reader: the program's writes find the pipe full
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0)
                continue;
            char buffer[65536];
            // At 4096 bytes per round with a pause of 2 ms, the reader takes at most about 2 MB a
            // second from each pipe.
            const std::size_t want = options.nonblocking_output ? 4096 : sizeof buffer;
            const ssize_t got = ::read(watched[i].fd, buffer, want);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(watched[i].fd);
                // `poll` skips negative descriptors, and the closing loop below uses the same mark
                // to find pipes left open after a timeout.
                watched[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (const pollfd& p : watched)
        if (p.fd >= 0)
            ::close(p.fd);
    int raw = 0;
    rusage used{};
    // `wait4` gives the resource use of this one child, which a plain `waitpid` doesn't. It also
    // reaps a child killed above, whose status becomes 137.
    while (::wait4(child, &raw, 0, &used) < 0 && errno == EINTR) {
    }
    result.status = decode_status(raw);
    result.peak_kib = used.ru_maxrss;
    return result;
}

pid_t TreeTest::start(const std::vector<std::string>& arguments, const RunOptions& options) {
    const std::string started = executable(options);
    int unread[2] = {-1, -1};
    if (options.output_unread && ::pipe(unread) != 0)
        ADD_FAILURE() << "no pipe";
    const auto into = [](const std::string& name) {
        return name.empty() ? -1
                            : ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    };
    const int out_file = into(options.stdout_file);
    const int err_file = into(options.stderr_file);
    // An unread pipe takes precedence over `stdout_file`. A name left empty gives -1, which
    // `start_child` turns into /dev/null.
    ChildHandles handles{-1, options.output_unread ? unread[1] : out_file, err_file, {}};
    if (options.output_unread)
        handles.closed = {unread[0], unread[1]};
    const pid_t child = start_child(handles, [&] {
        prepare_child(options);
        exec_program(root, started, arguments);
    });
    for (const int file : {out_file, err_file})
        if (file >= 0)
            ::close(file);
    if (options.output_unread) {
        ::close(unread[1]);
        // Keeping the read end open makes the program block once the pipe is full; closing it
        // would give a write error instead.
        unread_pipes.push_back(unread[0]);
    }
    return child;
}

// Waits without a time limit, so the caller must make sure that the child ends. Each pid can be
// waited for once.
int TreeTest::finish(pid_t child) {
    int raw = 0;
    while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    return decode_status(raw);
}

void TreeTest::write(const std::string& relative, const std::string& bytes) {
    // Missing parent folders are made on the way. An existing file is truncated in place, so it
    // keeps its inode and mode.
    std::filesystem::create_directories(std::filesystem::path(at(relative)).parent_path());
    std::ofstream file(at(relative), std::ios::binary | std::ios::trunc);
    file << bytes;
    ASSERT_TRUE(file.good()) << relative;
}

// An entry's folder must come earlier in the list, except for a file, whose parents `write`
// creates. Folders start at 0755 and get their own modes in the second loop, since a mode such as
// 0555 could stop later entries from being made inside.
void TreeTest::make_entries(const std::vector<TreeEntry>& entries, bool for_nobody) {
    for (const TreeEntry& entry : entries) {
        const std::string path = at(entry.path);
        switch (entry.kind) {
        case TreeEntry::folder:
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << entry.path;
            break;
        case TreeEntry::file:
            write(entry.path, entry.bytes);
            ASSERT_EQ(::chmod(path.c_str(), entry.mode), 0) << entry.path;
            break;
        case TreeEntry::hard_link:
            // A hard link's source is relative to the test's folder, while a symbolic link's
            // target is stored exactly as given and may point nowhere.
            ASSERT_EQ(::link(at(entry.bytes).c_str(), path.c_str()), 0) << entry.path;
            break;
        case TreeEntry::symbolic_link:
            ASSERT_EQ(::symlink(entry.bytes.c_str(), path.c_str()), 0) << entry.path;
            break;
        case TreeEntry::fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << entry.path;
            break;
        }
        if (for_nobody) {
            // `lchown` changes a symbolic link itself and not its target. Giving files away needs
            // root.
            ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << entry.path;
        }
    }
    for (const TreeEntry& entry : entries)
        if (entry.kind == TreeEntry::folder) {
            ASSERT_EQ(::chmod(at(entry.path).c_str(), entry.mode), 0) << entry.path;
        }
}

std::string TreeTest::describe_tree(const std::map<std::string, ino_t>& before) const {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        paths.push_back(entry.path().string().substr(root.size() + 1));
    // Directory order is unspecified; sorting makes two descriptions comparable and decides which
    // name of a file counts as its first.
    std::sort(paths.begin(), paths.end());
    std::map<ino_t, std::string> first_names;
    std::string text;
    for (const std::string& path : paths) {
        struct stat facts {};
        EXPECT_EQ(::lstat(at(path).c_str(), &facts), 0) << path;
        char mode[16];
        // The full mode includes the type bits: a file of 0644 shows as 100644, a folder of 0755
        // as 40755.
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(facts.st_mode));
        text += "=== " + path + " " + mode;
        if (S_ISREG(facts.st_mode)) {
            // `emplace` keeps an entry that is already there, so when a and b are one file, both
            // lines say "names 2, first a".
            const std::string& first = first_names.emplace(facts.st_ino, path).first->second;
            const auto was = before.find(path);
            text += " names " + std::to_string(facts.st_nlink) + ", first " + first +
                    (was != before.end() && was->second == facts.st_ino ? ", same file"
                                                                        : ", another file");
            text += "\n" + read(path);
        } else if (S_ISLNK(facts.st_mode)) {
            text += " -> " + std::filesystem::read_symlink(at(path)).string();
        }
        text += "\n";
    }
    return text;
}

// Descriptors marked close-on-exec don't reach the program and so don't count as taken.
long limit_leaving(int free) {
    std::set<int> taken{0, 1, 2};
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            taken.insert(fd);
    }
    long limit = 0;
    // With 0, 1, 2 and 5 taken and `free` 3, the numbers 3, 4 and 6 are counted and the result is
    // 7, one above the last usable number.
    for (int left = free; left > 0; ++limit)
        if (!taken.contains(static_cast<int>(limit)))
            --left;
    return limit;
}

// A file that can't be opened gives an empty string, not a failure, so a test can't tell it from
// an empty file by this.
std::string TreeTest::read(const std::string& relative) const {
    std::ifstream file(at(relative), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void TreeTest::folder(const std::string& relative) {
    std::filesystem::create_directories(at(relative));
}

std::string TreeTest::tree_snapshot(bool with_times) const {
    std::vector<std::string> entries;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        struct stat facts {};
        // Folders are walked but not listed, so an added empty folder doesn't show.
        if (::lstat(it->path().c_str(), &facts) != 0 || S_ISDIR(facts.st_mode))
            continue;
        std::string entry = it->path().string() + " ";
        if (with_times)
            entry += std::to_string(facts.st_mtim.tv_sec) + "." +
                     std::to_string(facts.st_mtim.tv_nsec) + " ";
        // Only regular files are read; opening a fifo would block until a writer came.
        if (S_ISREG(facts.st_mode))
            entry += read(it->path().string().substr(root.size() + 1));
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& entry : entries)
        text += entry + "\n";
    return text;
}

std::string help_screen_text() {
    std::ifstream file(windows_target() ? PELLOMARCH_HELP_WIN32 : PELLOMARCH_HELP_POSIX,
                       std::ios::binary);
    std::ostringstream lines;
    lines << file.rdbuf();
    return "Pellomarch text substitution - https://pellomarch.example.org - Version 1.0\n"
           "In a text file, replace all occurrences of one with another string.\n" +
           lines.str();
}

// A refused mount returns false with the folder left in place, so a test can skip. Only a
// successful mount is recorded for `TearDown`. The kernel rounds the size up to whole pages.
bool TreeTest::small_disk(const std::string& relative, long bytes) {
    folder(relative);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", at(relative).c_str(), "tmpfs", 0, options.c_str()) != 0)
        return false;
    mounts.push_back(at(relative));
    return true;
}

std::string line_end() {
    return windows_target() ? "\r\n" : "\n";
}

std::string target_lines(const std::string& text) {
    std::string lines;
    for (const char c : text)
        lines += c == '\n' ? line_end() : std::string(1, c);
    return lines;
}

std::string error_lines(const std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The switch must stand alone between spaces or the text's ends: "use -v now" becomes "use
        // /v now" on Windows, while "-verbose" and "a-v" stay.
        const bool a_switch =
            (text[i] == '-' && i + 1 < text.size() && (text[i + 1] == 'v' || text[i + 1] == 'u') &&
             (i + 2 == text.size() || text[i + 2] == ' ') && (i == 0 || text[i - 1] == ' '));
        lines += a_switch && windows_target() ? '/' : text[i];
    }
    return target_lines(lines);
}

// The folder is put in single quotes, so it may hold spaces but no single quote. The status is the
// raw wait status: exit 1 arrives as 256. If the pipe can't be opened, `status` is left untouched.
std::string shell(const std::string& folder, const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen(("cd '" + folder + "' && " + command).c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    const int raw = ::pclose(pipe);
    if (status != nullptr)
        *status = raw;
    return output;
}

// "a\nb\n" gives {"a", "b"} on Linux, and empty output gives no lines. A last piece without a line
// end fails the test and is left out of the result.
std::vector<std::string> lines_of(const std::string& out) {
    const std::string end_of_line = line_end();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find(end_of_line, start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "output does not end with a line end: " << out.substr(start);
            break;
        }
        lines.push_back(out.substr(start, end - start));
        EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos)
            << "stray CR or LF in " << lines.back();
        start = end + end_of_line.size();
    }
    return lines;
}

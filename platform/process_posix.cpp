#include "platform/process.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <sched.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The signal that asked the process to end; 0 while none has. Set by a handler on whichever
// thread the signal reached and read by every thread: an atomic, which a handler may set when it
// is lock-free.
std::atomic<int> termination_signal = 0;
static_assert(std::atomic<int>::is_always_lock_free);
// How many such signals came; a second one ends the wait for a slow reader.
std::atomic<int> termination_signals = 0;
bool stdout_was_closed = false;
// Files between their old and their new content.
std::atomic<int> writing = 0;
bool stderr_terminal = false;
bool stderr_controls = false; // a terminal that TERM names, not "dumb"

void note(int signal) {
    ++termination_signals;
    int none = 0;
    if (!termination_signal.compare_exchange_strong(none, signal))
        return; // the first signal is the one the run ends by
    if (signal == SIGINT && writing != 0 && stderr_terminal) {
        // The row is emptied first, where a status line may stand; any other line has ended.
        static const char erased[] = "\r\x1b[Kpellomarch: stopping after the file being written\n";
        static const char said[] = "pellomarch: stopping after the file being written\n";
        [[maybe_unused]] const ssize_t written = stderr_controls
                                                     ? ::write(2, erased, sizeof erased - 1)
                                                     : ::write(2, said, sizeof said - 1);
    }
}

extern "C" void note_termination(int signal) {
    note(signal);
}

// A fault signal is a fault of this process, which ends it at once, unless another process sent
// it by hand (kill, a watchdog's SIGABRT): that is a request to end like any other.
extern "C" void note_fault(int signal, siginfo_t* info, void*) {
    if (info != nullptr && info->si_code <= 0 && info->si_pid != ::getpid()) {
        note(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    if (info == nullptr || info->si_code <= 0)
        ::raise(signal); // its own abort() or raise(): no instruction to fault again
    // A real fault: returning runs the faulting instruction again, now with the default action.
}

// A signal that this process's own calls cause and that it takes as their failure instead (a
// write to a pipe nobody reads, past the file-size limit, a lease another process breaks) is a
// request to end only when another process sends it by hand.
extern "C" void note_if_sent(int signal, siginfo_t* info, void*) {
    if (info != nullptr && info->si_code <= 0 && info->si_pid != ::getpid())
        note(signal);
}

// Every signal whose default action ends the process, apart from the fault signals, which
// `fault_signals` lists, and those of `own_call_signals`.
const int terminating_signals[] = {SIGHUP,  SIGINT,    SIGQUIT,   SIGTERM, SIGUSR1,
                                   SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU,
                                   SIGPWR,  SIGSTKFLT, SIGSYS};
const int fault_signals[] = {SIGABRT, SIGBUS, SIGSEGV, SIGTRAP, SIGFPE, SIGILL};
const int own_call_signals[] = {SIGPIPE, SIGXFSZ, SIGIO};

// True when the signal was ignored when the program started (nohup, a background job's SIGINT):
// it stays ignored.
bool ignored_at_start(int signal) {
    struct sigaction now {};
    return ::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// A walk holds one folder open per level, and a 4,095-byte path has at most 2,048 levels.
constexpr rlim_t descriptors_wanted = 4096;

// Allocations this large are mapped from the system, each of its own.
constexpr int large_allocation = 1 << 20;

} // namespace

void process_start() {
    // A large buffer that a thread frees goes back to the system at once. The allocator's own
    // threshold would rise to the size of the buffers freed, and each thread's arena would keep up
    // to twice that: memory that the budget for the content of changing files does not count.
#ifdef M_MMAP_THRESHOLD
    ::mallopt(M_MMAP_THRESHOLD, large_allocation);
#endif
    // The allocator's limit of arenas, its own default (eight for each processor), is set now:
    // left to itself, it asks the system for the processors once its ninth arena is made, by
    // opening a file, at a moment when a thread's open may need that descriptor.
#ifdef M_ARENA_MAX
    ::mallopt(M_ARENA_MAX, 8 * usable_processors());
#endif
    // A closed standard handle would be taken by the first file opened, which would then be
    // skipped as the program's own output, or get its lines.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) >= 0)
            continue;
        if (::open("/dev/null", O_RDWR) < 0)
            ::_exit(255);
        stdout_was_closed = stdout_was_closed || descriptor == 1;
    }
    stderr_terminal = ::isatty(2) != 0;
    const char* term = std::getenv("TERM");
    stderr_controls =
        stderr_terminal && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
    // A write to a pipe nobody reads, or past the file-size limit, then fails (and the file is
    // restored) instead of ending the process inside it; another process opening a file that the
    // run holds a lease on waits, and the run goes on. The calls are taken up again.
    struct sigaction failing {};
    failing.sa_sigaction = note_if_sent;
    failing.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&failing.sa_mask);
    for (int signal : own_call_signals)
        if (!ignored_at_start(signal))
            ::sigaction(signal, &failing, nullptr);
    // A signal that would end the process is noted, and acted on between files. It also breaks
    // off a write to an output that nobody reads (no SA_RESTART), so that it can be acted on.
    struct sigaction noting {};
    noting.sa_handler = note_termination;
    sigfillset(&noting.sa_mask);
    for (int signal : terminating_signals)
        if (!ignored_at_start(signal))
            ::sigaction(signal, &noting, nullptr);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        if (!ignored_at_start(signal))
            ::sigaction(signal, &noting, nullptr);
    struct sigaction faulting {};
    faulting.sa_sigaction = note_fault;
    faulting.sa_flags = SA_SIGINFO;
    sigfillset(&faulting.sa_mask);
    for (int signal : fault_signals)
        if (!ignored_at_start(signal))
            ::sigaction(signal, &faulting, nullptr);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < descriptors_wanted) {
        limit.rlim_cur = limit.rlim_max < descriptors_wanted ? limit.rlim_max : descriptors_wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Termination is acted on only between files, so a file's write needs no hold of its own; the
// window only tells a Ctrl+C what to say.
void termination_hold() {
    ++writing;
}

void termination_release() {
    --writing;
}

bool termination_requested() {
    return termination_signal != 0;
}

bool termination_insisted() {
    return termination_signals > 1;
}

bool process_stdout_was_closed() {
    return stdout_was_closed;
}

std::string termination_cause() {
    const int signal = termination_signal;
    if (signal >= SIGRTMIN && signal <= SIGRTMAX)
        return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    if (signal == SIGIO)
        return "SIGIO"; // the system's own name for it is the older SIGPOLL
    const char* name = ::sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

void termination_finish() {
    const int signal = termination_signal;
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal); // not reached: the signal's default action ends the process
}

namespace {

// The processors a CPU quota of `quota` in each `period` allows, rounded up; 0 for no quota.
std::int32_t processors_of(long long quota, long long period) {
    if (quota <= 0 || period <= 0)
        return 0;
    return static_cast<std::int32_t>((quota + period - 1) / period);
}

// The smallest quota of the cgroup at `path` (under `root`) and of every cgroup above it, read by
// `quota_of` from its folder; 0 when none is set.
template <typename Quota>
std::int32_t smallest_quota(const std::string& root, std::string path, Quota quota_of) {
    std::int32_t smallest = 0;
    for (;;) {
        const std::int32_t here = quota_of(root + path);
        if (here > 0 && (smallest == 0 || here < smallest))
            smallest = here;
        if (path.empty() || path == "/")
            return smallest;
        path = path.substr(0, path.find_last_of('/'));
    }
}

// The CPU quota of this process's cgroups, version 2 or 1, in processors; 0 for none.
std::int32_t cgroup_processors() {
    std::ifstream groups("/proc/self/cgroup");
    std::int32_t smallest = 0;
    for (std::string line; std::getline(groups, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string path = line.substr(second + 1);
        std::int32_t found = 0;
        if (controllers == ",,") {
            found = smallest_quota("/sys/fs/cgroup", path, [](const std::string& folder) {
                std::ifstream limit(folder + "/cpu.max");
                std::string quota;
                long long period = 0;
                if (!(limit >> quota >> period) || quota == "max")
                    return 0;
                return processors_of(std::atoll(quota.c_str()), period);
            });
        } else if (controllers.find(",cpu,") != std::string::npos) {
            for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
                found = smallest_quota(mount, path, [](const std::string& folder) {
                    long long quota = 0;
                    long long period = 0;
                    std::ifstream(folder + "/cpu.cfs_quota_us") >> quota;
                    std::ifstream(folder + "/cpu.cfs_period_us") >> period;
                    return processors_of(quota, period);
                });
                if (found > 0)
                    break;
            }
        }
        if (found > 0 && (smallest == 0 || found < smallest))
            smallest = found;
    }
    return smallest;
}

} // namespace

std::int32_t usable_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::int32_t count = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                             ? static_cast<std::int32_t>(CPU_COUNT(&allowed))
                             : 1;
    const std::int32_t quota = cgroup_processors();
    if (quota > 0 && quota < count)
        count = quota;
    return count > 0 ? count : 1;
}

bool process_can_open(std::int32_t count) {
    if (count <= 0)
        return true;
    // A copy of standard input, which is always open, takes the lowest number free, as an open
    // would; it is closed again once the rest are counted.
    const int copy = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    const bool rest = process_can_open(count - 1);
    ::close(copy);
    return rest;
}

std::int32_t process_open_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT32_MAX))
        return INT32_MAX;
    return static_cast<std::int32_t>(limit.rlim_cur);
}

int process_exit_status(std::int32_t replaced) {
    // 255 is kept for a process that can't start; larger counts would wrap around.
    if (replaced < 0)
        return 0;
    return replaced > 254 ? 254 : static_cast<int>(replaced);
}

#include "platform/process.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The signal that asked the process to end; 0 while none has.
volatile std::sig_atomic_t termination_signal = 0;

extern "C" void note_termination(int signal) {
    if (termination_signal == 0)
        termination_signal = signal;
}

// Every signal whose default action ends the process and that a run does not ignore; the faults of
// the program itself (SIGSEGV and the like) end it at once.
const int terminating_signals[] = {SIGHUP,  SIGTERM, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                                   SIGPROF, SIGXCPU, SIGPWR,  SIGSTKFLT, SIGSYS};

// A walk holds one folder open per level, and a 4,095-byte path has at most 2,048 levels.
constexpr rlim_t descriptors_wanted = 4096;

} // namespace

void process_start() {
    // A closed standard handle would be taken by the first file opened, which would then be
    // skipped as the program's own output, or get its lines.
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (::fcntl(descriptor, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) < 0)
            ::_exit(255);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit then fails (and the file is restored) instead of ending
    // the process inside it.
    std::signal(SIGXFSZ, SIG_IGN);
    // Another process opening a file that the run holds a lease on: it waits, the run goes on.
    std::signal(SIGIO, SIG_IGN);
    // A signal that would end the process is noted, and acted on between files. It also breaks
    // off a write to an output that nobody reads (no SA_RESTART), so that it can be acted on.
    struct sigaction noting {};
    noting.sa_handler = note_termination;
    sigfillset(&noting.sa_mask);
    for (int signal : terminating_signals)
        ::sigaction(signal, &noting, nullptr);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        ::sigaction(signal, &noting, nullptr);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < descriptors_wanted) {
        limit.rlim_cur = limit.rlim_max < descriptors_wanted ? limit.rlim_max : descriptors_wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Termination is acted on only between files, so a file's write needs no hold of its own.
void termination_hold() {}
void termination_release() {}

bool termination_requested() {
    return termination_signal != 0;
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

int process_exit_status(std::int32_t replaced) {
    // 255 is kept for a process that can't start; larger counts would wrap around.
    if (replaced < 0)
        return 0;
    return replaced > 254 ? 254 : static_cast<int>(replaced);
}

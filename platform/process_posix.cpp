#include "platform/process.h"

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Signals that can't be held back, or that report a fault of the program itself.
sigset_t holdable_signals() {
    sigset_t set;
    sigfillset(&set);
    for (int fault : {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
        sigdelset(&set, fault);
    return set;
}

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
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < descriptors_wanted) {
        limit.rlim_cur = limit.rlim_max < descriptors_wanted ? limit.rlim_max : descriptors_wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void termination_hold() {
    const sigset_t set = holdable_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void termination_release() {
    const sigset_t set = holdable_signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int process_exit_status(std::int32_t replaced) {
    // 255 is kept for a process that can't start; larger counts would wrap around.
    if (replaced < 0)
        return 0;
    return replaced > 254 ? 254 : static_cast<int>(replaced);
}

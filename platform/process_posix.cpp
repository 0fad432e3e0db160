#include "platform/process.h"

#include <csignal>

namespace {

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void process_start() {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit then fails (and the file is restored) instead of ending
    // the process inside it.
    std::signal(SIGXFSZ, SIG_IGN);
}

void termination_hold() {
    const sigset_t set = termination_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void termination_release() {
    const sigset_t set = termination_signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int process_exit_status(std::int32_t replaced) {
    // 255 is kept for a process that can't start; larger counts would wrap around.
    if (replaced < 0)
        return 0;
    return replaced > 254 ? 254 : static_cast<int>(replaced);
}

#pragma once
// Process start-up, the window in which a file is written, and the exit status.
#include <cstdint>

// Interrupts typed at the terminal don't end a run; a closed standard output only loses lines.
// Runs before anything else: the standard handles are open (POSIX: on /dev/null where they were
// closed), and the process may hold a folder open per level of the deepest walk.
void process_start();

// Marks the window in which a file is between its old and its new content. A request to end the
// process (POSIX: any signal that would end it; Win32: the console closing) waits until the file
// is whole: on POSIX it is only ever acted on between files, see `termination_requested`.
void termination_hold();
void termination_release();

// Holds termination from `take` until the end of its scope.
struct TerminationHold {
    bool held = false;
    void take() {
        if (!held)
            termination_hold();
        held = true;
    }
    ~TerminationHold() {
        if (held)
            termination_release();
    }
};

// True when a signal has asked the process to end; the run then ends after the current file's line,
// without its summary, by `termination_finish`.
bool termination_requested();

// Ends the process by the signal that asked for it, so that the parent sees how it ended.
[[noreturn]] void termination_finish();

// The exit status that reports `replaced` rewritten files to the parent process.
int process_exit_status(std::int32_t replaced);

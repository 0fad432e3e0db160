#pragma once
// Process start-up, the window in which a file is written, and the exit status.
#include <cstdint>

// Interrupts typed at the terminal don't end a run; a closed standard output only loses lines.
// Runs before anything else: the standard handles are open (POSIX: on /dev/null where they were
// closed), and the process may hold a folder open per level of the deepest walk.
void process_start();

// Holds back every signal that would end the process while a file is between its old and its new
// content; a pending one takes effect at the release, and ends the process by that signal.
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

// The exit status that reports `replaced` rewritten files to the parent process.
int process_exit_status(std::int32_t replaced);

#pragma once
// Process start-up, the window in which a file is written, and the exit status.
#include <cstdint>
#include <string>

// A closed standard output only loses lines. Runs before anything else: the standard handles are
// open (POSIX: on /dev/null where they were closed), and the process may hold a folder open per
// level of the deepest walk. POSIX: every signal that would end the process and was not ignored
// at the start (Ctrl+C and SIGQUIT too, and a fault signal that another process sent) is noted,
// and acted on between files, and a large buffer freed goes back to the system at once; Win32:
// interrupts typed at the console don't end a run.
void process_start();

// Marks the window in which a file is between its old and its new content. A request to end the
// process (POSIX: any signal that would end it; Win32: the console closing) waits until the file
// is whole: on POSIX it is only ever acted on between files, see `termination_requested`. On a
// terminal, a Ctrl+C within the window says at once that the run stops after this file.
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
    void release() {
        if (held)
            termination_release();
        held = false;
    }
    ~TerminationHold() {
        if (held)
            termination_release();
    }
};

// True when a signal has asked the process to end; the run then ends after the current file's line,
// without its summary, by `termination_finish`.
bool termination_requested();

// True when a second signal has asked the process to end (POSIX): output that waits for a slow
// reader gives up then, and its lines are lost. Win32: never; the console closing gives the
// process a few seconds, and nothing waits for a reader.
bool termination_insisted();

// True when standard output was closed when the process started (POSIX: it stands on /dev/null
// since, so that no file takes its descriptor): every line written there is lost. Win32: never;
// a process started without a standard output fails its writes, which tells the same.
bool process_stdout_was_closed();

// What asked the process to end, as its line on standard error names it ("SIGINT").
std::string termination_cause();

// Ends the process by the signal that asked for it, so that the parent sees how it ended.
[[noreturn]] void termination_finish();

// How many processors this process may use at once: those its affinity allows, fewer where a
// CPU quota (POSIX: the cgroup's, rounded up) allows less; at least 1.
std::int32_t usable_processors();

// True when the process could open `count` more files now (Win32: always; its handles have no
// limit that a run meets).
bool process_can_open(std::int32_t count);

// How many files the process may hold open at once, its own standard handles among them (Win32:
// the largest count, as its handles have no limit that a run meets).
std::int32_t process_open_limit();

// The exit status that reports `replaced` rewritten files to the parent process.
int process_exit_status(std::int32_t replaced);

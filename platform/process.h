#pragma once
// Process start-up, the window in which a file is written, and the exit status.
#include <cstdint>

// Interrupts typed at the terminal don't end a run; a closed standard output only loses lines.
void process_start();

// Holds back the signals that would end the process while a file is between its old and its new
// content; a pending one takes effect at the release.
void termination_hold();
void termination_release();

// The exit status that reports `replaced` rewritten files to the parent process.
int process_exit_status(std::int32_t replaced);

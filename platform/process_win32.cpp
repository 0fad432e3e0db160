#include "platform/process.h"

#include "platform/win32_call.h"

namespace {

// Ctrl+C, Ctrl+Break and the closing of the console window are answered as handled, so that a
// run, once started, goes on to its summary line.
BOOL WINAPI answer_control(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT;
}

} // namespace

void process_start() {
    win32_call([] { return SetConsoleCtrlHandler(answer_control, TRUE); });
    const HANDLE input = win32_call([] { return GetStdHandle(STD_INPUT_HANDLE); }).first;
    DWORD mode = 0;
    // Ctrl+C typed at the keyboard then arrives as input, which the program never reads.
    if (win32_call([&] { return GetConsoleMode(input, &mode); }).first)
        win32_call([&] { return SetConsoleMode(input, 0); });
}

// The control handler answers the interrupts for the whole run, so there is nothing to hold back.
void termination_hold() {}
void termination_release() {}

bool termination_requested() {
    return false;
}

void termination_finish() {
    ExitProcess(255);
}

int process_exit_status(std::int32_t replaced) {
    return replaced;
}

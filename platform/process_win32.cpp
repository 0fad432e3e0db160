#include "platform/process.h"

#include "platform/win32_call.h"

#include <cstdlib>

namespace {

// Held by the main thread while a file is between its old and its new content.
HANDLE writing = nullptr;

HANDLE input_handle = INVALID_HANDLE_VALUE;
DWORD input_mode = 0;

// Ctrl+C, Ctrl+Break and the closing of the console window are answered as handled, so that a
// run, once started, goes on to its summary line. The system ends the process a few seconds after
// a close, logoff or shutdown event whatever the answer: the handler first waits until no file is
// being written, and keeps the next file from starting. (It runs on a thread of its own, so it
// leaves the process-wide error mode to the main thread.)
BOOL WINAPI answer_control(DWORD event) {
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(writing, INFINITE);
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT;
}

void restore_input_mode() {
    win32_call([] { return SetConsoleMode(input_handle, input_mode); });
}

} // namespace

void process_start() {
    writing = win32_call([] { return CreateMutexW(nullptr, FALSE, nullptr); }).value;
    win32_call([] { return SetConsoleCtrlHandler(answer_control, TRUE); });
    input_handle = win32_call([] { return GetStdHandle(STD_INPUT_HANDLE); }).value;
    // Ctrl+C typed at the keyboard then arrives as input, which the program never reads. The
    // console is shared with the shell, so its mode is put back at the end.
    if (win32_call([] { return GetConsoleMode(input_handle, &input_mode); }).value &&
        std::atexit(restore_input_mode) == 0)
        win32_call([] { return SetConsoleMode(input_handle, 0); });
}

void termination_hold() {
    win32_call([] { return WaitForSingleObject(writing, INFINITE); });
}

void termination_release() {
    win32_call([] { return ReleaseMutex(writing); });
}

bool termination_requested() {
    return false;
}

void termination_finish() {
    ExitProcess(255);
}

int process_exit_status(std::int32_t replaced) {
    return replaced;
}

std::string termination_cause() {
    return "the console closing";
}

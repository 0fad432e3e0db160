#include "platform/process.h"

#include "platform/win32_call.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

HANDLE input_handle = INVALID_HANDLE_VALUE;
DWORD input_mode = 0;

// Set by the control handler to the event, when the console window closes, the user logs off or
// the system shuts down: the main thread then ends the run between files.
std::atomic<DWORD> ending_event{0};
std::atomic<bool> asked_to_end{false};

// Ctrl+C and Ctrl+Break are answered as handled, so that a run, once started, goes on to its
// summary line. After a close, logoff or shutdown event the system ends the process once the
// handler returns, or once the few seconds that it grants are up: so the handler asks the main
// thread to stop after the file under way and never returns, leaving the end to the main thread,
// once its lines are out. (It runs on a thread of its own, so it leaves the process-wide error
// mode alone.)
BOOL WINAPI answer_control(DWORD event) {
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ending_event = event;
        asked_to_end = true;
        Sleep(INFINITE);
    }
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

std::mutex& one_write_back() {
    static std::mutex writing;
    return writing;
}

void restore_input_mode() {
    win32_call([] { return SetConsoleMode(input_handle, input_mode); });
}

} // namespace

void process_start() {
    win32_call([] { return SetConsoleCtrlHandler(answer_control, TRUE); });
    input_handle = win32_call([] { return GetStdHandle(STD_INPUT_HANDLE); }).value;
    // Ctrl+C typed at the keyboard then arrives as input, which the program never reads. The
    // console is shared with the shell, so its mode is put back at the end.
    if (win32_call([] { return GetConsoleMode(input_handle, &input_mode); }).value &&
        std::atexit(restore_input_mode) == 0)
        win32_call([] { return SetConsoleMode(input_handle, 0); });
}

// Termination is acted on only between files. One file at a time is written back, so that the few
// seconds the system grants after a close, logoff or shutdown event cover the files under way.
void termination_hold() {
    one_write_back().lock();
}

void termination_release() {
    one_write_back().unlock();
}

bool termination_requested() {
    return asked_to_end;
}

void termination_finish() {
    // The status that the system gives a console program that such an event ends; the console's
    // modes are put back on the way out.
    std::exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

std::int32_t usable_processors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!win32_call([&] {
             return GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
         }).value ||
        process == 0)
        return 1;
    std::int32_t count = 0;
    for (; process != 0; process &= process - 1)
        ++count;
    return count;
}

bool process_can_open(std::int32_t) {
    return true;
}

std::int32_t process_open_limit() {
    return INT32_MAX;
}

bool termination_insisted() {
    return false;
}

bool process_stdout_was_closed() {
    return false;
}

int process_exit_status(std::int32_t replaced) {
    return replaced;
}

std::string termination_cause() {
    switch (ending_event) {
    case CTRL_LOGOFF_EVENT:
        return "the user logging off";
    case CTRL_SHUTDOWN_EVENT:
        return "the system shutting down";
    default:
        return "the console window closing";
    }
}

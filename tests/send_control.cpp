// Delivers a console control event to every running program of a name, as the console does: it
// runs the system's dispatch routine for the event on a new thread in that program. Then, as
// Windows does, it ends a program that is still there once a close, logoff or shutdown event's
// handling has returned, or once the 5 seconds that the system grants a program to close are up.
// Usage: send_control.exe PROGRAM EVENT. It waits for a line on standard input first, and says
// "sent N" for the N programs reached. Windows only; the tests run it under Wine.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
    const DWORD event = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    const bool ends =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    if (routine == nullptr)
        return 1;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int reached = 0;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (_stricmp(entry.szExeFile, argv[1]) != 0)
            continue;
        const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        const HANDLE thread =
            CreateRemoteThread(process, nullptr, 0, routine,
                               reinterpret_cast<void*>(static_cast<DWORD_PTR>(event)), 0, nullptr);
        if (thread != nullptr) {
            ++reached;
            WaitForSingleObject(thread, 5000);
            CloseHandle(thread);
            // The thread also ends when the program ends itself: give that a moment to finish.
            if (ends && WaitForSingleObject(process, 1000) == WAIT_TIMEOUT)
                TerminateProcess(process, STATUS_CONTROL_C_EXIT);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    std::printf("sent %d\n", reached);
    return 0;
}

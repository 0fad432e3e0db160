#pragma once
// Every Win32 call of the platform layer is made with the critical-error message boxes off (so a
// drive that isn't ready fails instead of asking the user) and with the last-error value cleared
// before it; the call has failed when that value is nonzero after it.
#include <windows.h>

// What the call returned, and whether it succeeded by that rule.
template <typename Value> struct Win32Result {
    Value value;
    bool ok;
};

// The last-error value of the calling thread's last call through win32_call that failed.
inline thread_local DWORD win32_last_failure = 0;

// The error mode is the calling thread's own, so that threads making calls at once don't put back
// each other's.
template <typename Call> auto win32_call(Call call) {
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    SetLastError(0);
    auto value = call();
    const DWORD error = GetLastError();
    SetThreadErrorMode(previous, nullptr);
    if (error != 0)
        win32_last_failure = error;
    return Win32Result<decltype(value)>{value, error == 0};
}

// The same units seen as the platform's wide characters.
static_assert(sizeof(WCHAR) == sizeof(char16_t));
inline const WCHAR* as_wchar(const char16_t* units) {
    return reinterpret_cast<const WCHAR*>(units);
}

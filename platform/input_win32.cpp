/*
 * Reads a list of names through a Win32 handle, with the system calls made by way of win32_call.
 * When an open or a read fails, reason_of turns win32_last_failure into the text for the user. The
 * handle and whether to close it stay together in the heap object that list_input_close frees.
 */
#include "platform/input.h"

#include "platform/code_page.h"
#include "platform/win32_call.h"

const bool name_lists_are_ansi = true;

struct ListInput {
    HANDLE handle;
    bool owned; // opened here, so closed here; standard input is not
};

namespace {

std::string reason_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such file or directory";
    case ERROR_ACCESS_DENIED:
        return "permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "it is in use by another program";
    default:
        return "system error " + std::to_string(error);
    }
}

} // namespace

ListInput* list_input_open(const std::string& name, std::string& reason) {
    if (name == "-")
        return new ListInput{win32_call([] { return GetStdHandle(STD_INPUT_HANDLE); }).value,
                             false};
    const std::u16string units = code_page_decode(name);
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened at all: without it the call fails with
    // ERROR_ACCESS_DENIED, and the user would read "permission denied" instead of "it is a
    // folder". The sharing flags let a list be read while another program has it open for writing.
    const auto [handle, opened] = win32_call([&] {
        return CreateFileW(as_wchar(units.c_str()), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    });
    if (!opened || handle == INVALID_HANDLE_VALUE) {
        reason = reason_of(win32_last_failure);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    if (win32_call([&] { return GetFileInformationByHandle(handle, &facts); }).value &&
        (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        win32_call([&] { return CloseHandle(handle); });
        reason = "it is a folder";
        return nullptr;
    }
    return new ListInput{handle, true};
}

bool list_input_read(ListInput& input, char* buffer, std::size_t count, std::size_t& got,
                     std::string& reason) {
    // Cleared before the read, so that the return for a broken pipe below reports 0 bytes, the
    // same sign of the list's end that a file gives.
    got = 0;
    DWORD read = 0;
    const auto [done, ok] = win32_call(
        [&] { return ReadFile(input.handle, buffer, static_cast<DWORD>(count), &read, nullptr); });
    if (!done) {
        // The writer of a pipe has closed its end: the list is whole.
        if (win32_last_failure == ERROR_BROKEN_PIPE)
            return true;
        reason = reason_of(win32_last_failure);
        return false;
    }
    got = read;
    return true;
}

void list_input_close(ListInput* input) {
    if (input == nullptr)
        return;
    if (input->owned)
        win32_call([&] { return CloseHandle(input->handle); });
    delete input;
}

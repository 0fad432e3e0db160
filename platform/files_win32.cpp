#include "platform/files.h"

#include "platform/code_page.h"
#include "platform/win32_call.h"

#include <string>
#include <utility>

struct File {
    HANDLE handle;
};

namespace {

constexpr std::size_t open_path_limit = 255; // UTF-16 units

// The file position, which the positional calls put back as they found it.
bool position(File& file, LARGE_INTEGER& at) {
    const auto [got, ok] = win32_call(
        [&] { return SetFilePointerEx(file.handle, LARGE_INTEGER{}, &at, FILE_CURRENT); });
    return got && ok;
}

void move_to(File& file, LARGE_INTEGER at) {
    win32_call([&] { return SetFilePointerEx(file.handle, at, nullptr, FILE_BEGIN); });
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return place;
}

bool identity_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION& facts) {
    const auto [got, ok] = win32_call([&] { return GetFileInformationByHandle(handle, &facts); });
    return got && ok;
}

// True when the name, its last component not followed, is the file `opened`: so no link was put
// in the file's place since it was listed. Attribute access only, which no share mode refuses.
bool name_is_file(const std::u16string& name, const BY_HANDLE_FILE_INFORMATION& opened) {
    const HANDLE entry =
        win32_call([&] {
            return CreateFileW(as_wchar(name.c_str()), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        }).value;
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION facts{};
    const bool same = identity_of(entry, facts) &&
                      facts.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
                      facts.nFileIndexHigh == opened.nFileIndexHigh &&
                      facts.nFileIndexLow == opened.nFileIndexLow;
    win32_call([&] { return CloseHandle(entry); });
    return same;
}

} // namespace

bool file_open(Folder&, const std::string&, const std::string& path, bool follow_link,
               OpenedFile& file, bool& out_of_handles) {
    out_of_handles = false;
    const std::u16string name = code_page_decode(path);
    // A name with wildcards names no single file.
    if (name.empty() || name.size() > open_path_limit ||
        name.find_first_of(u"*?") != std::u16string::npos)
        return false;
    FileOwner opened(new File{INVALID_HANDLE_VALUE});
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Share mode 0: the open fails while any other handle to the file is open, and nobody else
    // can open it until it is closed. OPEN_EXISTING: a file that vanished is not created again.
    DWORD error = 0;
    const HANDLE handle = win32_call([&] {
                              const HANDLE opened_handle = CreateFileW(
                                  as_wchar(name.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                                  &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                              error = GetLastError();
                              return opened_handle;
                          }).value;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        out_of_handles = error == ERROR_TOO_MANY_OPEN_FILES;
        return false;
    }
    opened->handle = handle; // closed by the owner on every way out below
    const auto [type, typed] = win32_call([&] { return GetFileType(handle); });
    if (!typed || type != FILE_TYPE_DISK)
        return false;
    DWORD high = 0;
    const auto [low, sized] = win32_call([&] { return GetFileSize(handle, &high); });
    file.size = sized ? (static_cast<std::uint64_t>(high) << 32) | low : 0;
    BY_HANDLE_FILE_INFORMATION facts{};
    // Without its identity, a file with several names could be rewritten once per name.
    if (!identity_of(handle, facts) || (!follow_link && !name_is_file(name, facts)))
        return false;
    file.handle = std::move(opened);
    file.volume = facts.dwVolumeSerialNumber;
    file.index = (static_cast<std::uint64_t>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow;
    file.link_count = facts.nNumberOfLinks;
    return true;
}

bool file_take_for_writing(Folder&, const std::string&, bool, OpenedFile&) {
    return true; // opened for writing with no sharing: held since the open
}

bool file_read_at(File& file, std::uint64_t offset, char* buffer, std::size_t count,
                  std::size_t& got) {
    got = 0;
    LARGE_INTEGER kept{};
    if (!position(file, kept))
        return false;
    DWORD done = 0;
    const DWORD asked = count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
    OVERLAPPED place = at_offset(offset);
    // At or past the end a read at an offset fails with ERROR_HANDLE_EOF: it read nothing.
    const auto [read, ok] = win32_call([&] {
        const BOOL result = ReadFile(file.handle, buffer, asked, &done, &place);
        if (!result && GetLastError() == ERROR_HANDLE_EOF) {
            SetLastError(0);
            return TRUE;
        }
        return result;
    });
    move_to(file, kept);
    got = done;
    return read && ok;
}

bool file_write_at(File& file, std::uint64_t offset, const char* data, std::size_t count,
                   std::size_t& written) {
    written = 0;
    LARGE_INTEGER kept{};
    if (!position(file, kept))
        return false;
    bool all = true;
    while (all && written < count) {
        const std::size_t left = count - written;
        const DWORD asked = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
        DWORD done = 0;
        OVERLAPPED place = at_offset(offset + written);
        const auto [wrote, ok] = win32_call(
            [&] { return WriteFile(file.handle, data + written, asked, &done, &place); });
        written += done;
        all = wrote && ok && done > 0;
    }
    move_to(file, kept);
    return all;
}

bool file_set_length(File& file, std::uint64_t length) {
    LARGE_INTEGER kept{};
    if (!position(file, kept))
        return false;
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    const auto [moved, moved_ok] =
        win32_call([&] { return SetFilePointerEx(file.handle, end, nullptr, FILE_BEGIN); });
    const auto [set, ok] = win32_call([&] { return SetEndOfFile(file.handle); });
    move_to(file, kept);
    return moved && moved_ok && set && ok;
}

bool file_length(File& file, std::uint64_t& length) {
    LARGE_INTEGER size{};
    const auto [sized, ok] = win32_call([&] { return GetFileSizeEx(file.handle, &size); });
    length = static_cast<std::uint64_t>(size.QuadPart);
    return sized && ok;
}

// Share mode 0 keeps every other program out until the file is closed: nothing can take it away.
bool file_sole_use_kept(File&) {
    return true;
}

// A local disk reports a failed write at the write. (The redirector's delayed write failures on a
// network drive are not seen here.)
bool file_flush(File&) {
    return true;
}

bool file_close_check(File&) {
    return true;
}

bool file_reserve(File& file, std::uint64_t, std::uint64_t to) {
    // Setting the end allocates the growth; a full disk fails here, before any byte changes.
    std::uint64_t length = 0;
    return file_length(file, length) && (to <= length || file_set_length(file, to));
}

void file_close(File* file) {
    if (file == nullptr)
        return;
    if (file->handle != INVALID_HANDLE_VALUE)
        win32_call([&] { return CloseHandle(file->handle); });
    delete file;
}

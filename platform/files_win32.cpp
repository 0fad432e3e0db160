#include "platform/files_win32.h"

#include "platform/code_page.h"
#include "platform/paths_win32.h"

#include <cstring>
#include <limits>
#include <string>
#include <utility>

struct File {
    HANDLE handle;
    int error; // of the last call that failed (file_error)
};

namespace {

// Keeps the error of the call that just failed with the file.
bool failed(File& file) {
    file.error = static_cast<int>(win32_last_failure);
    return false;
}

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

// Opens the file for reading and writing with share mode 0: the open fails while any other handle
// to the file is open, and nobody else can open it until it is closed. OPEN_EXISTING: a file that
// vanished is not created again. With `itself`, a reparse point in the name's place is opened
// itself, not what it leads to.
FileOwner open_file(const std::u16string& path, bool itself, HandleFacts& facts, DWORD& error) {
    const std::u16string name = system_path(path, file_path_limit);
    if (name.empty())
        return nullptr;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    error = 0;
    const HANDLE handle = win32_call([&] {
                              const HANDLE opened =
                                  CreateFileW(as_wchar(name.c_str()), GENERIC_READ | GENERIC_WRITE,
                                              0, &inheritable, OPEN_EXISTING, flags, nullptr);
                              error = GetLastError();
                              return opened;
                          }).value;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return nullptr;
    FileOwner opened(new File{handle, 0});
    if (!handle_facts(handle, facts))
        return nullptr;
    return opened;
}

// The system's words for an error, in lower case and without the closing stop; its number where
// the system has none.
std::string error_words(DWORD error) {
    WCHAR buffer[256];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, buffer, 256, nullptr);
    std::u16string words(reinterpret_cast<const char16_t*>(buffer), length);
    while (!words.empty() && (words.back() == u'\n' || words.back() == u'\r' ||
                              words.back() == u' ' || words.back() == u'.'))
        words.pop_back();
    if (words.empty())
        return "system error " + std::to_string(error);
    if (words[0] >= u'A' && words[0] <= u'Z')
        words[0] = static_cast<char16_t>(words[0] - u'A' + u'a');
    return code_page_encode(words);
}

FileFailure failure_of(FileFault fault, DWORD error = 0) {
    return {fault, error == 0 ? std::string() : error_words(error)};
}

// Opens the entry for its attributes alone, which takes no part in sharing: a handle that holds
// the file with no sharing is not disturbed, nor does it refuse this open.
FileOwner open_for_attributes(const std::u16string& path, bool follow_link, DWORD& error) {
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    error = 0;
    const std::u16string name = system_path(path, file_path_limit);
    if (name.empty())
        return nullptr;
    const HANDLE handle = win32_call([&] {
                              const HANDLE opened = CreateFileW(
                                  as_wchar(name.c_str()), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
                              error = GetLastError();
                              return opened;
                          }).value;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return nullptr;
    return FileOwner(new File{handle, 0});
}

bool entry_facts(const std::u16string& name, bool follow_link, HandleFacts& facts, DWORD& error) {
    const FileOwner examined = open_for_attributes(name, follow_link, error);
    return examined && handle_facts(examined->handle, facts);
}

// True when the file is this process's standard output or error, which it holds open itself.
bool is_own_output(const std::u16string& name) {
    HandleFacts file{};
    DWORD error = 0;
    if (!entry_facts(name, false, file, error) || !file.identity.known)
        return false;
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE own = GetStdHandle(which);
        HandleFacts facts{};
        if (own != INVALID_HANDLE_VALUE && own != nullptr && handle_facts(own, facts) &&
            facts.identity == file.identity)
            return true;
    }
    return false;
}

// Why the open for reading and writing failed. Denied access is told apart by an open for reading
// alone: a file that may be read but not written is read-only to the run.
FileFailure open_failure(const std::u16string& name, DWORD error) {
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return failure_of(is_own_output(name) ? file_fault_own_output : file_fault_locked, error);
    case ERROR_ACCESS_DENIED: {
        const std::u16string reached = system_path(name, file_path_limit);
        const HANDLE handle =
            win32_call([&] {
                return CreateFileW(as_wchar(reached.c_str()), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            }).value;
        if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
            return failure_of(file_fault_not_readable, error);
        const FileOwner readable(new File{handle, 0});
        return failure_of(file_fault_read_only, error);
    }
    case ERROR_TOO_MANY_OPEN_FILES:
        return failure_of(file_fault_out_of_handles, error);
    default:
        return failure_of(file_fault_other, error);
    }
}

// A name with wildcards names no single file; a "\\?\" prefix is part of no name. False, with
// `failure` saying why, for a name that no open may be asked for.
bool name_may_be_opened(const std::u16string& name, FileFailure& failure) {
    if (name.empty() ||
        name.find_first_of(u"*?", device_prefix_length(name)) != std::u16string::npos) {
        failure = failure_of(file_fault_unreachable_name);
        return false;
    }
    if (name.size() > open_path_limit) {
        failure = failure_of(file_fault_other, ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

} // namespace

bool stands_for_another_name(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == 0 || IsReparseTagNameSurrogate(tag));
}

bool handle_facts(HANDLE handle, HandleFacts& facts) {
    BY_HANDLE_FILE_INFORMATION plain{};
    const auto [got, ok] = win32_call([&] { return GetFileInformationByHandle(handle, &plain); });
    if (!got || !ok)
        return false;
    facts.attributes = plain.dwFileAttributes;
    facts.links = plain.nNumberOfLinks;
    FILE_ID_INFO wide{};
    const auto [long_id, long_ok] = win32_call(
        [&] { return GetFileInformationByHandleEx(handle, FileIdInfo, &wide, sizeof wide); });
    if (long_id && long_ok) {
        std::uint64_t half[2];
        std::memcpy(half, wide.FileId.Identifier, sizeof half);
        facts.identity = {wide.VolumeSerialNumber, half[1], half[0], (half[0] | half[1]) != 0};
    } else {
        const std::uint64_t index =
            (static_cast<std::uint64_t>(plain.nFileIndexHigh) << 32) | plain.nFileIndexLow;
        facts.identity = {plain.dwVolumeSerialNumber, 0, index, index != 0};
    }
    facts.tag = 0;
    FILE_ATTRIBUTE_TAG_INFO tagged{};
    if ((facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        win32_call([&] {
            return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tagged,
                                                sizeof tagged);
        }).ok)
        facts.tag = tagged.ReparseTag;
    return true;
}

bool file_path_reachable(const std::string& path) {
    const std::u16string name = code_page_decode(path);
    return !name.empty() && system_path(name, file_path_limit).size() <= open_path_limit;
}

bool file_open(Folder&, const std::string&, const std::string& path, bool follow_link,
               OpenedFile& file, bool& out_of_handles) {
    out_of_handles = false;
    file.failure = {};
    const std::u16string name = code_page_decode(path);
    if (!name_may_be_opened(name, file.failure))
        return false;
    HandleFacts facts{};
    // Unless a link is to be followed, the name itself is opened: the entry that was listed, or
    // whatever was put in its place since.
    DWORD error = 0;
    FileOwner opened = open_file(name, !follow_link, facts, error);
    if (!opened) {
        file.failure = open_failure(name, error);
        out_of_handles = file.failure.fault == file_fault_out_of_handles;
        return false;
    }
    if (!follow_link && (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A link is never followed. Any other reparse point (a cloud placeholder, say) is opened
        // again through the file system's filter that serves it, and must be the same file.
        if (stands_for_another_name(facts.attributes, facts.tag)) {
            file.failure = failure_of(file_fault_not_regular);
            return false;
        }
        const FileIdentity listed = facts.identity;
        opened.reset();
        opened = open_file(name, false, facts, error);
        if (!opened) {
            file.failure = open_failure(name, error);
            out_of_handles = file.failure.fault == file_fault_out_of_handles;
            return false;
        }
        if (!listed.known || facts.identity != listed) {
            file.failure = failure_of(file_fault_not_regular);
            return false;
        }
    }
    // Read-only is kept also for those whose rights would let them write the file.
    if ((facts.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        file.failure = failure_of(file_fault_read_only);
        return false;
    }
    const HANDLE handle = opened->handle;
    const auto [type, typed] = win32_call([&] { return GetFileType(handle); });
    if (!typed || type != FILE_TYPE_DISK) {
        file.failure = failure_of(file_fault_not_regular);
        return false;
    }
    DWORD high = 0;
    const auto [low, sized] = win32_call([&] { return GetFileSize(handle, &high); });
    file.size = sized ? (static_cast<std::uint64_t>(high) << 32) | low : 0;
    file.handle = std::move(opened);
    file.identity = facts.identity;
    file.link_count = facts.links;
    return true;
}

bool file_read_whole(Folder&, const std::string&, const std::string& path, bool follow_link,
                     std::uint64_t limit, std::string& content) {
    content.clear();
    const std::u16string name = code_page_decode(path);
    if (name.empty() || name.size() > open_path_limit ||
        name.find_first_of(u"*?", device_prefix_length(name)) != std::u16string::npos)
        return false;
    const auto [handle, opened] = win32_call([&] {
        return CreateFileW(
            as_wchar(name.c_str()), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    });
    if (!opened || handle == INVALID_HANDLE_VALUE)
        return false;
    const FileOwner owner(new File{handle, 0});
    HandleFacts facts{};
    if (!handle_facts(handle, facts) || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (!follow_link && stands_for_another_name(facts.attributes, facts.tag)) ||
        win32_call([&] { return GetFileType(handle); }).value != FILE_TYPE_DISK)
        return false;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!win32_call([&] {
                 return ReadFile(handle, buffer, sizeof buffer, &got, nullptr);
             }).value)
            return false;
        if (got == 0)
            return true;
        content.append(buffer, got);
        if (content.size() > limit)
            return false;
    }
}

bool file_identity_of(Folder&, const std::string&, const std::string& path, bool follow_link,
                      FileIdentity& identity, std::uint32_t& link_count, FileFailure& failure) {
    const std::u16string name = code_page_decode(path);
    if (!name_may_be_opened(name, failure))
        return false;
    HandleFacts facts{};
    DWORD error = 0;
    if (!entry_facts(name, follow_link, facts, error)) {
        failure = failure_of(file_fault_other, error != 0 ? error : win32_last_failure);
        return false;
    }
    if ((facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        failure = failure_of(file_fault_not_regular);
        return false;
    }
    identity = facts.identity;
    link_count = facts.links;
    return true;
}

bool file_length_of(Folder&, const std::string&, const std::string& path, bool follow_link,
                    std::uint64_t& length) {
    const std::u16string name = code_page_decode(path);
    FileFailure failure;
    if (!name_may_be_opened(name, failure))
        return false;
    DWORD error = 0;
    const FileOwner examined = open_for_attributes(name, follow_link, error);
    HandleFacts facts{};
    return examined && handle_facts(examined->handle, facts) &&
           (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && file_length(*examined, length);
}

bool file_take_for_writing(Folder&, const std::string&, bool, bool, OpenedFile&,
                           bool& out_of_handles) {
    out_of_handles = false;
    return true; // opened for writing with no sharing: held since the open
}

bool file_could_take_for_writing(Folder&, const std::string&, bool, OpenedFile&) {
    return true;
}

bool file_read_at(File& file, std::uint64_t offset, char* buffer, std::size_t count,
                  std::size_t& got) {
    got = 0;
    LARGE_INTEGER kept{};
    if (!position(file, kept))
        return failed(file);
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
    return (read && ok) || failed(file);
}

bool file_write_at(File& file, std::uint64_t offset, const char* data, std::size_t count,
                   std::size_t& written) {
    written = 0;
    LARGE_INTEGER kept{};
    if (!position(file, kept))
        return failed(file);
    bool all = true;
    while (all && written < count) {
        const std::size_t left = count - written;
        const DWORD asked = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
        DWORD done = 0;
        OVERLAPPED place = at_offset(offset + written);
        const auto [wrote, ok] = win32_call(
            [&] { return WriteFile(file.handle, data + written, asked, &done, &place); });
        written += done;
        all = (wrote && ok && done > 0) || failed(file);
    }
    move_to(file, kept);
    return all;
}

bool file_set_length(File& file, std::uint64_t length) {
    LARGE_INTEGER kept{};
    if (!position(file, kept))
        return failed(file);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    const auto [moved, moved_ok] =
        win32_call([&] { return SetFilePointerEx(file.handle, end, nullptr, FILE_BEGIN); });
    const auto [set, ok] = win32_call([&] { return SetEndOfFile(file.handle); });
    const bool done = (moved && moved_ok && set && ok) || failed(file);
    move_to(file, kept);
    return done;
}

bool file_length(File& file, std::uint64_t& length) {
    LARGE_INTEGER size{};
    const auto [sized, ok] = win32_call([&] { return GetFileSizeEx(file.handle, &size); });
    length = static_cast<std::uint64_t>(size.QuadPart);
    return (sized && ok) || failed(file);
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

bool file_space_need(File& file, std::uint64_t, std::uint64_t to, SpaceNeed& need) {
    need = {};
    HandleFacts facts{};
    std::uint64_t length = 0;
    if (!handle_facts(file.handle, facts) || !file_length(file, length))
        return false;
    need.pool = {0, facts.identity.volume};
    need.bytes = to > length ? to - length : 0;
    need.gives_back = to < length;
    // The volume's free space is had only by its path: a reservation here is made in full by
    // setting the end, so the threads take it as plenty and start at once.
    need.free = std::numeric_limits<std::uint64_t>::max();
    return true;
}

ReserveResult file_reserve(File& file, std::uint64_t, std::uint64_t to, std::uint64_t,
                           std::uint64_t& counted) {
    counted = 0;
    // Setting the end allocates the growth; a full disk fails here, before any byte changes.
    std::uint64_t length = 0;
    if (!file_length(file, length))
        return reserve_failed;
    if (to <= length || file_set_length(file, to))
        return reserve_done;
    const auto error = static_cast<DWORD>(file.error);
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? reserve_short
                                                                       : reserve_failed;
}

// The volume's free space shows each reservation at once: its growth is allocated when it is set.
bool file_settle_space(File&) {
    return true;
}

int file_error(const File& file) {
    return file.error;
}

FileFailure file_failure(const File& file) {
    if (file.error == 0)
        return {};
    const auto error = static_cast<DWORD>(file.error);
    return failure_of(
        error == ERROR_TOO_MANY_OPEN_FILES ? file_fault_out_of_handles : file_fault_other, error);
}

void file_close(File* file) {
    if (file == nullptr)
        return;
    if (file->handle != INVALID_HANDLE_VALUE)
        win32_call([&] { return CloseHandle(file->handle); });
    delete file;
}

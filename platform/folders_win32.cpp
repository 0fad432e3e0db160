#include "platform/folders.h"

#include "platform/code_page.h"
#include "platform/files_win32.h"
#include "platform/paths_win32.h"
#include "platform/text.h"
#include "platform/wildcard_win32.h"

#include <algorithm>
#include <string_view>

// Win32 lists and opens by path, so an open folder is its folder text and the listing under way.
// The folder itself is held open while it is walked, with list (or traverse) access and without
// delete sharing, so that nobody can rename it, remove it or put a link in its place meanwhile:
// its text goes on naming the folder listed, as long as the folders above it stay where they are.
struct Folder {
    std::string text;
    HANDLE self;
    HANDLE search;
    bool on_disk; // false for a text under "\\.\" or "\\?\" that names no folder on a disk
    // The pattern of the listing under way, upper-cased, where the system's matching is filtered:
    // it takes the short 8.3 names too, so "*.txt" would also list "abc.txtx" (short "ABC~1.TXT").
    std::u16string wanted;
    // Why the last listing found nothing, where that was no empty match: the folder is there and
    // can't be listed.
    DWORD listing_error = 0;
};

namespace {

// The special files of the Windows Subsystem for Linux: a socket, a FIFO, character and block
// devices. They are no regular files, and an open could reach the other end.
bool special_file(DWORD attributes, DWORD tag) {
    constexpr DWORD af_unix = 0x80000023;
    constexpr DWORD lx_fifo = 0x80000024;
    constexpr DWORD lx_chr = 0x80000025;
    constexpr DWORD lx_blk = 0x80000026;
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == af_unix || tag == lx_fifo || tag == lx_chr || tag == lx_blk);
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (also with the superscript digits), CONIN$ and
// CONOUT$: Win32 path handling turns such a name into the device, whatever its extension and
// trailing blanks.
bool names_device(std::u16string_view name) {
    std::u16string base(name.substr(0, std::min(name.find(u'.'), name.size())));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    base = ascii_upper_text(base);
    for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
        if (base == device)
            return true;
    constexpr std::u16string_view digits = u"123456789\u00B9\u00B2\u00B3";
    return base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) &&
           digits.find(base[3]) != std::u16string_view::npos;
}

// True when Win32 path handling, given the folder text and this name, reaches this very entry:
// not for a name that ends in a dot or a blank (both are dropped), a device name, or a name with
// a character that the path syntax reads otherwise (":" names a stream, "\" and "/" a folder).
bool name_reaches_itself(std::u16string_view name) {
    if (name == u"." || name == u"..")
        return true;
    if (name.empty() || name.back() == u'.' || name.back() == u' ')
        return false;
    for (const char16_t unit : name)
        if (unit < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(unit) != std::u16string::npos)
            return false;
    return !names_device(name);
}

void take_entry(const WIN32_FIND_DATAW& record, FolderEntry& entry) {
    const std::u16string_view name(reinterpret_cast<const char16_t*>(record.cFileName));
    const DWORD attributes = record.dwFileAttributes;
    const bool exact = code_page_encode_exact(name, entry.name);
    entry.attributes = attributes & (attribute_folder | attribute_hidden);
    if (stands_for_another_name(attributes, record.dwReserved0))
        entry.attributes |= attribute_link;
    // A name whose narrow form is not exact would name another entry, or none; so would one that
    // Win32 paths read otherwise. A device is no file; a read-only file is not to be written,
    // whatever rights the run has.
    const bool read_only_file =
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
        FILE_ATTRIBUTE_READONLY;
    const bool no_file =
        special_file(attributes, record.dwReserved0) || (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
    const bool unreachable = !exact || !name_reaches_itself(name);
    if (no_file || unreachable || read_only_file)
        entry.attributes |= attribute_no_open;
    // The first reason that applies: no file, then the name, then read-only.
    if (!no_file && unreachable)
        entry.attributes |= attribute_unreachable_name;
    else if (!no_file && read_only_file)
        entry.attributes |= attribute_read_only;
}

// True when the listing's pattern selects the entry by its long name.
bool wanted(const Folder& folder, const WIN32_FIND_DATAW& record) {
    if (folder.wanted.empty())
        return true;
    std::u16string name(reinterpret_cast<const char16_t*>(record.cFileName));
    upper_case_units(name);
    return wildcard_match_units(name, folder.wanted);
}

void end_search(Folder& folder) {
    if (folder.search != INVALID_HANDLE_VALUE)
        win32_call([&] { return FindClose(folder.search); });
    folder.search = INVALID_HANDLE_VALUE;
}

// Takes the first entry from `record` on that the pattern selects by its long name, fetching
// further ones as needed; false, with the listing ended, when none is left.
bool take_wanted(Folder& folder, WIN32_FIND_DATAW& record, FolderEntry& entry) {
    while (!wanted(folder, record)) {
        const auto [found, ok] = win32_call([&] { return FindNextFileW(folder.search, &record); });
        if (!found || !ok) {
            end_search(folder);
            return false;
        }
    }
    take_entry(record, entry);
    return true;
}

// Holds the folder itself; with `follow` unset a link in its place is not followed. Listing
// access where it is granted, else traversing: either takes part in sharing, which attribute
// access alone does not.
HANDLE open_self(const std::string& folder_text, bool follow) {
    // "" is the current folder, "C:" the current folder of that drive.
    const std::string text =
        folder_text.empty() || folder_text.back() == ':' ? folder_text + "." : folder_text;
    const std::u16string path = system_path(code_page_decode(text), folder_path_limit);
    if (path.empty())
        return INVALID_HANDLE_VALUE;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (const DWORD access : {DWORD{FILE_LIST_DIRECTORY}, DWORD{FILE_TRAVERSE}}) {
        handle = win32_call([&] {
                     return CreateFileW(as_wchar(path.c_str()), access | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        flags, nullptr);
                 }).value;
        if (handle != INVALID_HANDLE_VALUE)
            break;
    }
    return handle;
}

void close_handle(HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE)
        win32_call([&] { return CloseHandle(handle); });
}

} // namespace

Folder* folder_open(const std::string& folder_text, FolderFailure&) {
    // Nothing under "\\.\" or "\\?\" but a folder on a disk is opened or listed.
    if (!disk_path(code_page_decode(folder_text)))
        return new Folder{folder_text, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, false, {}, 0};
    // One that can't be opened may still be listed (or, as a drive that isn't there, not): the
    // listing decides; only its identity is then unknown, and it is not held.
    return new Folder{folder_text, open_self(folder_text, true), INVALID_HANDLE_VALUE, true, {}, 0};
}

Folder* folder_open_child(Folder&, const std::string&, const std::string& folder_text,
                          FolderFailure& failure) {
    // Without its trailing separator, the text names the entry itself, a link in its place too.
    const HANDLE self = open_self(folder_text.substr(0, folder_text.size() - 1), false);
    if (self == INVALID_HANDLE_VALUE) {
        failure = {folder_fault_other, "it can't be opened"};
        return nullptr;
    }
    HandleFacts facts{};
    if (!handle_facts(self, facts) || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        stands_for_another_name(facts.attributes, facts.tag)) {
        close_handle(self);
        failure = {folder_fault_not_folder, "it is no longer a folder"};
        return nullptr;
    }
    return new Folder{folder_text, self, INVALID_HANDLE_VALUE, true, {}, 0};
}

// A folder is listed by its text: its last listing tells.
bool folder_listable(Folder& folder, FolderFailure& failure) {
    switch (folder.listing_error) {
    case 0:
        return true;
    case ERROR_FILENAME_EXCED_RANGE:
        failure = {folder_fault_name_too_long, "its path is too long"};
        break;
    case ERROR_ACCESS_DENIED:
        failure = {folder_fault_denied, "access is denied"};
        break;
    default:
        failure = {folder_fault_other, "error " + std::to_string(folder.listing_error)};
    }
    return false;
}

bool folder_has_entry(Folder& folder, const std::string& name, FolderFailure& failure) {
    failure = {folder_fault_missing, "no such file or folder"};
    if (!folder.on_disk)
        return false; // nothing else is looked into
    const std::u16string path = system_path(code_page_decode(folder.text + name), file_path_limit);
    const DWORD attributes =
        win32_call([&] { return GetFileAttributesW(as_wchar(path.c_str())); }).value;
    return attributes != INVALID_FILE_ATTRIBUTES;
}

void folder_close(Folder* folder) {
    if (folder == nullptr)
        return;
    end_search(*folder);
    close_handle(folder->self);
    delete folder;
}

bool folder_search_first(Folder& folder, const std::string& pattern, ListingUse,
                         FolderEntry& entry) {
    end_search(folder);
    folder.listing_error = 0;
    if (!folder.on_disk)
        return false;
    // The folder's own limit counts: a folder that passes it is listed through "\\?\".
    const std::u16string query =
        system_path(code_page_decode(folder.text + pattern), folder_path_limit);
    if (query.empty())
        return false;
    // A name without wildcards is looked up as the system looks it up, a short name too; "*" and
    // "*.*" select every name.
    folder.wanted.clear();
    if (pattern.find_first_of("*?") != std::string::npos && pattern != "*" && pattern != "*.*") {
        folder.wanted = code_page_decode(pattern);
        upper_case_units(folder.wanted);
    }
    WIN32_FIND_DATAW record{};
    const auto [handle, ok] =
        win32_call([&] { return FindFirstFileW(as_wchar(query.c_str()), &record); });
    if (handle == INVALID_HANDLE_VALUE) {
        // Nothing that matches, or no folder there (gone since, or never): nothing to list.
        const DWORD error = ok ? 0 : win32_last_failure;
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES &&
            error != ERROR_PATH_NOT_FOUND)
            folder.listing_error = error;
        return false;
    }
    folder.search = handle;
    return take_wanted(folder, record, entry);
}

bool folder_search_next(Folder& folder, FolderEntry& entry) {
    if (folder.search == INVALID_HANDLE_VALUE)
        return false;
    WIN32_FIND_DATAW record{};
    const auto [found, ok] = win32_call([&] { return FindNextFileW(folder.search, &record); });
    if (!found || !ok) {
        end_search(folder);
        return false;
    }
    return take_wanted(folder, record, entry);
}

std::uint32_t root_attributes(const std::string& root) {
    const std::u16string path = code_page_decode(root);
    const DWORD attributes =
        win32_call([&] { return GetFileAttributesW(as_wchar(path.c_str())); }).value;
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & attribute_folder;
}

bool folder_identity(Folder& folder, FileIdentity& identity) {
    HandleFacts facts{};
    if (folder.self == INVALID_HANDLE_VALUE || !handle_facts(folder.self, facts) ||
        !facts.identity.known)
        return false;
    identity = facts.identity;
    return true;
}

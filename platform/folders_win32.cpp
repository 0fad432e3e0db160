#include "platform/folders.h"

#include "platform/code_page.h"
#include "platform/win32_call.h"

#include <algorithm>
#include <string_view>

// Win32 lists and opens by path, so an open folder is its folder text and the listing under way.
// The folder itself is held open without delete sharing, so that while it is walked nobody can
// rename it, remove it or put a link in its place: its text goes on naming the folder listed.
struct Folder {
    std::string text;
    HANDLE self;
    HANDLE search;
};

namespace {

// A junction, a folder or file symbolic link, a volume mount point: reparse points that stand
// for another name. A reparse point whose tag the platform doesn't report (Wine reports none) may
// lead anywhere, so it counts as one too; any other (a cloud placeholder, say) is an ordinary
// entry.
bool stands_for_another_name(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == 0 || IsReparseTagNameSurrogate(tag));
}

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

char16_t ascii_upper(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (also with the superscript digits), CONIN$ and
// CONOUT$: Win32 path handling turns such a name into the device, whatever its extension and
// trailing blanks.
bool names_device(std::u16string_view name) {
    std::u16string base(name.substr(0, std::min(name.find(u'.'), name.size())));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(), ascii_upper);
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
    const bool exact = code_page_encode_exact(name, entry.name);
    entry.attributes = record.dwFileAttributes & (attribute_folder | attribute_hidden);
    if (stands_for_another_name(record.dwFileAttributes, record.dwReserved0))
        entry.attributes |= attribute_link;
    // A name whose narrow form is not exact would name another entry, or none; so would one that
    // Win32 paths read otherwise.
    if (!exact || !name_reaches_itself(name) ||
        special_file(record.dwFileAttributes, record.dwReserved0))
        entry.attributes |= attribute_no_open;
}

void end_search(Folder& folder) {
    if (folder.search != INVALID_HANDLE_VALUE)
        win32_call([&] { return FindClose(folder.search); });
    folder.search = INVALID_HANDLE_VALUE;
}

// The folder itself, for its identity; with `follow` unset a link in its place is not followed.
HANDLE open_self(const std::string& folder_text, bool follow) {
    // "" is the current folder, "C:" the current folder of that drive.
    const std::string text =
        folder_text.empty() || folder_text.back() == ':' ? folder_text + "." : folder_text;
    const std::u16string path = code_page_decode(text);
    if (path.empty())
        return INVALID_HANDLE_VALUE;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return win32_call([&] {
               return CreateFileW(as_wchar(path.c_str()), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                                  nullptr);
           })
        .value;
}

// True when the handle is a folder, and no link: what the listing showed. Where the file system
// doesn't report the reparse tag, the attributes alone decide.
bool is_plain_folder(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO facts{};
    const auto [tagged, tag_ok] = win32_call([&] {
        return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &facts, sizeof facts);
    });
    if (!tagged || !tag_ok) {
        BY_HANDLE_FILE_INFORMATION plain{};
        const auto [got, ok] =
            win32_call([&] { return GetFileInformationByHandle(handle, &plain); });
        if (!got || !ok)
            return false;
        facts.FileAttributes = plain.dwFileAttributes;
        facts.ReparseTag = 0;
    }
    return (facts.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           !stands_for_another_name(facts.FileAttributes, facts.ReparseTag);
}

void close_handle(HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE)
        win32_call([&] { return CloseHandle(handle); });
}

} // namespace

const std::size_t query_text_limit = MAX_PATH - 1;

Folder* folder_open(const std::string& folder_text, bool& out_of_handles) {
    out_of_handles = false;
    // One that can't be opened may still be listed (or, as a drive that isn't there, not): the
    // listing decides; only its identity is then unknown.
    return new Folder{folder_text, open_self(folder_text, true), INVALID_HANDLE_VALUE};
}

Folder* folder_open_child(Folder&, const std::string&, const std::string& folder_text,
                          bool& out_of_handles) {
    out_of_handles = false;
    // Without its trailing separator, the text names the entry itself, a link in its place too.
    const HANDLE self = open_self(folder_text.substr(0, folder_text.size() - 1), false);
    if (self == INVALID_HANDLE_VALUE)
        return nullptr;
    if (!is_plain_folder(self)) {
        close_handle(self);
        return nullptr;
    }
    return new Folder{folder_text, self, INVALID_HANDLE_VALUE};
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
    const std::u16string query = code_page_decode(folder.text + pattern);
    if (query.empty())
        return false;
    WIN32_FIND_DATAW record{};
    const HANDLE handle =
        win32_call([&] { return FindFirstFileW(as_wchar(query.c_str()), &record); }).value;
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    folder.search = handle;
    take_entry(record, entry);
    return true;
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
    take_entry(record, entry);
    return true;
}

std::uint32_t root_attributes(const std::string& root) {
    const std::u16string path = code_page_decode(root);
    const DWORD attributes =
        win32_call([&] { return GetFileAttributesW(as_wchar(path.c_str())); }).value;
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & attribute_folder;
}

bool folder_identity(Folder& folder, std::uint64_t& volume, std::uint64_t& index) {
    if (folder.self == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION facts{};
    const auto [got, ok] =
        win32_call([&] { return GetFileInformationByHandle(folder.self, &facts); });
    if (!got || !ok)
        return false;
    volume = facts.dwVolumeSerialNumber;
    index = (static_cast<std::uint64_t>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow;
    return true;
}

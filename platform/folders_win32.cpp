#include "platform/folders.h"

#include "platform/win32_call.h"

// Win32 lists and opens by path, so an open folder is its folder text and the listing under way.
struct Folder {
    std::string text;
    HANDLE search;
};

namespace {

void take_entry(const WIN32_FIND_DATAA& record, FolderEntry& entry) {
    entry.attributes = record.dwFileAttributes;
    entry.name = record.cFileName;
}

void end_search(Folder& folder) {
    if (folder.search != INVALID_HANDLE_VALUE)
        win32_call([&] { return FindClose(folder.search); });
    folder.search = INVALID_HANDLE_VALUE;
}

} // namespace

const std::size_t query_text_limit = MAX_PATH - 1;

Folder* folder_open(const std::string& folder_text) {
    return new Folder{folder_text, INVALID_HANDLE_VALUE};
}

Folder* folder_open_child(Folder&, const std::string&, const std::string& folder_text,
                          bool& out_of_handles) {
    out_of_handles = false;
    return new Folder{folder_text, INVALID_HANDLE_VALUE};
}

void folder_close(Folder* folder) {
    if (folder == nullptr)
        return;
    end_search(*folder);
    delete folder;
}

bool folder_search_first(Folder& folder, const std::string& pattern, FolderEntry& entry) {
    end_search(folder);
    const std::string query = folder.text + pattern;
    WIN32_FIND_DATAA record{};
    const HANDLE handle = win32_call([&] { return FindFirstFileA(query.c_str(), &record); }).first;
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    folder.search = handle;
    take_entry(record, entry);
    return true;
}

bool folder_search_next(Folder& folder, FolderEntry& entry) {
    if (folder.search == INVALID_HANDLE_VALUE)
        return false;
    WIN32_FIND_DATAA record{};
    const auto [found, ok] = win32_call([&] { return FindNextFileA(folder.search, &record); });
    if (!found || !ok) {
        end_search(folder);
        return false;
    }
    take_entry(record, entry);
    return true;
}

std::uint32_t root_attributes(const std::string& root) {
    const DWORD attributes = win32_call([&] { return GetFileAttributesA(root.c_str()); }).first;
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

bool folder_identity(Folder&, std::uint64_t&, std::uint64_t&) {
    return false;
}

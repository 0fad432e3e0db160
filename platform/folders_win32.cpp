#include "platform/folders.h"

#include "platform/win32_call.h"

namespace {

void take_entry(const WIN32_FIND_DATAA& record, FolderEntry& entry) {
    entry.attributes = record.dwFileAttributes;
    entry.name = record.cFileName;
}

} // namespace

const std::size_t query_text_limit = MAX_PATH - 1;

bool folder_search_first(const std::string& query, FolderSearch& search, FolderEntry& entry) {
    WIN32_FIND_DATAA record{};
    const HANDLE handle = win32_call([&] { return FindFirstFileA(query.c_str(), &record); }).first;
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    take_entry(record, entry);
    search = handle;
    return true;
}

bool folder_search_next(FolderSearch search, FolderEntry& entry) {
    WIN32_FIND_DATAA record{};
    const auto [found, ok] = win32_call([&] { return FindNextFileA(search, &record); });
    if (!found || !ok)
        return false;
    take_entry(record, entry);
    return true;
}

void folder_search_close(FolderSearch search) {
    win32_call([&] { return FindClose(search); });
}

std::uint32_t root_attributes(const std::string& root) {
    const DWORD attributes = win32_call([&] { return GetFileAttributesA(root.c_str()); }).first;
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

bool folder_identity(const std::string&, std::uint64_t&, std::uint64_t&) {
    return false;
}

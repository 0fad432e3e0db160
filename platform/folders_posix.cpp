#include "platform/folders.h"

#include "platform/wildcard.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

struct Listing {
    DIR* folder;
    std::string pattern;
};

// Fills `entry` with the next name that matches the listing's pattern.
bool next_match(Listing& listing, FolderEntry& entry) {
    while (const dirent* item = ::readdir(listing.folder)) {
        const std::string_view name = item->d_name;
        if (!wildcard_match(name, listing.pattern))
            continue;
        bool folder = item->d_type == DT_DIR;
        if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
            struct stat facts {}; // links are followed; a dangling one is no folder
            folder = ::fstatat(::dirfd(listing.folder), item->d_name, &facts, 0) == 0 &&
                     S_ISDIR(facts.st_mode);
        }
        entry.attributes =
            (folder ? attribute_folder : 0) | (name[0] == '.' ? attribute_hidden : 0);
        entry.name.assign(name);
        return true;
    }
    return false;
}

} // namespace

const std::size_t query_text_limit = 4095; // PATH_MAX less its terminating zero

bool folder_search_first(const std::string& query, FolderSearch& search, FolderEntry& entry) {
    const std::size_t slash = query.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    if (name_start == query.size())
        return false; // empty, or ends with "/": names no entry
    const std::string folder = name_start == 0 ? "." : query.substr(0, name_start);
    DIR* opened = ::opendir(folder.c_str());
    if (opened == nullptr)
        return false;
    auto* listing = new Listing{opened, query.substr(name_start)};
    if (!next_match(*listing, entry)) {
        folder_search_close(listing);
        return false;
    }
    search = listing;
    return true;
}

bool folder_search_next(FolderSearch search, FolderEntry& entry) {
    return next_match(*static_cast<Listing*>(search), entry);
}

void folder_search_close(FolderSearch search) {
    auto* listing = static_cast<Listing*>(search);
    ::closedir(listing->folder);
    delete listing;
}

std::uint32_t root_attributes(const std::string& root) {
    struct stat facts {};
    if (::stat(root.c_str(), &facts) != 0)
        return 0;
    return S_ISDIR(facts.st_mode) ? attribute_folder : 0;
}

bool folder_identity(const std::string& folder_text, std::uint64_t& volume, std::uint64_t& index) {
    struct stat facts {};
    if (::stat(folder_text.empty() ? "." : folder_text.c_str(), &facts) != 0)
        return false;
    volume = static_cast<std::uint64_t>(facts.st_dev);
    index = static_cast<std::uint64_t>(facts.st_ino);
    return true;
}

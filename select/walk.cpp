#include "select/walk.h"

#include "platform/folders.h"
#include "platform/paths.h"
#include "replace/rewrite.h"

#include <set>
#include <utility>

namespace {

using FolderSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Calls `visit` for every entry that the query names; a query too long for the platform is
// passed over, never shortened, since a shortened one names other entries.
template <typename Visit> void for_each_entry(const std::string& query, Visit visit) {
    if (query.size() > query_text_limit)
        return;
    FolderSearch search = nullptr;
    FolderEntry entry{};
    if (!folder_search_first(query, search, entry))
        return;
    do {
        visit(entry);
    } while (folder_search_next(search, entry));
    folder_search_close(search);
}

void walk_level(RunState& state, const std::string& folder, const std::string& pattern,
                bool recurse, FolderSet& walked) {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    // A folder reached again through a link is not walked twice, so links can't loop.
    if (recurse && folder_identity(folder, volume, index) && !walked.emplace(volume, index).second)
        return;
    for_each_entry(folder + pattern, [&](const FolderEntry& entry) {
        if ((entry.attributes & attribute_folder) != 0) {
            ++state.folder_count;
            return;
        }
        ++state.file_count;
        rewrite_file(state, folder + entry.name);
    });
    if (!recurse)
        return;
    for_each_entry(folder + "*", [&](const FolderEntry& entry) {
        if ((entry.attributes & attribute_folder) == 0 ||
            (entry.attributes & attribute_hidden) != 0 || entry.name == "." || entry.name == "..")
            return;
        walk_level(state, folder + entry.name + path_separator, pattern, recurse, walked);
    });
}

} // namespace

void walk_folder(RunState& state, const std::string& folder, const std::string& pattern,
                 bool recurse) {
    FolderSet walked;
    walk_level(state, folder, pattern, recurse, walked);
}

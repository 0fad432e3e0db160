#include "select/walk.h"

#include "output/channels.h"
#include "platform/folders.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "replace/rewrite.h"

#include <set>
#include <utility>

namespace {

using FolderSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Calls `visit` for every entry of the folder that the pattern names; a query too long for the
// platform is passed over, never shortened, since a shortened one names other entries.
template <typename Visit>
void for_each_entry(Folder& folder, const std::string& folder_text, const std::string& pattern,
                    ListingUse use, Visit visit) {
    if (folder_text.size() + pattern.size() > query_text_limit)
        return;
    FolderEntry entry{};
    if (!folder_search_first(folder, pattern, use, entry))
        return;
    do {
        visit(entry);
    } while (folder_search_next(folder, entry));
}

// A signal that asked the process to end takes effect here, between files: the lines so far go
// out, no summary follows.
void end_if_asked() {
    if (termination_requested()) {
        stdout_flush();
        termination_finish();
    }
}

bool has_wildcard(const std::string& pattern) {
    return pattern.find_first_of("*?") != std::string::npos;
}

// `named`: the pattern is the name the user's path gave, so a link it names is followed.
void walk_level(RunState& state, Folder& folder, const std::string& folder_text,
                const std::string& pattern, bool recurse, bool named, FolderSet& walked) {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    // A folder reached again (through a mount, say) is not walked twice, so nothing loops.
    if (recurse && folder_identity(folder, volume, index) && !walked.emplace(volume, index).second)
        return;
    for_each_entry(folder, folder_text, pattern, listing_for_files, [&](const FolderEntry& entry) {
        end_if_asked();
        if ((entry.attributes & attribute_folder) != 0) {
            ++state.folder_count;
            return;
        }
        ++state.file_count;
        rewrite_file(state, folder, entry.name, entry.attributes, folder_text + entry.name,
                     named && (entry.attributes & attribute_link) != 0);
    });
    if (!recurse)
        return;
    for_each_entry(folder, folder_text, "*", listing_for_folders, [&](const FolderEntry& entry) {
        end_if_asked();
        constexpr std::uint32_t not_entered = attribute_hidden | attribute_link | attribute_no_open;
        if ((entry.attributes & attribute_folder) == 0 || (entry.attributes & not_entered) != 0 ||
            entry.name == "." || entry.name == "..")
            return;
        const std::string child_text = folder_text + entry.name + path_separator;
        bool out_of_handles = false;
        const FolderOwner child(folder_open_child(folder, entry.name, child_text, out_of_handles));
        if (child)
            walk_level(state, *child, child_text, pattern, recurse, false, walked);
        else if (out_of_handles && !state.told_folder_limit) {
            state.told_folder_limit = true;
            stderr_write_line("pellomarch: the system lets this process open no more folders; " +
                              child_text + " and folders as deep are passed over");
        }
    });
}

} // namespace

bool walk_folder(RunState& state, const std::string& folder, const std::string& pattern,
                 bool recurse) {
    bool out_of_handles = false;
    const FolderOwner top(folder_open(folder, out_of_handles));
    if (!top) {
        end_if_asked();
        // Not a folder that selects nothing: the run could not look.
        if (out_of_handles)
            stderr_write_line("pellomarch: the system lets this process open no more files; " +
                              (folder.empty() ? std::string(".") : folder) +
                              " could not be opened, nothing was done");
        return !out_of_handles;
    }
    state.files_mounted = files_mounted_under(*top);
    FolderSet walked;
    walk_level(state, *top, folder, pattern, recurse, !has_wildcard(pattern), walked);
    end_if_asked(); // a run that ends by a signal has no summary line
    return true;
}

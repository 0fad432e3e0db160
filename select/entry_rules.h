#pragma once
// The rules a walk applies to each entry it lists, on any thread: which names it never enters nor
// selects, which an exclusion leaves out, and how a folder that can't be listed is noted.
#include "cli/run_state.h"
#include "platform/folders.h"
#include "platform/paths.h"

#include <string>
#include <type_traits>

bool has_wildcard(const std::string& pattern);

// The folders of version control hold its own copies of the files: never entered nor selected.
bool version_control_name(const std::string& name);

// A ".gitignore" file, by its name alone: the file may hold no rule at all.
bool gitignore_name(const std::string& name);

// True when an exclusion names the entry; a pattern that ends with "/" names folders only.
bool excluded(const Settings& settings, const std::string& name, bool folder);

// Calls `visit` for every entry of the folder that the pattern names, until it returns false (one
// that returns nothing visits every entry); a query too long for the platform is passed over,
// never shortened, since a shortened one names other entries.
template <typename Visit>
void for_each_entry(Folder& folder, const std::string& folder_text, const std::string& pattern,
                    ListingUse use, Visit visit) {
    if (folder_text.size() + pattern.size() > query_text_limit)
        return;
    FolderEntry entry{};
    if (!folder_search_first(folder, pattern, use, entry))
        return;
    do {
        if constexpr (std::is_void_v<decltype(visit(entry))>)
            visit(entry);
        else if (!visit(entry))
            return;
    } while (folder_search_next(folder, entry));
}

// Notes a folder whose entries can't be listed: counted, and the first of them kept with why.
void note_unlisted(Tallies& tallies, const std::string& folder_text, const FolderFailure& failure);

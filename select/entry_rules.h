#pragma once
// The rules a walk applies to each entry it lists, on any thread: which names it never enters nor
// selects, which an exclusion leaves out, and how a folder that can't be listed is noted.
#include "cli/run_state.h"
#include "platform/folders.h"

#include <string>

bool has_wildcard(const std::string& pattern);

// The folders of version control hold its own copies of the files: never entered nor selected.
bool version_control_name(const std::string& name);

// A ".gitignore" file, by its name alone: the file may hold no rule at all.
bool gitignore_name(const std::string& name);

// True when an exclusion names the entry; a pattern that ends with "/" names folders only.
bool excluded(const Settings& settings, const std::string& name, bool folder);

// Notes a folder whose entries can't be listed: counted, and the first of them kept with why.
void note_unlisted(Tallies& tallies, const std::string& folder_text, const FolderFailure& failure);

#pragma once
// What git's ignore files leave out where a walk goes: the work tree that each folder belongs to
// (found upward from the walk's top, through a ".git" folder or a ".git" file's "gitdir:"), the
// ".gitignore" files from that tree's top down, its "info/exclude", and the excludes file that
// git's configuration names (core.excludesFile, else git/ignore under $XDG_CONFIG_HOME or
// $HOME/.config). A folder below that holds its own repository starts a tree with its own rules.
// Outside any work tree only the walked tree's own ".gitignore" files count.
#include "select/ignore_rules.h"

#include <cstddef>
#include <string>
#include <vector>

struct Folder;

// One work tree, or outside any the walked tree.
struct IgnoreScope {
    std::vector<IgnoreList> folders;  // the ".gitignore" lists from the top down to the walk's
    std::vector<IgnoreList> excludes; // info/exclude, then the excludes file
    std::string relative;             // the walk's folder from the top: empty or ending with "/"
};

struct IgnoreState {
    std::vector<IgnoreScope> scopes; // the innermost last
    std::string path;                // the entry's path being matched, kept to be written over
    // The excludes file that the system's and the user's configuration name, read once.
    bool user_config_read = false;
    bool user_excludes_given = false;
    std::string user_excludes;
};

// What entering a folder added, to be taken away on leaving it.
struct IgnoreMark {
    bool new_scope = false;
    bool new_list = false;
    std::size_t relative_length = 0;
};

// Sets the rules for a walk of the open folder `folder`, whose folder text is `folder_text`.
void ignore_start(IgnoreState& state, Folder& folder, const std::string& folder_text);

// True when the rules leave out the entry `name` of the folder the walk is in.
bool ignore_entry(IgnoreState& state, const std::string& name, bool folder);

// The walk enters its folder's subfolder `name`, open as `folder`, with the folder text
// `folder_text`; `ignore_leave` goes back up.
IgnoreMark ignore_enter(IgnoreState& state, Folder& folder, const std::string& folder_text,
                        const std::string& name);
void ignore_leave(IgnoreState& state, const IgnoreMark& mark);

#pragma once
// What the system has mounted inside a tree: a mount can show one file under two names.
#include <cstdint>
#include <set>
#include <utility>

struct Folder;

// The identities (volume, index) of the files, not folders, that a mount at or below the open
// folder `top` shows at its own name: a file bound over another name (POSIX: a bind mount of a
// file), which a walk may meet under both. Read once, from the system's table of mounts; empty
// where there is none such, or no table.
std::set<std::pair<std::uint64_t, std::uint64_t>> files_mounted_under(Folder& top);

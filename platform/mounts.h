#pragma once
// What the system has mounted inside a tree: a mount can show one file under two names.
#include "platform/files.h"

#include <set>

struct Folder;

// The identities of the files, not folders, that a mount at or below the open
// folder `top` shows at its own name: a file bound over another name (POSIX: a bind mount of a
// file), which a walk may meet under both. Read once, from the system's table of mounts; empty
// where there is none such, or no table.
std::set<FileIdentity> files_mounted_under(Folder& top);

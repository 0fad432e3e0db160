#pragma once
// What the POSIX file services need of an open folder.
#include "platform/folders.h"

// The folder's own descriptor, for opens relative to it; owned by the folder.
int folder_descriptor(Folder& folder);

// True when a user other than this process's may write the folder, and so put another entry in
// the place of one listed before it is opened: the folder is another user's (root's aside), or
// its group or everyone may write it. Known from the folder's identity where that was asked for,
// else asked of the system once.
bool folder_entries_may_be_swapped(Folder& folder);

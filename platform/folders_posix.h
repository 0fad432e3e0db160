#pragma once
// What the POSIX file services need of an open folder.
#include "platform/folders.h"

// The folder's own descriptor, for opens relative to it; owned by the folder.
int folder_descriptor(Folder& folder);

// From now on each listing asks for the regular files it is about to yield ahead of time, so that
// the disk reads them while earlier ones are searched: for a run whose files are not cached.
void folder_listings_read_ahead();

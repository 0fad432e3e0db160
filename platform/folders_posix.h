#pragma once
// What the POSIX file services need of an open folder.
#include "platform/folders.h"

// The folder's own descriptor, for opens relative to it; owned by the folder.
int folder_descriptor(Folder& folder);

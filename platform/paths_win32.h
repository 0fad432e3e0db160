#pragma once
// Win32 only: what the path syntax decides beyond paths.h, before anything is opened.
#include "platform/paths.h"

// Length of a "\\?\" or "\\.\" prefix at the path's start, with the "UNC\" behind it: units that
// pass the path to the system as it stands and are part of no name. 0 for a path without one.
std::size_t device_prefix_length(std::u16string_view path);

// True when the path can name a file or folder on a disk: a path on a drive letter, a UNC path
// or a volume GUID path ("Volume{...}\"), each with or without a "\\?\" or "\\.\" prefix, or a
// path relative to the current folder or drive. False for anything else under those prefixes
// (devices, named pipes, a volume itself), and for the named pipes and mailslots of a server.
bool disk_path(std::u16string_view path);

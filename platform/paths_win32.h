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

// The system's limits for a path without the "\\?\" prefix, in UTF-16 units with the terminating
// zero: MAX_PATH for a file, and less for a folder, so that a file name still fits into it.
constexpr std::size_t file_path_limit = 260;
constexpr std::size_t folder_path_limit = 248;

// The path as the system's Unicode calls take it: as it stands while its absolute form stays
// within `limit`; past that, the absolute form behind "\\?\" ("\\?\UNC\" for a share), which
// those calls take up to 32,767 units, so that no depth keeps a file or folder out of reach. A path
// with a "\\?\" or "\\.\" prefix is passed as it stands. Empty where the absolute form can't
// be had.
std::u16string system_path(std::u16string_view path, std::size_t limit);

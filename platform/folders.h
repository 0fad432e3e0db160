#pragma once
// Folder enumeration relative to an open folder, in the shape of the native find-file services.
#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr std::uint32_t attribute_hidden = 2;
constexpr std::uint32_t attribute_folder = 16;
// A symbolic link (Win32: a junction or symbolic link), listed as what it points to: the walk
// follows it only where the user's path names it.
constexpr std::uint32_t attribute_link = 0x400;
// An entry that is never opened nor entered: neither a regular file nor a folder (a FIFO, socket
// or device), or a name that would reach another entry than the one listed.
constexpr std::uint32_t attribute_no_open = 0x10000;
// Beside `attribute_no_open`, why (Win32) where the entry is a regular file: its name would reach
// another entry, or none; it is read-only.
constexpr std::uint32_t attribute_unreachable_name = 0x20000;
constexpr std::uint32_t attribute_read_only = 1;

struct FolderEntry {
    std::uint32_t attributes;
    std::string name;
};

// An open folder. Its entries are listed and opened relative to it, so a name found in it never
// reaches into another folder put in its place.
struct Folder;

// Why a folder, or an entry in it, can't be had.
enum FolderFault {
    folder_fault_none,
    folder_fault_missing,        // no such entry, on the way or at the end
    folder_fault_not_folder,     // an entry on the way, or the folder itself, is no folder
    folder_fault_denied,         // permission denied
    folder_fault_out_of_handles, // the process may hold no more open files
    folder_fault_name_too_long,  // a name on the way is longer than the file system takes
    folder_fault_other,
};

struct FolderFailure {
    FolderFault fault = folder_fault_none;
    std::string reason; // the system's words, in lower case ("permission denied")
};

// Opens the folder that the folder text names (empty: the current folder), as the system resolves
// it, links included. Null, with `failure` saying why, when it can't be opened. (Win32: a folder
// is always had; its listing tells what is there.)
Folder* folder_open(const std::string& folder_text, FolderFailure& failure);

// Opens the subfolder `name` of `parent`, never through a link; `folder_text` is its full folder
// text. Null when it can't be opened or is no longer a folder, with `failure` saying why.
Folder* folder_open_child(Folder& parent, const std::string& name, const std::string& folder_text,
                          FolderFailure& failure);

// True when the folder's entries can be listed; false, with `failure` saying why, for a folder
// that may be entered but not read, whose entries can only be looked up by name.
bool folder_listable(Folder& folder, FolderFailure& failure);

// True when the folder holds an entry of that name, a dangling link too; else `failure` says why.
bool folder_has_entry(Folder& folder, const std::string& name, FolderFailure& failure);

void folder_close(Folder* folder);

struct FolderCloser {
    void operator()(Folder* folder) const { folder_close(folder); }
};
using FolderOwner = std::unique_ptr<Folder, FolderCloser>;

// What a listing is for: the files it yields are read soon (their reading may be asked for ahead
// of time), or only its folders are wanted.
enum ListingUse { listing_for_files, listing_for_folders };

// Lists the entries of the folder whose names match the pattern ("*" and "?"), one listing at a
// time per folder: a new first call starts it again. False when no (further) entry matches.
bool folder_search_first(Folder& folder, const std::string& pattern, ListingUse use,
                         FolderEntry& entry);
bool folder_search_next(Folder& folder, FolderEntry& entry);

// Attribute word of a root folder ("/", or a drive root such as "C:\"); 0 when it can't be had.
std::uint32_t root_attributes(const std::string& root);

// Identity of a folder, to walk no folder twice. False where it can't be had or isn't known.
bool folder_identity(Folder& folder, FileIdentity& identity);

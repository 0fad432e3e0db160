#pragma once
// Folder enumeration relative to an open folder, in the shape of the native find-file services.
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

struct FolderEntry {
    std::uint32_t attributes;
    std::string name;
};

// An open folder. Its entries are listed and opened relative to it, so a name found in it never
// reaches into another folder put in its place.
struct Folder;

// Longest query (folder text and pattern), in bytes, that an enumeration takes.
extern const std::size_t query_text_limit;

// Opens the folder that the folder text names (empty: the current folder), as the system resolves
// it, links included. Null when it can't be opened; `out_of_handles` then tells that the process
// may hold no more open folders.
Folder* folder_open(const std::string& folder_text, bool& out_of_handles);

// Opens the subfolder `name` of `parent`, never through a link; `folder_text` is its full folder
// text. Null when it can't be opened or is no longer a folder; `out_of_handles` then tells that
// the process may hold no more open folders.
Folder* folder_open_child(Folder& parent, const std::string& name, const std::string& folder_text,
                          bool& out_of_handles);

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

// Identity of a folder, to walk no folder twice. False where it can't be had.
bool folder_identity(Folder& folder, std::uint64_t& volume, std::uint64_t& index);

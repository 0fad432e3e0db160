#pragma once
// Folder enumeration and attribute queries, in the shape of the native find-file services.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::uint32_t attribute_hidden = 2;
constexpr std::uint32_t attribute_folder = 16;

struct FolderEntry {
    std::uint32_t attributes;
    std::string name;
};

using FolderSearch = void*;

// Longest query (folder text and pattern), in bytes, that an enumeration takes.
extern const std::size_t query_text_limit;

// Starts an enumeration of the entries that the query names: a folder text, taken literally,
// followed by a name pattern with "*" and "?". Returns false when nothing matches.
bool folder_search_first(const std::string& query, FolderSearch& search, FolderEntry& entry);
bool folder_search_next(FolderSearch search, FolderEntry& entry);
void folder_search_close(FolderSearch search);

// Attribute word of a root folder ("/", or a drive root such as "C:\"); 0 when it can't be had.
std::uint32_t root_attributes(const std::string& root);

// Identity of a folder, to walk no folder twice. False where the platform gives none; there the
// query limit ends every folder loop.
bool folder_identity(const std::string& folder_text, std::uint64_t& volume, std::uint64_t& index);

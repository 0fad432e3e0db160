#pragma once
// The path syntax of the platform: separators, roots and length limits.
#include <cstddef>
#include <string>
#include <string_view>

// POSIX: separators that follow each other are one ("a//" names "a"); Win32: a second trailing
// "\" makes a path name nothing.
extern const bool repeated_separators_are_one;

// The separator put between a folder text and a name.
extern const char path_separator;

// The length limits of paths:
// the longest path, in UTF-16 units, that the split into folder part and name takes;
extern const std::size_t split_length_limit;
// the longest query (folder text and pattern), in bytes, that an enumeration takes;
extern const std::size_t query_text_limit;
// the longest path of a file to be opened (POSIX: bytes; Win32: UTF-16 units).
extern const std::size_t open_path_limit;

// True for a unit that separates folder names ("/"; on Win32 "\" and "/"). Tested on the wide
// form: in a double-byte code page the second byte of a character may be the byte of "\".
bool is_path_separator(char16_t unit);

// True for a unit after which a name part begins (a separator; on Win32 also the drive's ":").
bool ends_folder_part(char16_t unit);

// True when the path names a root ("/"; on Win32 a drive "C:", "C:\" or "C:/", or a share
// "\\server\share" with or without its last separator); `query` is then the text to ask for its
// attributes.
bool root_path(std::string_view path, std::string& query);

// The path as a diff's header names it for patch tools: Win32 writes "/" between names, which
// every patch tool reads, Windows ones too; POSIX keeps the path as it is.
std::string patch_path(std::string_view path);
// POSIX: names differ by letter case; Win32: they don't, "A.TXT" names "a.txt".
extern const bool names_ignore_case;

// The full path of the folder that `folder_text` names (empty: the current folder), with no
// trailing separator but on a root (POSIX: the one the system resolves it to, links followed);
// false when it can't be had.
bool full_folder_path(const std::string& folder_text, std::string& full);

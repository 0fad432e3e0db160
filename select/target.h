#pragma once
// Turning the path argument into the folder part and the pattern that the walk works with.
#include <cstdint>
#include <string>
#include <string_view>

struct Target {
    std::string folder;  // empty, or ends with the separator
    std::string pattern; // matched against the names in every folder walked
};

// A folder (or root) selects all its entries; any other path stays as it is and its last
// component is the pattern. A last component with "*" or "?" is always a pattern.
Target resolve_target(const std::string& path);

// The helpers below take the path's UTF-16 form, `units`, which `resolve_target` makes once.

// Attribute word of what the path names, 0 when nothing is found.
std::uint32_t path_attributes(const std::string& path, std::u16string_view units);

// The path with a trailing separator.
std::u16string add_backslash(std::u16string_view units);

// Folder part up to and including the last separator, and the name after it, as narrow texts;
// both empty for a path that is empty or too long to split.
Target split_path(std::u16string_view units);

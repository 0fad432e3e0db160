#pragma once
// Name matching against a pattern by the rules of a path's last component on this platform: the
// walk's selection (POSIX, whose listing has no wildcards of its own) and its exclusions.
#include <string_view>

// "*" matches any run of characters, "?" exactly one character, every other character itself. A
// pattern that ends in ".*" also matches the names that the pattern without those two characters
// matches. POSIX: case-sensitive, a character being a UTF-8 sequence or one byte that isn't valid
// UTF-8. Win32: the long name, case-insensitive, in the ANSI code page's characters.
bool wildcard_match(std::string_view name, std::string_view pattern);

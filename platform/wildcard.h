#pragma once
// Name matching against a pattern by the rules of a path's last component on this platform: the
// walk's selection (POSIX, whose listing has no wildcards of its own; Win32, behind the system's
// own matching, which takes the short 8.3 names too) and its exclusions.
#include <string_view>

// "*" matches any run of characters, "?" exactly one character, every other character itself. A
// pattern that ends in ".*" also matches the names that the pattern without those two characters
// matches. POSIX: case-sensitive, a character being a UTF-8 sequence or one byte that isn't valid
// UTF-8. Win32: the rules of DIR on the long name, case-insensitive, on UTF-16 units: besides the
// above, a "*" right before a "." takes no name's last dot, a "?" at a dot or at the name's end
// matches nothing there ("a?.txt" matches "a.txt"), and a "." before "*" or "?" or at the
// pattern's end also matches the name's end ("*." matches the names without a dot).
bool wildcard_match(std::string_view name, std::string_view pattern);

#pragma once
// POSIX only: name matching against a pattern as the Win32 directory listing does it, for the
// POSIX listing, which has no wildcards of its own.
#include <string_view>

// "*" matches any run of characters, "?" exactly one character (a UTF-8 sequence, or one byte that
// isn't valid UTF-8), every other character itself, case-sensitively. A pattern that ends in ".*"
// also matches the names that the pattern without those two characters matches.
bool wildcard_match(std::string_view name, std::string_view pattern);

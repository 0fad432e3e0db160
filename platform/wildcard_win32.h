#pragma once
// Win32 only: the DIR rules of wildcard.h on UTF-16 units, for the listing, which upper-cases
// each pattern once and each name as it comes.
#include <string_view>

// True when the name matches the pattern; both already upper-cased (`upper_case_units`).
bool wildcard_match_units(std::u16string_view name, std::u16string_view pattern);

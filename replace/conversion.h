#pragma once
// The two forms of text, narrow (code-page bytes) and wide (UTF-16 units), meet only here.
#include <string>
#include <string_view>

// Between the code page and UTF-16; a conversion that fails gives the empty text.
std::u16string to_wide(std::string_view text);
std::string to_narrow(std::u16string_view text);

// The same units with lower-case letters made upper-case; the length never changes.
std::u16string upper_case(std::u16string_view text);

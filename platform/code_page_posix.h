#pragma once
// What the POSIX code page, UTF-8 with its lone bytes carried through, has beyond code_page.h.
#include "platform/code_page.h"

#include <cstddef>
#include <string_view>

// Length of the character that starts at bytes[0]: a valid sequence, or 1 for any other byte.
// For the listing's wildcard matcher, where "?" takes one whole character. Requires a non-empty
// view.
std::size_t code_page_character_length(std::string_view bytes);

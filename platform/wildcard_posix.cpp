#include "platform/wildcard.h"

#include "platform/code_page_posix.h"

namespace {

// Greedy matching with backtracking to the last "*"; both "*" and "?" step over whole
// characters, so a match never ends inside a multi-byte character.
bool match_plain(std::string_view name, std::string_view pattern) {
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos; // pattern index after the last "*"
    std::size_t star_name = 0;                 // name index that "*" would take up to next
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_name = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            n += code_page_character_length(name.substr(n));
            ++p;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++n;
            ++p;
        } else if (star != std::string_view::npos) {
            star_name += code_page_character_length(name.substr(star_name));
            n = star_name;
            p = star;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool wildcard_match(std::string_view name, std::string_view pattern) {
    if (match_plain(name, pattern))
        return true;
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           match_plain(name, pattern.substr(0, pattern.size() - 2));
}

#include "platform/wildcard.h"

#include "platform/code_page.h"

#include <string>

namespace {

// Greedy matching with backtracking to the last "*", on UTF-16 units upper-cased.
bool match_plain(std::u16string_view name, std::u16string_view pattern) {
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::u16string_view::npos; // pattern index after the last "*"
    std::size_t star_name = 0;                    // name index that "*" would take up to next
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = ++p;
            star_name = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (star != std::u16string_view::npos) {
            n = ++star_name;
            p = star;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool wildcard_match(std::string_view name, std::string_view pattern) {
    std::u16string units = code_page_decode(name);
    std::u16string wanted = code_page_decode(pattern);
    upper_case_units(units);
    upper_case_units(wanted);
    if (match_plain(units, wanted))
        return true;
    return wanted.size() >= 2 && wanted.ends_with(u".*") &&
           match_plain(units, std::u16string_view(wanted).substr(0, wanted.size() - 2));
}

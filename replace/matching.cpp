#include "replace/matching.h"

#include "platform/code_page.h"

#include <limits>
#include <new>

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Index of the first occurrence at or after `from`, or npos. std::string_view::find leads with
// memchr on the first unit and compares the rest only there.
std::size_t next_occurrence(std::string_view text, std::string_view find, std::size_t from) {
    return text.find(find, from);
}

// The wide search runs over the bytes of both texts and keeps only matches at even byte offsets,
// which are the starts of units.
std::size_t next_occurrence(std::u16string_view text, std::u16string_view find, std::size_t from) {
    const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    const std::string_view pattern(reinterpret_cast<const char*>(find.data()), find.size() * 2);
    std::size_t at = from * 2;
    for (;;) {
        at = bytes.find(pattern, at);
        if (at == npos)
            return npos;
        if (at % 2 == 0)
            return at / 2;
        ++at;
    }
}

template <typename Char>
std::int32_t find_position_units(std::basic_string_view<Char> text,
                                 std::basic_string_view<Char> find) {
    if (text.empty())
        return 0;
    if (find.empty())
        return 1;
    const std::size_t at = next_occurrence(text, find, 0);
    return at == npos ? 0 : static_cast<std::int32_t>(at + 1);
}

template <typename Char>
bool replace_all_units(std::basic_string_view<Char> text, std::basic_string_view<Char> find,
                       std::basic_string_view<Char> replacement, std::basic_string<Char>& result) {
    if (find.empty() || text.size() < find.size()) {
        result.assign(text);
        return true;
    }
    std::int64_t count = 0;
    for (std::size_t at = next_occurrence(text, find, 0); at != npos;
         at = next_occurrence(text, find, at + find.size()))
        ++count;
    if (count == 0) {
        result.assign(text);
        return true;
    }
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    const std::int64_t change = count * (static_cast<std::int64_t>(replacement.size()) -
                                         static_cast<std::int64_t>(find.size()));
    const std::int64_t change_bytes = change * static_cast<std::int64_t>(sizeof(Char));
    const std::int64_t length = static_cast<std::int64_t>(text.size()) + change;
    if (change_bytes > limit || change_bytes < -limit - 1 || length > limit)
        return false;
    std::basic_string<Char> built;
    try {
        built.reserve(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::size_t done = 0;
    for (std::size_t at = next_occurrence(text, find, 0); at != npos;
         at = next_occurrence(text, find, at + find.size())) {
        built.append(text.substr(done, at - done));
        built.append(replacement);
        done = at + find.size();
    }
    built.append(text.substr(done));
    result = std::move(built);
    return true;
}

} // namespace

std::int32_t find_position(std::string_view text, std::string_view find) {
    return find_position_units(text, find);
}

std::int32_t find_position(std::u16string_view text, std::u16string_view find) {
    return find_position_units(text, find);
}

bool replace_all(std::string_view text, std::string_view find, std::string_view replacement,
                 std::string& result) {
    return replace_all_units(text, find, replacement, result);
}

bool replace_all(std::u16string_view text, std::u16string_view find,
                 std::u16string_view replacement, std::u16string& result) {
    return replace_all_units(text, find, replacement, result);
}

std::u16string to_wide(std::string_view text) {
    if (text.empty())
        return {};
    try {
        return code_page_decode(text);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::string to_narrow(std::u16string_view text) {
    if (text.empty())
        return {};
    try {
        return code_page_encode(text);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::u16string upper_case(std::u16string_view text) {
    std::u16string copy(text);
    upper_case_units(copy);
    return copy;
}

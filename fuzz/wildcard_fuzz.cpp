// The wildcard matcher against a small backtracking reference, on names and patterns made of
// "*", "?", "." and letters.
#include "platform/wildcard.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool reference(const std::string& name, std::size_t n, const std::string& pattern, std::size_t p) {
    if (p == pattern.size())
        return n == name.size();
    if (pattern[p] == '*') {
        for (std::size_t k = n; k <= name.size(); ++k)
            if (reference(name, k, pattern, p + 1))
                return true;
        return false;
    }
    if (n == name.size())
        return false;
    return (pattern[p] == '?' || pattern[p] == name[n]) && reference(name, n + 1, pattern, p + 1);
}

bool reference_match(const std::string& name, const std::string& pattern) {
    if (reference(name, 0, pattern, 0))
        return true;
    return pattern.size() >= 2 && pattern.ends_with(".*") &&
           reference(name, 0, pattern.substr(0, pattern.size() - 2), 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name;
    std::string pattern;
    bool in_pattern = false;
    for (std::size_t i = 0; i < size && i < 40; ++i) {
        if (data[i] == 0xFF) {
            in_pattern = true;
            continue;
        }
        const char c = "*?.ab"[data[i] % 5];
        if (in_pattern)
            pattern += c;
        else if (c != '*' && c != '?')
            name += c;
    }
    if (wildcard_match(name, pattern) != reference_match(name, pattern))
        std::abort();
    return 0;
}

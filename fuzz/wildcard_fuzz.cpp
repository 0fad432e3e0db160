// The wildcard matcher against a small backtracking reference, on names and patterns made of
// "*", "?", "." and letters.
#include "platform/wildcard.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Plain recursive matching, remembered per (name index, pattern index) so that runs of "*" stay
// cheap; -1 unknown, 0 no, 1 yes.
bool reference(const std::string& name, std::size_t n, const std::string& pattern, std::size_t p,
               std::vector<signed char>& memo) {
    // A row has pattern.size() + 1 entries because p may equal the pattern's length: for "a*", n =
    // 1 and p = 2 land on 1 * 3 + 2 = 5. The reference stays valid during the recursion because
    // the vector is never resized.
    signed char& known = memo[n * (pattern.size() + 1) + p];
    if (known >= 0)
        return known == 1;
    bool match;
    if (p == pattern.size()) {
        match = n == name.size();
    } else if (pattern[p] == '*') {
        // The star either ends here or takes one character and stays. Both calls raise p or n, so
        // the recursion can't come back to an entry still being worked out.
        match = reference(name, n, pattern, p + 1, memo) ||
                (n < name.size() && reference(name, n + 1, pattern, p, memo));
    } else {
        match = n < name.size() && (pattern[p] == '?' || pattern[p] == name[n]) &&
                reference(name, n + 1, pattern, p + 1, memo);
    }
    known = match ? 1 : 0;
    return match;
}

bool reference(const std::string& name, const std::string& pattern) {
    std::vector<signed char> memo((name.size() + 1) * (pattern.size() + 1), -1);
    return reference(name, 0, pattern, 0, memo);
}

bool reference_match(const std::string& name, const std::string& pattern) {
    if (reference(name, pattern))
        return true;
    // A trailing ".*" may also stand for no extension at all: "a.*" accepts "a" because the cut
    // pattern "a" does.
    return pattern.size() >= 2 && pattern.ends_with(".*") &&
           reference(name, pattern.substr(0, pattern.size() - 2));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name;
    std::string pattern;
    bool in_pattern = false;
    for (std::size_t i = 0; i < size && i < 200; ++i) {
        // The first 0xFF ends the name and later ones are skipped; without one the pattern stays
        // empty.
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
    // A disagreement in either direction aborts, which the fuzzer records as a crash.
    if (wildcard_match(name, pattern) != reference_match(name, pattern))
        std::abort();
    return 0;
}

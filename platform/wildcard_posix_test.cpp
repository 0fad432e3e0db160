/*
 * Checks wildcard_match against a table of names, patterns and expected results, among them the
 * trailing ".*" rule and characters of more than one byte.
 */
#include "platform/wildcard.h"

#include <gtest/gtest.h>

namespace {

TEST(WildcardMatch, MatchesAsTheNativeListingDoes) {
    // "readme" matches "*.*" only on the second try, with the ".*" dropped. The literals are split
    // before "c" because the hex escape would take it as another digit.
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"a.txt", "*.txt", true},
        {"a.txt", "*.TXT", false},
        {"old.txt", "*.txt", true},
        {"a.txt.bak", "*.txt", false},
        {"readme", "*.*", true},
        {"readme", "*", true},
        {".", "*.*", true},
        {"..", "*", true},
        {".env", "*", true},
        {"a.b", "*.*", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"a\xC3\xA9"
         "c",
         "a?c", true},
        {"a\xFF"
         "c",
         "a?c", true},
        {"a\xC3\xA9"
         "c",
         "a??c", false},
        {"file.txt", "file.txt", true},
        {"file.txt", "file", false},
        {"file", "file.*", true},
        {"abc", "", false},
        {"", "*", true},
        {"aXbXc", "a*b*c", true},
        {"abcb", "*b", true},
        {"abcd", "*b", false},
        {"x.txt", "?.txt", true},
    };
    // A failed pair doesn't stop the loop; the trace names it.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(wildcard_match(c.name, c.pattern), c.match);
    }
}

} // namespace

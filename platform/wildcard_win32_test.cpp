/*
 * Checks wildcard_match against a table of names and patterns, many of them about what "*", "?"
 * and "." take at a dot or at the name's end.
 */
#include "platform/wildcard.h"

#include <gtest/gtest.h>

namespace {

// The rules of DIR on long names; the letters compare case-insensitively.
TEST(Win32WildcardMatch, MatchesAsDirDoesOnTheLongName) {
    // "a.txt" fails "*.": the run may not take the last dot, so the "." takes it and no step is
    // left for "txt". "ab" matches "*.?" because at the name's end both "." and "?" take nothing.
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"a.txt", "*.txt", true},
        {"A.TXT", "*.txt", true},
        {"abc.txtx", "*.txt", false},
        {"a.txt.txt", "*.txt", true},
        {"a.b.c", "*.b*", true},
        {"readme", "*.*", true},
        {".", "*.*", true},
        {"..", "*.*", true},
        {"a.b.c", "*.*", true},
        {"readme", "*", true},
        {"", "*", true},
        {"readme", "*.", true},
        {"a.txt", "*.", false},
        {".", "*.", true},
        {"file", "file.*", true},
        {"file.x", "file.*", true},
        {"file", "file.", true},
        {"a.txt", "a?.txt", true},
        {"ab.txt", "a?.txt", true},
        {"abc.txt", "a?.txt", false},
        {"a", "a??", true},
        {"abc", "a??", true},
        {"abcd", "a??", false},
        {"a.x", "a??.x", true},
        {"ac", "a?c", false},
        {"a.c", "a?c", false},
        {"abc", "a?c", true},
        {"ab", "*.?", true},
        {"ab.c", "*.?", true},
        {"ab.cd", "*.?", false},
        {"x", "?", true},
        {".", "?", false},
        {"aXbXc", "a*b*c", true},
        {"abcd", "*b", false},
        {"file.txt", "FILE.TXT", true},
        {"file.txt", "file", false},
        {"abc", "", false},
        {"", "", true},
    };
    // A failed pair is printed with its quotes, so an empty text shows, and the loop goes on.
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.name, c.pattern), c.match)
            << '"' << c.name << "\" ~ \"" << c.pattern << '"';
}

} // namespace

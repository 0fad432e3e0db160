/*
 * Checks that a list of names cut from raw bytes comes out the same however the bytes are split
 * between reads: each case feeds one list to a fresh cutter in pieces of several sizes, then
 * compares all the names with one expected result.
 */
#include "select/file_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The names that the list's bytes give, fed in pieces of `step` bytes; "!" marks a name that is
// not exact.
std::vector<std::string> names_of(std::string_view bytes, bool null_names, bool windows_text,
                                  std::size_t step) {
    NameCutter cutter;
    cutter.null_names = null_names;
    cutter.windows_text = windows_text;
    std::vector<std::string> names;
    const TakeName take = [&](const std::string& name, bool exact) {
        names.push_back(exact ? name : "!");
    };
    // `substr` shortens the last piece to what is left, so `step` need not divide the size.
    for (std::size_t at = 0; at < bytes.size(); at += step)
        names_cut(cutter, bytes.substr(at, step), take);
    names_finish(cutter, take);
    return names;
}

TEST(NameCutter, LinesNulsAndEncodingsInAnyPieces) {
    using Names = std::vector<std::string>;
    for (const std::size_t step : {1U, 2U, 3U, 100U}) {
        EXPECT_EQ(names_of("a\nb c\n\nd", false, false, step), (Names{"a", "b c", "", "d"}));
        EXPECT_EQ(names_of("a\r\nb\n", false, false, step), (Names{"a\r", "b"}));
        EXPECT_EQ(names_of("a\r\nb\n", false, true, step), (Names{"a", "b"}));
        EXPECT_EQ(names_of(std::string_view("a\nb\0c\0", 6), true, false, step),
                  (Names{"a\nb", "c"}));
        // UTF-8 after its mark, in the ANSI code page that the tests' host gives (UTF-8 there).
        EXPECT_EQ(names_of("\xEF\xBB\xBF\xC3\xA9\r\n\xC3\n", false, true, step),
                  (Names{"\xC3\xA9", "!"}));
        EXPECT_EQ(names_of(std::string_view("\xFF\xFE"
                                            "a\0\r\0\n\0b\0",
                                            10),
                           false, true, step),
                  (Names{"a", "b"}));
        // The zero byte inside "a" in UTF-16 must not end the name; only a whole zero unit does.
        // 0xD800 is a high surrogate without its partner, so the second name is not exact.
        EXPECT_EQ(names_of(std::string_view("\xFF\xFE"
                                            "a\0\0\0\0\xD8\0\0",
                                            10),
                           true, true, step),
                  (Names{"a", "!"}));
        // Two bytes of the three-byte mark are no mark, so they come out as a name at the end.
        EXPECT_EQ(names_of("\xEF\xBB", false, true, step), (Names{"\xEF\xBB"}));
    }
}

} // namespace

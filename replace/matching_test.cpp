#include "replace/matching.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::u16string wide(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

TEST(FindPosition, NarrowAndWideAgreeOnTheTable) {
    const struct {
        const char* text;
        const char* find;
        std::int32_t position;
    } cases[] = {
        {"banana", "na", 3}, {"banana", "NA", 0}, {"banana", "x", 0}, {"", "a", 0},
        {"abc", "", 1},      {"ab", "abc", 0},    {"aab", "ab", 2},   {"abcabcd", "abcd", 4},
        {"x /h", "/H", 0},   {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.find);
        EXPECT_EQ(find_position(std::string_view(c.text), c.find), c.position);
        EXPECT_EQ(find_position(std::u16string_view(wide(c.text)), wide(c.find)), c.position);
    }
    using namespace std::string_view_literals;
    EXPECT_EQ(find_position("a\0b"sv, "\0b"sv), 2); // a zero unit is an ordinary unit
}

TEST(ReplaceAll, NarrowAndWideAgreeOnTheTable) {
    const struct {
        const char *text, *find, *replacement, *result;
    } cases[] = {
        {"banana", "a", "b", "bbnbnb"},
        {"aaaaa", "aa", "x", "xxa"},
        {"banana", "an", "anan", "banananana"},
        {"banana", "na", "", "ba"},
        {"abc", "", "x", "abc"},
        {"ab", "abc", "x", "ab"},
        {"abab", "ab", "ab", "abab"},
        {"aAa", "A", "x", "axa"},
        {"xxabcdabcdyabc", "abcd", "Z", "xxZZyabc"},
        {"", "x", "y", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.find + " / " + c.replacement);
        std::string narrow = "untouched";
        ASSERT_TRUE(replace_all(c.text, c.find, c.replacement, narrow));
        EXPECT_EQ(narrow, c.result);
        std::u16string units;
        ASSERT_TRUE(replace_all(wide(c.text), wide(c.find), wide(c.replacement), units));
        EXPECT_EQ(units, wide(c.result));
    }
}

TEST(ReplaceAll, FailsWhenTheNewLengthDoesNotFit) {
    // 2^16 occurrences growing by 2^15 units each: 2^31 units, one past the limit.
    const std::string text(1 << 16, 'a');
    const std::string replacement((1 << 15) + 1, 'b');
    std::string result = "untouched";
    EXPECT_FALSE(replace_all(text, "a", replacement, result));
    EXPECT_EQ(result, "untouched");
    // In the wide form the change counted in bytes is twice the change in units: 2^15 occurrences
    // growing by 2^15 units are 2^30 units, which fit, but 2^31 bytes, which don't.
    const std::u16string units(1 << 15, u'a');
    std::u16string wide_result = u"untouched";
    EXPECT_FALSE(replace_all(units, u"a", std::u16string((1 << 15) + 1, u'b'), wide_result));
    EXPECT_EQ(wide_result, u"untouched");
}

TEST(FindPosition, WideMatchesStartOnUnitsOnly) {
    // The bytes 20 41 00 42 00 20 hold "AB" from byte offset 1, which is no unit boundary.
    const char bytes[] = {0x20, 0x41, 0x00, 0x42, 0x00, 0x20};
    std::u16string units(3, u'\0');
    std::memcpy(units.data(), bytes, sizeof bytes);
    EXPECT_EQ(find_position(std::u16string_view(units), u"AB"), 0);
    EXPECT_EQ(find_position(std::u16string_view(u"\x4100"
                                                u"AB"),
                            u"AB"),
              2);
}

// More occurrences than the counting pass keeps: the building pass searches on behind the last
// one kept, with the same result.
TEST(ReplaceAll, MoreOccurrencesThanThePlanKeeps) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        text += "ab";
        expected += "xyb";
    }
    ReplacementPlan plan;
    ASSERT_TRUE(plan_replacement(text, "a", "xy", plan));
    EXPECT_FALSE(plan.complete);
    EXPECT_EQ(plan.length, 300000);
    std::string result;
    ASSERT_TRUE(replace_all(text, "a", "xy", result));
    EXPECT_EQ(result, expected);
    std::u16string units;
    ASSERT_TRUE(replace_all(std::u16string(text.begin(), text.end()), u"a", u"xy", units));
    EXPECT_EQ(units, std::u16string(expected.begin(), expected.end()));
}

// The search works a block of positions at a time: occurrences on either side of a block's edge,
// and one that ends at the very end of the text.
TEST(FindPosition, FindsOccurrencesAcrossBlockEdges) {
    for (const std::size_t offset :
         {0u, 1u, 1021u, 1022u, 1023u, 1024u, 1025u, 2047u, 2048u, 4997u}) {
        std::string text(5000, 'a');
        text.replace(offset, 3, "xya");
        EXPECT_EQ(find_position(std::string_view(text), "xya"),
                  static_cast<std::int32_t>(offset + 1))
            << offset;
        const std::u16string units(text.begin(), text.end());
        EXPECT_EQ(find_position(std::u16string_view(units), u"xya"),
                  static_cast<std::int32_t>(offset + 1))
            << offset;
    }
}

// Through a buffer smaller than the pieces, every byte arrives once and in order.
TEST(ReplacementPieces, SmallBuffersHandOnEveryByteInOrder) {
    const std::string text = "xx old yy old zz oldold tail";
    ReplacementPlan plan;
    ASSERT_TRUE(plan_replacement(text, "old", "a new one", plan));
    for (const std::size_t capacity : {1u, 2u, 3u, 7u, 9u, 64u}) {
        std::string staging(capacity, '\0');
        PieceBuffer buffer{staging.data(), capacity, 0, capacity / 2 + 1};
        std::string out = text.substr(0, plan.first);
        ASSERT_TRUE(replacement_pieces(text, "old", "a new one", plan, buffer,
                                       [&out](std::string_view run) {
                                           out += run;
                                           return true;
                                       }));
        EXPECT_EQ(out, "xx a new one yy a new one zz a new onea new one tail") << capacity;
    }
}

} // namespace

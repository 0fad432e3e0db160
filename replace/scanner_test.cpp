#include "replace/scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

template <typename Unit>
std::vector<std::size_t> occurrences(std::basic_string_view<Unit> text,
                                     std::basic_string_view<Unit> find, std::uint32_t allowance,
                                     std::uint64_t* compared = nullptr) {
    Scan<Unit> scan;
    scan_start(scan, text, find, 0, allowance);
    std::vector<std::size_t> found;
    for (std::size_t at = scan_next(scan); at != std::string_view::npos; at = scan_next(scan))
        found.push_back(at);
    if (compared != nullptr)
        *compared = scan.compared;
    return found;
}

// Runs of one unit with a separator between them: each run of `length` holds length / `find`
// non-overlapping occurrences of `find` repeated `count` times.
struct Runs {
    std::string text;
    std::string find;
    std::vector<std::size_t> expected;
};

Runs runs_of(const std::string& unit, std::size_t count, std::size_t shortest, std::size_t longest,
             std::size_t total) {
    Runs runs;
    for (std::size_t i = 0; i < count; ++i)
        runs.find += unit;
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> length(shortest, longest);
    while (runs.text.size() < total) {
        const std::size_t start = runs.text.size();
        const std::size_t repeats = length(random);
        for (std::size_t i = 0; i < repeats; ++i)
            runs.text += unit;
        for (std::size_t k = 0; k + count <= repeats; k += count)
            runs.expected.push_back(start + k * unit.size());
        runs.text += 'c';
    }
    return runs;
}

std::u16string wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Where a filter compares in full at every position, text made of one repeated unit costs the
// length of the find text times the length of the text; the scan stays within its linear bound,
// narrow and wide, and finds the same occurrences.
TEST(Scanner, NoTextMakesTheScanWorseThanLinear) {
    const std::size_t total = 1 << 20;
    const struct {
        const char* name;
        Runs runs;
    } cases[] = {
        {"a b every 2,000 units, 2,000 a", runs_of("a", 2000, 1999, 1999, total)},
        {"near-periodic runs of a", runs_of("a", 2000, 1990, 2010, total)},
        {"near-periodic runs of ab", runs_of("ab", 1000, 990, 1010, total)},
        {"short find, long runs", runs_of("a", 3, 5000, 9000, total)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t bound = 8 * c.runs.text.size() + 16 * c.runs.find.size();
        std::uint64_t compared = 0;
        EXPECT_EQ(occurrences<char>(c.runs.text, c.runs.find, default_verify_allowance, &compared),
                  c.runs.expected);
        EXPECT_LE(compared, bound);
        const std::u16string text = wide(c.runs.text);
        const std::u16string find = wide(c.runs.find);
        EXPECT_EQ(occurrences<char16_t>(text, find, default_verify_allowance, &compared),
                  c.runs.expected);
        EXPECT_LE(compared, bound);
    }
}

// The two-way method alone (an allowance of 0) finds what the filter and a plain search find, for
// find texts that are periodic or not, and for ones holding zero units.
TEST(Scanner, TheLinearMethodFindsWhatTheFilterFinds) {
    using namespace std::string_literals;
    std::string text;
    std::mt19937 random(11);
    for (int i = 0; i < 20000; ++i)
        text += "ab\0c"[random() % 4];
    for (const std::string& find : {"a"s, "ab"s, "aa"s, "aba"s, "abab"s, "abaab"s, "baaab"s,
                                    "cab\0"s, "\0\0"s, "abcabcab"s, "cccc"s, "aaaabaaaab"s}) {
        SCOPED_TRACE(find);
        std::vector<std::size_t> expected;
        for (std::size_t at = text.find(find); at != std::string::npos;
             at = text.find(find, at + find.size()))
            expected.push_back(at);
        const auto filtered = occurrences<char>(text, find, default_verify_allowance);
        EXPECT_EQ(filtered, expected);
        EXPECT_EQ(occurrences<char>(text, find, 0), filtered);
        EXPECT_EQ(occurrences<char16_t>(wide(text), wide(find), 0), filtered);
        EXPECT_EQ(occurrences<char16_t>(wide(text), wide(find), default_verify_allowance),
                  filtered);
    }
}

} // namespace

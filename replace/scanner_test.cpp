#include "replace/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

template <typename Unit>
std::vector<std::size_t> occurrences(std::basic_string_view<Unit> text,
                                     std::basic_string_view<Unit> find, std::uint32_t allowance,
                                     std::uint64_t* compared = nullptr) {
    Scan<Unit> scan;
    scan_start(scan, text, find, 0, {}, allowance);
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

// Every kernel the processor runs marks exactly the positions where the filter's units stand, for
// filters of one unit and of two, blocks that start anywhere and texts that end inside a block;
// asked for zeros, it finds a zero unit among those it looked at, and none that isn't there.
TEST(Scanner, EveryKernelMarksWhereTheFilterStands) {
    std::mt19937 random(5);
    const auto check = [&](const auto& clean, auto unit) {
        using Unit = decltype(unit);
        for (int trial = 0; trial < 400; ++trial) {
            auto text = clean;
            if (trial % 2 == 1)
                text[random() % text.size()] = Unit(0);
            // Every third a filter of one unit.
            const std::size_t first_at = random() % 8;
            const std::size_t second_at = trial % 3 == 0 ? first_at : random() % 8;
            const Unit first = clean[random() % 64];
            const Unit second = second_at == first_at ? first : clean[random() % 64];
            const Filter<Unit> used{first, first_at, second, second_at};
            const std::size_t limit = text.size() - 8 - random() % 300;
            const std::size_t from = random() % 200;
            std::vector<std::size_t> expected;
            for (std::size_t p = from; p < limit; ++p)
                if (text[p + used.first_at] == used.first &&
                    text[p + used.second_at] == used.second)
                    expected.push_back(p);
            const auto zero_in = [&](std::size_t begin, std::size_t end) {
                return std::find(text.begin() + static_cast<std::ptrdiff_t>(begin + first_at),
                                 text.begin() + static_cast<std::ptrdiff_t>(end + first_at),
                                 Unit(0)) !=
                       text.begin() + static_cast<std::ptrdiff_t>(end + first_at);
            };
            for (const FilterKernel kernel :
                 {FilterKernel::plain, FilterKernel::sse2, FilterKernel::avx2}) {
                if (!filter_kernel_runs(kernel))
                    continue;
                SCOPED_TRACE(static_cast<int>(kernel));
                const bool zeros = trial % 4 < 2;
                bool zero = false;
                std::size_t covered = from;
                std::vector<std::size_t> marked;
                for (std::size_t at = from; at < limit;) {
                    std::uint64_t marks = 0;
                    const std::size_t base = filter_block(kernel, text.data(), at, limit, used,
                                                          marks, zeros ? &zero : nullptr);
                    covered = std::min(base + 64, limit);
                    if (base == limit)
                        break;
                    ASSERT_NE(marks, 0u);
                    for (int k = 0; k < 64; ++k)
                        if (marks >> k & 1)
                            marked.push_back(base + static_cast<std::size_t>(k));
                    at = std::min(base + 64, limit);
                }
                EXPECT_EQ(marked, expected);
                EXPECT_TRUE(!zeros || !zero_in(from, covered) || zero);
                EXPECT_TRUE(!zero || zero_in(from, limit));
                EXPECT_EQ(holds_zero(kernel, text.data() + from, limit - from),
                          std::find(text.begin() + static_cast<std::ptrdiff_t>(from),
                                    text.begin() + static_cast<std::ptrdiff_t>(limit),
                                    Unit(0)) != text.begin() + static_cast<std::ptrdiff_t>(limit));
            }
        }
    };
    std::string text;
    for (int i = 0; i < 1200; ++i)
        text += "abcd"[random() % 4];
    check(text, char());
    std::u16string units;
    for (int i = 0; i < 1200; ++i)
        units += u"ab\u0161\u6100"[random() % 4]; // high and low bytes that match alone
    check(units, char16_t());
}

// Where the fixed table picks units that fill a text, the scan picks, from the text, a pair that
// doesn't; it still finds every occurrence. Scanned window by window, with restarts, it learns
// across windows shorter than the span between two looks at the filter; and so it does over texts
// of 8 KiB or 2 KiB each carried on from one to the next, as a tree's files are, a look in a short
// text costing no more than its bound allows.
TEST(Scanner, AFilterTheTextProvesWrongIsPickedAgain) {
    // Words of "z" and "q" (the rarest letters by the table) between single "e"s: "ee" only where
    // an occurrence of "zqee" is planted.
    std::mt19937 random(3);
    std::string text;
    std::vector<std::size_t> expected;
    while (text.size() < (1u << 20)) {
        if (text.size() % 100000 < 4) {
            expected.push_back(text.size());
            text += "zqee";
        }
        for (std::size_t length = 1 + random() % 3; length > 0; --length)
            text += "zq"[random() % 2];
        text += 'e';
    }
    const auto check = [&](const auto& units, std::size_t window, bool files) {
        using Unit = typename std::decay_t<decltype(units)>::value_type;
        const std::basic_string<Unit> find = {'z', 'q', 'e', 'e'};
        std::vector<std::size_t> found;
        std::uint64_t verified = 0;
        Scan<Unit> scan{};
        // Windows overlap by the length of the find text less one, as a file's do; files don't.
        const std::size_t overlap = files ? 0 : 3;
        for (std::size_t start = 0; start + 3 < units.size(); start += window - overlap) {
            const std::basic_string_view<Unit> part =
                std::basic_string_view<Unit>(units).substr(start, window);
            if (files)
                scan_carry_on(scan, part, std::basic_string_view<Unit>(find), 0);
            else if (start == 0)
                scan_start(scan, part, std::basic_string_view<Unit>(find), 0);
            else
                scan_restart(scan, part, 0);
            for (std::size_t at = scan_next(scan); at != std::string_view::npos;
                 at = scan_next(scan))
                found.push_back(start + at);
            verified += scan.verified;
            EXPECT_LE(scan.compared, 8 * part.size() + 16 * find.size());
        }
        std::vector<std::size_t> whole; // the occurrences that no end of a file cuts
        for (const std::size_t at : expected)
            if (!files || at % window + find.size() <= window)
                whole.push_back(at);
        EXPECT_EQ(found, whole);
        // With the table's pair, about one position in six would be compared in full.
        EXPECT_LT(verified, text.size() / 16);
    };
    for (const auto& [window, files] :
         {std::pair{std::size_t{1} << 20, false}, std::pair{std::size_t{100000}, false},
          std::pair{std::size_t{8192}, true}, std::pair{std::size_t{2048}, true}}) {
        SCOPED_TRACE(testing::Message() << window << (files ? " as files" : ""));
        check(text, window, files);
        check(wide(text), window, files);
    }
}

// A scan carried on to a find text that its filter doesn't suit picks a filter of its own: every
// occurrence of the new find text is found.
TEST(Scanner, ACarriedOnScanFindsAnotherFindText) {
    Scan<char> scan{};
    scan_carry_on(scan, std::string_view("xx zqee zqee"), std::string_view("zqee"), 0);
    EXPECT_EQ(scan_next(scan), 3u);
    for (const std::string_view find : {"abcd", "qe", "zqe", "xzqee"}) {
        SCOPED_TRACE(find);
        const std::string text = "ab " + std::string(find) + " zq " + std::string(find);
        scan_carry_on(scan, std::string_view(text), find, 0);
        EXPECT_EQ(scan_next(scan), 3u);
        EXPECT_EQ(scan_next(scan), 3 + find.size() + 4);
        EXPECT_EQ(scan_next(scan), std::string_view::npos);
    }
}

} // namespace

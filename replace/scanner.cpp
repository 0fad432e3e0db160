#include "replace/scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The filter is looked at again once `repick_span` positions have passed since it was picked (in
// this text and the ones before it), when more than one position in `miss_ratio` was marked in
// vain; it is then picked again from the positions just scanned (at most `sample` of them, at
// least `least_sample`), by counting where at most `sampled_units` units of the find text and a
// few pairs of them stand. Each look that keeps the filter doubles the span to the next. A look
// costs at most one unit's comparison per position of the text scanned before it, which sizes the
// sample in a short text.
constexpr std::size_t repick_span = 128 << 10;
constexpr std::uint64_t miss_ratio = 1024;
constexpr std::size_t sample = 1024;
constexpr std::size_t least_sample = 32;
constexpr std::size_t sampled_units = 16;

// How often a byte stands in text, on a rough fixed scale: English prose and program source, with
// zero bytes for binary and UTF-16 content and the bytes above 127 for UTF-8.
struct Frequencies {
    std::uint16_t of[256];
};

constexpr Frequencies text_frequencies() {
    Frequencies table{};
    for (int c = 0; c < 256; ++c)
        table.of[c] = c < 32 || c == 127 ? 1 : c < 128 ? 4 : c < 192 ? 6 : 4;
    const char* const letters = "etaoinsrhldcumfpgwybvkxjqz";
    const std::uint16_t letter_frequencies[] = {1200, 900, 800, 750, 700, 700, 650, 650, 450,
                                                420,  380, 320, 280, 250, 220, 200, 190, 170,
                                                170,  150, 100, 70,  30,  15,  12,  10};
    for (int i = 0; letters[i] != 0; ++i) {
        const auto lower = static_cast<unsigned char>(letters[i]);
        table.of[lower] = letter_frequencies[i];
        table.of[lower - 'a' + 'A'] =
            static_cast<std::uint16_t>(std::max(letter_frequencies[i] / 12, 2));
    }
    const struct {
        char c;
        std::uint16_t frequency;
    } others[] = {{' ', 1800}, {'\n', 300}, {'\t', 80}, {'\r', 40}, {'\0', 150}, {',', 120},
                  {'.', 130},  {'(', 60},   {')', 60},  {'-', 50},  {'=', 50},   {'_', 40},
                  {';', 40},   {'"', 40},   {'\'', 40}, {'/', 40},  {':', 40},   {'0', 70},
                  {'1', 70},   {'2', 50},   {'3', 35},  {'4', 35},  {'5', 35},   {'6', 35},
                  {'7', 35},   {'8', 35},   {'9', 35},  {'*', 25},  {'{', 20},   {'}', 20},
                  {'>', 20},   {'[', 15},   {']', 15},  {'<', 15},  {'+', 15},   {'#', 10},
                  {'&', 10},   {'!', 10},   {'?', 10},  {'\\', 8},  {'|', 6},    {'$', 5},
                  {'%', 5},    {'@', 4},    {'`', 3},   {'^', 2},   {'~', 2}};
    for (const auto& other : others)
        table.of[static_cast<unsigned char>(other.c)] = other.frequency;
    return table;
}

constexpr Frequencies frequencies = text_frequencies();

// A UTF-16 unit above 255 is taken for a letter of a script with many: each one is rare.
template <typename Unit> std::uint32_t frequency_of(Unit unit) {
    const auto value = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(unit));
    return value < 256 ? frequencies.of[value] : 3;
}

// The rarest unit of `find` by the table and the rarest unit of another value (where all units are
// alike, another one of them); one unit for a find text of one.
template <typename Unit> Filter<Unit> table_filter(std::basic_string_view<Unit> find) {
    std::size_t first = 0;
    for (std::size_t k = 1; k < find.size(); ++k)
        if (frequency_of(find[k]) < frequency_of(find[first]))
            first = k;
    std::size_t second = first;
    for (std::size_t k = 0; k < find.size(); ++k)
        if (find[k] != find[first] &&
            (second == first || frequency_of(find[k]) < frequency_of(find[second])))
            second = k;
    if (second == first && find.size() > 1)
        second = first == 0 ? find.size() - 1 : 0;
    return {find[first], first, find[second], second};
}

// How many of the `count` units from `a` and `b` are equal before the first that differs. Looks at
// `singles` units one by one (an early mismatch then costs one unit), then at eight bytes at a
// time; counts the units it looked at.
template <typename Unit>
std::size_t equal_prefix(const Unit* a, const Unit* b, std::size_t count, std::size_t singles,
                         std::uint64_t& compared) {
    constexpr std::size_t word = 8 / sizeof(Unit);
    std::size_t i = 0;
    for (; i < count && i < singles; ++i) {
        ++compared;
        if (a[i] != b[i])
            return i;
    }
    for (; i + word <= count; i += word) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        compared += word;
        if (x != y) {
            const std::uint64_t differ = x ^ y;
            const int bits = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                        : std::countl_zero(differ);
            return i + static_cast<std::size_t>(bits) / 8 / sizeof(Unit);
        }
    }
    for (; i < count; ++i) {
        ++compared;
        if (a[i] != b[i])
            return i;
    }
    return count;
}

// Whether `find` stands in full at `at`.
template <typename Unit> bool stands_at(Scan<Unit>& scan, std::size_t at) {
    const std::uint64_t before = scan.compared;
    const std::size_t m = scan.find.size();
    const bool stands =
        equal_prefix(scan.text.data() + at, scan.find.data(), m, 0, scan.compared) == m;
    scan.verified += scan.compared - before;
    return stands;
}

// How many positions before `at` a look at the filter there samples, 0 while it should wait. A
// look counts one unit for each sampled position of each of the `looked` units of `find` it tries
// alone, and two for each of the at most `looked` + 3 pairs, so that it costs no more than the
// positions scanned before it; a long text waits for a full sample, a short one takes what half
// of it pays for.
template <typename Unit> std::size_t sample_length(const Scan<Unit>& scan, std::size_t at) {
    const std::size_t looked = std::min(scan.find.size(), sampled_units);
    const std::size_t cost = 3 * looked + 6;
    const std::size_t wanted = std::min(sample, (scan.text.size() - scan.start) / (2 * cost));
    return (at - scan.start) / cost >= wanted ? wanted : 0;
}

// Looks at the filter again, at the marked position `at` that held no occurrence, by what the
// `length` positions just before `at` hold (`sample_length`): the pairs tried are the filter's own,
// neighbouring units of `find`, and the units of `find` that stand least there, two by two. The
// pair that stands least is taken, the filter's own where none stands less.
template <typename Unit> void repick_filter(Scan<Unit>& scan, std::size_t at, std::size_t length) {
    const Unit* const text = scan.text.data();
    const Unit* const find = scan.find.data();
    const std::size_t m = scan.find.size();
    const auto stands = [&](std::size_t i, std::size_t j) {
        std::size_t count = 0;
        for (std::size_t p = at - length; p < at; ++p)
            count += static_cast<std::size_t>((text[p + i] == find[i]) & (text[p + j] == find[j]));
        scan.compared += i == j ? length : 2 * length;
        return count;
    };
    // Indexes of `find` spread over it, at most `sampled_units` of them.
    const std::size_t looked = std::min(m, sampled_units);
    const auto index = [&](std::size_t k) { return looked == m ? k : k * (m - 1) / (looked - 1); };
    std::size_t rare[3] = {0, 0, 0}; // the looked-at indexes whose units stand least, fewest first
    std::size_t rare_counts[3] = {length + 1, length + 1, length + 1};
    for (std::size_t k = 0; k < looked; ++k) {
        const std::size_t count = stands(index(k), index(k));
        std::size_t r = 3;
        for (; r > 0 && count < rare_counts[r - 1]; --r)
            if (r < 3) {
                rare[r] = rare[r - 1];
                rare_counts[r] = rare_counts[r - 1];
            }
        if (r < 3) {
            rare[r] = index(k);
            rare_counts[r] = count;
        }
    }
    std::size_t best_first = scan.filter.first_at;
    std::size_t best_second = scan.filter.second_at;
    std::size_t best = stands(best_first, best_second);
    // Between pairs that stand as often, the table decides.
    const auto estimate = [&](std::size_t i, std::size_t j) {
        return frequency_of(find[i]) * frequency_of(find[j]);
    };
    const auto consider = [&](std::size_t i, std::size_t j) {
        if (i == j)
            return;
        const std::size_t count = stands(i, j);
        if (count < best || (count == best && estimate(i, j) < estimate(best_first, best_second))) {
            best = count;
            best_first = i;
            best_second = j;
        }
    };
    const std::size_t kept = std::min<std::size_t>(3, looked);
    for (std::size_t r = 0; r < kept; ++r)
        for (std::size_t q = r + 1; q < kept; ++q)
            consider(rare[r], rare[q]);
    for (std::size_t k = 0; k + 1 < looked; ++k)
        consider(index(k), index(k) + 1);
    if (best_first != scan.filter.first_at || best_second != scan.filter.second_at) {
        scan.filter = {find[best_first], best_first, find[best_second], best_second};
        scan.marks = 0;
        scan.filtered = at + 1;
        scan.span = repick_span;
    } else {
        scan.span *= 2;
    }
    scan.picked = at;
    scan.passed = 0;
    scan.misses = 0;
}

// Start of the maximal suffix of `find` (-1: all of it) under the order of units, or under the
// reverse order, and that suffix's period.
template <typename Unit>
std::ptrdiff_t maximal_suffix(Scan<Unit>& scan, bool reverse, std::ptrdiff_t& period) {
    const Unit* x = scan.find.data();
    const auto m = static_cast<std::ptrdiff_t>(scan.find.size());
    std::ptrdiff_t suffix = -1;
    std::ptrdiff_t j = 0;
    std::ptrdiff_t k = 1;
    period = 1;
    while (j + k < m) {
        const Unit a = x[j + k];
        const Unit b = x[suffix + k];
        ++scan.compared;
        if (reverse ? b < a : a < b) {
            j += k;
            k = 1;
            period = j - suffix;
        } else if (a == b) {
            if (k != period) {
                ++k;
            } else {
                j += period;
                k = 1;
            }
        } else {
            suffix = j;
            j = suffix + 1;
            k = period = 1;
        }
    }
    return suffix;
}

// Hands the scan to the two-way method from `next` on: splits `find` at its critical point.
template <typename Unit> void go_linear(Scan<Unit>& scan) {
    std::ptrdiff_t period = 0;
    std::ptrdiff_t reverse_period = 0;
    const std::ptrdiff_t suffix = maximal_suffix(scan, false, period);
    const std::ptrdiff_t reverse_suffix = maximal_suffix(scan, true, reverse_period);
    scan.critical = std::max(suffix, reverse_suffix);
    scan.period = suffix > reverse_suffix ? period : reverse_period;
    const auto left = static_cast<std::size_t>(scan.critical + 1);
    scan.compared += left;
    scan.periodic =
        std::equal(scan.find.data(), scan.find.data() + left, scan.find.data() + scan.period);
    if (!scan.periodic) {
        const auto m = static_cast<std::ptrdiff_t>(scan.find.size());
        scan.period = std::max(scan.critical + 1, m - scan.critical - 1) + 1;
    }
    scan.remembered = -1;
    scan.linear = true;
}

// The two-way method: the right part of `find` is compared left to right, then the left part
// right to left; a mismatch in the right part moves on by as many units as matched.
template <typename Unit> std::size_t linear_next(Scan<Unit>& scan) {
    const Unit* x = scan.find.data();
    const Unit* y = scan.text.data();
    const auto m = static_cast<std::ptrdiff_t>(scan.find.size());
    const auto n = static_cast<std::ptrdiff_t>(scan.text.size());
    const std::ptrdiff_t critical = scan.critical;
    std::ptrdiff_t memory = scan.remembered;
    std::uint64_t compared = 0;
    const auto same = [&](std::ptrdiff_t i, std::ptrdiff_t j) {
        ++compared;
        return x[i] == y[i + j];
    };
    std::size_t found = npos;
    auto j = static_cast<std::ptrdiff_t>(scan.next);
    while (j <= n - m) {
        std::ptrdiff_t i = std::max(critical, memory) + 1;
        i += static_cast<std::ptrdiff_t>(equal_prefix(
            x + i, y + i + j, static_cast<std::size_t>(m - i), 8 / sizeof(Unit), compared));
        if (i < m) {
            j += i - critical;
            memory = -1;
            continue;
        }
        i = critical;
        while (i > memory && same(i, j))
            --i;
        if (i <= memory) {
            found = static_cast<std::size_t>(j);
            j += m;
            memory = -1;
            break;
        }
        j += scan.period;
        memory = scan.periodic ? m - scan.period - 1 : -1;
    }
    scan.next = static_cast<std::size_t>(std::min(j, n));
    scan.remembered = memory;
    scan.compared += compared;
    return found;
}

// Looks at the units from `zero_checked` up to `to` for zeros.
template <typename Unit> void check_zeros(Scan<Unit>& scan, std::size_t to) {
    if (!scan.zero_found && to > scan.zero_checked)
        scan.zero_found =
            holds_zero(scan.kernel, scan.text.data() + scan.zero_checked, to - scan.zero_checked);
    scan.zero_checked = std::max(scan.zero_checked, to);
}

enum Verdict { verdict_word, verdict_not_word, verdict_undecided };

// Whether the occurrence of `find` at `at` stands as a word of its own.
template <typename Unit> Verdict word_verdict(const Scan<Unit>& scan, std::size_t at) {
    if (scan.check_before && at > scan.rules.word_floor && word_unit(scan.text[at - 1]))
        return verdict_not_word;
    const std::size_t end = at + scan.find.size();
    if (!scan.check_after)
        return verdict_word;
    if (end < scan.text.size())
        return word_unit(scan.text[end]) ? verdict_not_word : verdict_word;
    return scan.rules.open_end ? verdict_undecided : verdict_word;
}

// The scan of this text has found all it will.
template <typename Unit> std::size_t scan_over(Scan<Unit>& scan) {
    if (scan.rules.zeros)
        check_zeros(scan, scan.text.size());
    return npos;
}

} // namespace

template <typename Unit>
void scan_start(Scan<Unit>& scan, std::basic_string_view<Unit> text,
                std::basic_string_view<Unit> find, std::size_t from, const ScanRules& rules,
                std::uint32_t allowance) {
    scan.find = find;
    scan.allowance = allowance;
    scan.kernel = best_filter_kernel();
    scan.filter = table_filter(find);
    scan.span = repick_span;
    scan.filtered = 0;
    scan.picked = 0;
    scan.passed = 0;
    scan.misses = 0;
    scan_restart(scan, text, from, rules);
}

template <typename Unit>
void scan_restart(Scan<Unit>& scan, std::basic_string_view<Unit> text, std::size_t from,
                  const ScanRules& rules) {
    scan.rules = rules;
    scan.check_before = rules.whole_words && word_unit(scan.find.front());
    scan.check_after = rules.whole_words && word_unit(scan.find.back());
    scan.zero_found = false;
    scan.zero_checked = from;
    scan.passed += scan.filtered > scan.picked ? scan.filtered - scan.picked : 0;
    scan.picked = from;
    scan.text = text;
    scan.next = from;
    scan.compared = 0;
    scan.start = from;
    scan.verified = 0;
    scan.filtered = from;
    scan.base = from;
    scan.marks = 0;
    scan.linear = false;
    if (scan.allowance == 0)
        go_linear(scan);
}

template <typename Unit>
void scan_carry_on(Scan<Unit>& scan, std::basic_string_view<Unit> text,
                   std::basic_string_view<Unit> find, std::size_t from, const ScanRules& rules,
                   std::uint32_t allowance) {
    // A scan never started has an empty find text, whose filter suits nothing.
    const Filter<Unit>& filter = scan.filter;
    const bool suits = !scan.find.empty() && filter.first_at < find.size() &&
                       filter.second_at < find.size() && find[filter.first_at] == filter.first &&
                       find[filter.second_at] == filter.second;
    if (!suits) {
        scan_start(scan, text, find, from, rules, allowance);
        return;
    }
    scan.find = find;
    scan.allowance = allowance;
    scan_restart(scan, text, from, rules);
}

namespace {

// The next occurrence by the filter or the two-way method, or npos; with whole words the filter
// passes over a position whose neighbours are word units before comparing it.
template <typename Unit> std::size_t next_candidate(Scan<Unit>& scan) {
    const std::size_t m = scan.find.size();
    if (m > scan.text.size())
        return npos;
    const std::size_t positions = scan.text.size() - m + 1; // where `find` still fits
    while (!scan.linear) {
        while (scan.marks != 0) {
            const std::size_t at =
                scan.base + static_cast<std::size_t>(std::countr_zero(scan.marks));
            scan.marks &= scan.marks - 1;
            if (at < scan.next)
                continue; // inside the occurrence before
            if (scan.verified > scan.allowance * (at - scan.start + m)) {
                scan.next = at;
                if (scan.rules.zeros)
                    check_zeros(scan, scan.text.size()); // the two-way method looks at no zeros
                go_linear(scan);
                break;
            }
            // A candidate that could stand as no word costs its two neighbour tests alone.
            if (scan.rules.whole_words && word_verdict(scan, at) == verdict_not_word)
                continue;
            if (stands_at(scan, at)) {
                scan.next = at + m;
                return at;
            }
            const std::size_t since = scan.passed + (at - scan.picked);
            if (++scan.misses * miss_ratio > since && since >= scan.span) {
                const std::size_t length = sample_length(scan, at);
                if (length >= least_sample)
                    repick_filter(scan, at, length);
            }
        }
        if (scan.linear)
            break;
        const std::size_t from = std::max(scan.filtered, scan.next); // skips an occurrence's inside
        if (from >= positions)
            return npos;
        // The kernel looks for zeros among the units it compares with the filter's first: those
        // it skips (inside an occurrence, or where the filter moved) are looked at here.
        bool* const zero = scan.rules.zeros && !scan.zero_found ? &scan.zero_found : nullptr;
        if (zero != nullptr)
            check_zeros(scan, from + scan.filter.first_at);
        scan.base = filter_block(scan.kernel, scan.text.data(), from, positions, scan.filter,
                                 scan.marks, zero);
        scan.filtered = std::min(scan.base + 64, positions);
        if (zero != nullptr)
            scan.zero_checked = std::max(scan.zero_checked, scan.filtered + scan.filter.first_at);
        const bool one = scan.filter.first_at == scan.filter.second_at;
        scan.compared += (one ? 1 : 2) * (scan.filtered - from);
    }
    if (scan.rules.zeros && scan.zero_checked < scan.text.size())
        check_zeros(scan, scan.text.size());
    return linear_next(scan);
}

} // namespace

template <typename Unit> std::size_t scan_next(Scan<Unit>& scan) {
    for (;;) {
        const std::size_t at = next_candidate(scan);
        if (at == npos)
            return scan_over(scan);
        if (!scan.rules.whole_words)
            return at;
        switch (word_verdict(scan, at)) {
        case verdict_word:
            return at;
        case verdict_undecided:
            scan.next = scan.text.size();
            scan.marks = 0;
            return scan_over(scan);
        case verdict_not_word:
            break;
        }
        // The scan goes on at the unit after the candidate's start.
        scan.next = at + 1;
        scan.remembered = -1;
    }
}

template <typename Unit> bool scan_zeros(Scan<Unit>& scan) {
    check_zeros(scan, scan.text.size());
    return scan.zero_found;
}

std::size_t mark_units(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

std::size_t mark_units(std::u16string_view text) {
    return !text.empty() && text[0] == u'\xFEFF' ? 1 : 0;
}

template void scan_start(Scan<char>&, std::string_view, std::string_view, std::size_t,
                         const ScanRules&, std::uint32_t);
template void scan_start(Scan<char16_t>&, std::u16string_view, std::u16string_view, std::size_t,
                         const ScanRules&, std::uint32_t);
template void scan_carry_on(Scan<char>&, std::string_view, std::string_view, std::size_t,
                            const ScanRules&, std::uint32_t);
template void scan_carry_on(Scan<char16_t>&, std::u16string_view, std::u16string_view, std::size_t,
                            const ScanRules&, std::uint32_t);
template void scan_restart(Scan<char>&, std::string_view, std::size_t, const ScanRules&);
template void scan_restart(Scan<char16_t>&, std::u16string_view, std::size_t, const ScanRules&);
template std::size_t scan_next(Scan<char>&);
template std::size_t scan_next(Scan<char16_t>&);
template bool scan_zeros(Scan<char>&);
template bool scan_zeros(Scan<char16_t>&);

#include "replace/scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t first_block = 64;

// Marks the block's positions with 1 where the first unit and the anchor both stand, 0 elsewhere.
template <typename Unit> void mark_block(Scan<Unit>& scan) {
    const Unit first = scan.find[0];
    const Unit second = scan.find[scan.anchor];
    const Unit* at_first = scan.text.data() + scan.base;
    const Unit* at_anchor = at_first + scan.anchor;
    unsigned char* const marks = scan.marks;
    const std::size_t n = scan.block; // a local: the marks' stores could alias the record
    for (std::size_t i = 0; i < n; ++i)
        marks[i] = static_cast<unsigned char>((at_first[i] == first) & (at_anchor[i] == second));
    scan.compared += 2 * scan.block;
    scan.mark = 0;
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

// Whether `find` stands in full at `at`, where its first unit and its anchor already stand.
template <typename Unit> bool stands_at(Scan<Unit>& scan, std::size_t at) {
    const std::uint64_t before = scan.compared;
    const std::size_t m = scan.find.size();
    const bool stands =
        equal_prefix(scan.text.data() + at, scan.find.data(), m, 0, scan.compared) == m;
    scan.verified += scan.compared - before;
    return stands;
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

} // namespace

template <typename Unit>
void scan_start(Scan<Unit>& scan, std::basic_string_view<Unit> text,
                std::basic_string_view<Unit> find, std::size_t from, std::uint32_t allowance) {
    scan.text = text;
    scan.find = find;
    scan.next = from;
    scan.compared = 0;
    scan.allowance = allowance;
    scan.start = from;
    scan.verified = 0;
    // The last unit that differs from the first and isn't zero (the high bytes of UTF-16 text
    // read as bytes are mostly zero), so near misses rarely get marked.
    std::size_t anchor = find.size() - 1;
    while (anchor > 1 && (find[anchor] == 0 || find[anchor] == find[0]))
        --anchor;
    scan.anchor = anchor;
    scan.base = from;
    scan.block = 0;
    scan.block_limit = first_block;
    scan.mark = 0;
    scan.linear = false;
    if (allowance == 0)
        go_linear(scan);
}

template <typename Unit> std::size_t scan_next(Scan<Unit>& scan) {
    const std::size_t m = scan.find.size();
    if (m > scan.text.size())
        return npos;
    const std::size_t positions = scan.text.size() - m + 1; // where `find` still fits
    // A one-byte find text needs no marks: memchr finds it in the text itself.
    const bool single = sizeof(Unit) == 1 && m == 1;
    while (!scan.linear) {
        while (scan.mark < scan.block) {
            const void* hit = single
                                  ? std::memchr(scan.text.data() + scan.base + scan.mark,
                                                scan.find[0], scan.block - scan.mark)
                                  : std::memchr(scan.marks + scan.mark, 1, scan.block - scan.mark);
            if (hit == nullptr)
                break;
            const std::size_t at =
                single ? static_cast<std::size_t>(static_cast<const Unit*>(hit) - scan.text.data())
                       : scan.base + static_cast<std::size_t>(
                                         static_cast<const unsigned char*>(hit) - scan.marks);
            scan.mark = at - scan.base + 1;
            if (at < scan.next)
                continue; // inside the occurrence before
            if (scan.verified > scan.allowance * (at - scan.start + m)) {
                scan.next = at;
                go_linear(scan);
                break;
            }
            if (stands_at(scan, at)) {
                scan.next = at + m;
                return at;
            }
        }
        if (scan.linear)
            break;
        scan.base = std::max(scan.base + scan.block, scan.next); // skips an occurrence's inside
        if (scan.base >= positions)
            return npos;
        scan.block =
            single ? positions - scan.base : std::min(scan.block_limit, positions - scan.base);
        scan.block_limit = std::min(scan.block_limit * 2, sizeof scan.marks);
        if (single) {
            scan.compared += scan.block;
            scan.mark = 0;
        } else {
            mark_block(scan);
        }
    }
    return linear_next(scan);
}

template void scan_start(Scan<char>&, std::string_view, std::string_view, std::size_t,
                         std::uint32_t);
template void scan_start(Scan<char16_t>&, std::u16string_view, std::u16string_view, std::size_t,
                         std::uint32_t);
template std::size_t scan_next(Scan<char>&);
template std::size_t scan_next(Scan<char16_t>&);

// find_position, replace_all, the scanner and its filter's kernels, narrow and wide, against naive
// reference implementations.
#include "replace/filter.h"
#include "replace/matching.h"
#include "replace/scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

template <typename Text> std::int32_t naive_find(const Text& text, const Text& find) {
    if (text.empty())
        return 0;
    if (find.empty())
        return 1;
    for (std::size_t p = 0; p + find.size() <= text.size(); ++p) {
        bool equal = true;
        for (std::size_t k = 0; k < find.size() && equal; ++k)
            equal = text[p + k] == find[k];
        if (equal)
            return static_cast<std::int32_t>(p + 1);
    }
    return 0;
}

// Leftmost, non-overlapping, and never looking into a replacement.
template <typename Text>
Text naive_replace(const Text& text, const Text& find, const Text& replacement) {
    if (find.empty())
        return text;
    Text result;
    std::size_t p = 0;
    while (p < text.size()) {
        if (p + find.size() <= text.size() && text.compare(p, find.size(), find) == 0) {
            result += replacement;
            p += find.size();
        } else {
            result += text[p++];
        }
    }
    return result;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

// replace_all, and the same pieces handed on through a buffer of `capacity` bytes.
template <typename Text>
void compare(const Text& text, const Text& find, const Text& replacement, std::size_t capacity) {
    check(find_position(text, find) == naive_find(text, find));
    Text result;
    check(replace_all(text, find, replacement, result));
    const Text expected = naive_replace(text, find, replacement);
    check(result == expected);
    ReplacementPlan plan;
    check(plan_replacement(text, find, replacement, plan));
    if (find.empty() || plan.first == std::string_view::npos)
        return;
    using Unit = typename Text::value_type;
    std::string staging(capacity, '\0');
    PieceBuffer buffer{staging.data(), capacity, 0, capacity / 2 + 1};
    std::string bytes(reinterpret_cast<const char*>(text.data()), plan.first * sizeof(Unit));
    check(replacement_pieces(text, find, replacement, plan, buffer, [&bytes](std::string_view run) {
        bytes += run;
        return true;
    }));
    check(bytes == std::string(reinterpret_cast<const char*>(expected.data()),
                               expected.size() * sizeof(Unit)));
}

// Every non-overlapping occurrence, leftmost first.
template <typename Text>
std::vector<std::size_t> naive_occurrences(const Text& text, const Text& find) {
    std::vector<std::size_t> found;
    for (std::size_t p = 0; p + find.size() <= text.size();) {
        if (text.compare(p, find.size(), find) == 0) {
            found.push_back(p);
            p += find.size();
        } else {
            ++p;
        }
    }
    return found;
}

// The scanner alone, with its filter and with the two-way method from the start, finds what the
// plain search finds and compares no more units than its bound.
template <typename Text> void compare_scans(const Text& text, const Text& find) {
    if (find.empty())
        return;
    const std::vector<std::size_t> expected = naive_occurrences(text, find);
    for (const std::uint32_t allowance : {default_verify_allowance, 0u}) {
        using Unit = typename Text::value_type;
        Scan<Unit> scan;
        scan_start(scan, std::basic_string_view<Unit>(text), std::basic_string_view<Unit>(find), 0,
                   {}, allowance);
        std::vector<std::size_t> found;
        for (std::size_t at = scan_next(scan); at != std::string_view::npos; at = scan_next(scan))
            found.push_back(at);
        check(found == expected);
        check(scan.compared <= 8 * text.size() + 16 * find.size());
    }
}

// Each kernel the processor runs marks where the plain loop does, for a filter of the text's first
// units (one unit where the first two are at the same index).
template <typename Text>
void compare_kernels(const Text& text, std::size_t first_at, std::size_t second_at) {
    using Unit = typename Text::value_type;
    const std::size_t reach = std::max(first_at, second_at);
    if (text.size() <= reach + 1)
        return;
    const Filter<Unit> filter{text[0], first_at, first_at == second_at ? text[0] : text[1],
                              second_at};
    const std::size_t limit = text.size() - reach;
    const auto marked = [&](FilterKernel kernel) {
        // The marked positions, then whether a zero unit was seen, which every kernel must say
        // alike.
        std::vector<std::size_t> positions;
        bool zero = false;
        for (std::size_t at = 1; at < limit;) {
            std::uint64_t marks = 0;
            const std::size_t base =
                filter_block(kernel, text.data(), at, limit, filter, marks, &zero);
            if (base == limit)
                break;
            for (std::size_t k = 0; k < 64; ++k)
                if ((marks >> k & 1) != 0)
                    positions.push_back(base + k);
            at = std::min(base + 64, limit);
        }
        positions.push_back(zero ? 1 : 0);
        return positions;
    };
    const std::vector<std::size_t> plain = marked(FilterKernel::plain);
    for (const FilterKernel kernel : {FilterKernel::sse2, FilterKernel::avx2})
        if (filter_kernel_runs(kernel))
            check(marked(kernel) == plain);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Three texts over a small alphabet, so that matches and near misses are common; the first
    // two bytes choose the lengths of the find text and the replacement.
    if (size < 2)
        return 0;
    const std::size_t find_length = data[0] % 6;
    const std::size_t replacement_length = data[1] % 8;
    std::string bytes;
    for (std::size_t i = 2; i < size; ++i)
        bytes += static_cast<char>("ab\0\x01"[data[i] % 4]);
    const std::size_t cut1 = std::min(find_length, bytes.size());
    const std::size_t cut2 = std::min(cut1 + replacement_length, bytes.size());
    const std::string find = bytes.substr(0, cut1);
    const std::string replacement = bytes.substr(cut1, cut2 - cut1);
    const std::string text = bytes.substr(cut2);
    const std::size_t capacity = 1 + data[0] / 6 % 16; // buffers smaller than the pieces
    compare(text, find, replacement, capacity);

    // The wide form on units made of byte pairs, so that matches between units are tried too.
    const auto units = [](const std::string& s) {
        std::u16string u;
        for (std::size_t i = 0; i + 1 < s.size(); i += 2)
            u += static_cast<char16_t>(static_cast<std::uint8_t>(s[i]) |
                                       (static_cast<std::uint8_t>(s[i + 1]) << 8));
        return u;
    };
    compare(units(text), units(find + find), units(replacement), capacity);

    // Longer find texts for the scanner, up to 63 units, so that the filter gives way too.
    const std::size_t long_cut = std::min<std::size_t>(data[1] % 64, bytes.size());
    compare_scans(bytes.substr(long_cut), bytes.substr(0, long_cut));
    compare_scans(units(bytes.substr(long_cut)), units(bytes.substr(0, long_cut)));

    compare_kernels(bytes, data[0] % 8, data[1] % 8);
    compare_kernels(units(bytes), data[0] % 8, data[1] % 8);
    return 0;
}

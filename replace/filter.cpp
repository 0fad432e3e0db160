/*
 * Marks, without vector instructions, the positions where both units of a filter stand, in blocks
 * of up to 64, and looks for zero units. Both templates are compiled here for char and char16_t,
 * so that other sources, which see just their declarations, can link to them.
 */
#include "replace/filter.h"

#include <algorithm>
#include <cstring>

template <typename Unit>
std::size_t filter_block_plain(const Unit* text, std::size_t from, std::size_t limit,
                               const Filter<Unit>& filter, std::uint64_t& marks, bool* zero) {
    const Unit* const first = text + filter.first_at;
    const Unit* const second = text + filter.second_at;
    for (std::size_t base = from; base < limit;) {
        // A zero check rules out the memchr jump below: the units jumped over must be looked at as
        // well.
        if (zero != nullptr) {
            *zero =
                *zero || holds_zero_plain(first + base, std::min<std::size_t>(64, limit - base));
        } else if constexpr (sizeof(Unit) == 1) {
            // memchr skips the stretch where the first unit doesn't stand at all.
            const void* hit = std::memchr(first + base, filter.first, limit - base);
            if (hit == nullptr)
                break;
            // The block starts at the hit itself: with `from` 0 and the first hit at 70, it covers
            // 70 to 133.
            base = static_cast<std::size_t>(static_cast<const Unit*>(hit) - first);
        }
        const std::size_t count = std::min<std::size_t>(64, limit - base);
        std::uint64_t found = 0;
        // A filter of one unit compares the same unit twice here, so its `second` must equal its
        // `first`.
        for (std::size_t k = 0; k < count; ++k)
            found |= static_cast<std::uint64_t>((first[base + k] == filter.first) &
                                                (second[base + k] == filter.second))
                     << k;
        if (found != 0) {
            marks = found;
            return base;
        }
        base += count;
    }
    marks = 0;
    return limit;
}

template <typename Unit> bool holds_zero_plain(const Unit* text, std::size_t count) {
    // memchr would take the zero half of a 16-bit unit such as 0x0041 for a zero unit.
    if constexpr (sizeof(Unit) == 1)
        return std::memchr(text, 0, count) != nullptr;
    else
        return std::find(text, text + count, Unit(0)) != text + count;
}

template std::size_t filter_block_plain(const char*, std::size_t, std::size_t, const Filter<char>&,
                                        std::uint64_t&, bool*);
template std::size_t filter_block_plain(const char16_t*, std::size_t, std::size_t,
                                        const Filter<char16_t>&, std::uint64_t&, bool*);
template bool holds_zero_plain(const char*, std::size_t);
template bool holds_zero_plain(const char16_t*, std::size_t);

#include "replace/matching.h"

#include "platform/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The search marks, a block at a time, the positions where the first byte of `find` and one more
// of its bytes (the anchor) both stand, in a plain loop that compilers turn into vector
// instructions; only marked positions are compared in full. The anchor is the last byte that
// differs from the first and isn't zero where there is one (the high bytes of UTF-16 text are
// mostly zero), so near misses rarely get marked.
struct Marker {
    const unsigned char* text;
    std::size_t positions; // where `find` still fits
    const unsigned char* find;
    std::size_t length; // of `find`, 2 or more
    std::size_t anchor;
};

constexpr std::size_t largest_block = 1024;

Marker marker_for(std::string_view text, std::string_view find) {
    const auto* f = reinterpret_cast<const unsigned char*>(find.data());
    std::size_t anchor = find.size() - 1;
    while (anchor > 1 && (f[anchor] == 0 || f[anchor] == f[0]))
        --anchor;
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size() - find.size() + 1, f,
            find.size(), anchor};
}

// Marks the n positions from `base` on with 1 where both bytes stand, 0 elsewhere.
void mark_block(const Marker& marker, std::size_t base, std::size_t n, unsigned char* marks) {
    const unsigned char first = marker.find[0];
    const unsigned char second = marker.find[marker.anchor];
    const unsigned char* at_first = marker.text + base;
    const unsigned char* at_anchor = marker.text + base + marker.anchor;
    for (std::size_t i = 0; i < n; ++i)
        marks[i] = static_cast<unsigned char>((at_first[i] == first) & (at_anchor[i] == second));
}

// Calls `found(at)` for every marked position of the block, in order, where `find` stands in full;
// stops, returning false, when `found` does.
template <typename Found>
bool verify_block(const Marker& marker, std::size_t base, std::size_t n, const unsigned char* marks,
                  Found found) {
    const unsigned char* mark = marks;
    while ((mark = static_cast<const unsigned char*>(
                std::memchr(mark, 1, static_cast<std::size_t>(marks + n - mark)))) != nullptr) {
        const std::size_t at = base + static_cast<std::size_t>(mark - marks);
        if (std::memcmp(marker.text + at, marker.find, marker.length) == 0 && !found(at))
            return false;
        ++mark;
    }
    return true;
}

// Index of the first occurrence of `find` in `text`, or npos. Blocks start small and double, so
// that a near occurrence (dense text) costs little.
std::size_t search_bytes(std::string_view text, std::string_view find) {
    if (find.empty())
        return 0;
    if (find.size() > text.size())
        return npos;
    if (find.size() == 1) {
        const void* hit = std::memchr(text.data(), find[0], text.size());
        return hit == nullptr
                   ? npos
                   : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    }
    const Marker marker = marker_for(text, find);
    unsigned char marks[largest_block];
    std::size_t first = npos;
    for (std::size_t base = 0, block = 64; base < marker.positions && first == npos;
         base += block, block = std::min(block * 2, largest_block)) {
        const std::size_t n = std::min(block, marker.positions - base);
        mark_block(marker, base, n, marks);
        verify_block(marker, base, n, marks, [&](std::size_t at) {
            first = at;
            return false;
        });
    }
    return first;
}

// Calls `found(at)` for every occurrence of `find` in `text` at or after `from`, leftmost first and
// never overlapping, at byte offsets that are multiples of `alignment` (2 for UTF-16 units). One
// scan over the text, however many occurrences there are.
template <typename Found>
void scan_occurrences(std::string_view text, std::string_view find, std::size_t from,
                      std::size_t alignment, Found found) {
    if (find.empty() || find.size() > text.size())
        return;
    if (find.size() == 1) { // only a narrow pattern is one byte long, so every offset is aligned
        const char* at = text.data() + from;
        const char* const end = text.data() + text.size();
        while (at < end) {
            at = static_cast<const char*>(
                std::memchr(at, find[0], static_cast<std::size_t>(end - at)));
            if (at == nullptr)
                return;
            found(static_cast<std::size_t>(at - text.data()));
            ++at;
        }
        return;
    }
    const Marker marker = marker_for(text, find);
    unsigned char marks[largest_block];
    std::size_t next = from; // an occurrence may start here or later
    for (std::size_t base = from; base < marker.positions; base += largest_block) {
        const std::size_t n = std::min(largest_block, marker.positions - base);
        mark_block(marker, base, n, marks);
        verify_block(marker, base, n, marks, [&](std::size_t at) {
            if (at >= next && at % alignment == 0) {
                found(at);
                next = at + marker.length;
            }
            return true;
        });
    }
}

// Index of the first occurrence at or after `from`, or npos.
std::size_t next_occurrence(std::string_view text, std::string_view find, std::size_t from) {
    if (from > text.size())
        return npos;
    const std::size_t at = search_bytes(text.substr(from), find);
    return at == npos ? npos : from + at;
}

// The wide search runs over the bytes of both texts and keeps only matches at even byte offsets,
// which are the starts of units.
std::size_t next_occurrence(std::u16string_view text, std::u16string_view find, std::size_t from) {
    const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    const std::string_view pattern(reinterpret_cast<const char*>(find.data()), find.size() * 2);
    std::size_t at = from * 2;
    for (;;) {
        at = next_occurrence(bytes, pattern, at);
        if (at == npos)
            return npos;
        if (at % 2 == 0)
            return at / 2;
        ++at;
    }
}

template <typename Char>
std::int32_t find_position_units(std::basic_string_view<Char> text,
                                 std::basic_string_view<Char> find) {
    if (text.empty())
        return 0;
    if (find.empty())
        return 1;
    const std::size_t at = next_occurrence(text, find, 0);
    return at == npos ? 0 : static_cast<std::int32_t>(at + 1);
}

// Occurrences the counting pass keeps for the building pass: at most an eighth of the text's size
// in memory, and never fewer than this many.
constexpr std::size_t kept_positions_floor = 1 << 16;

template <typename Char>
bool plan_units(std::basic_string_view<Char> text, std::basic_string_view<Char> find,
                std::basic_string_view<Char> replacement, ReplacementPlan& plan) {
    plan = ReplacementPlan{};
    plan.length = static_cast<std::int64_t>(text.size());
    if (find.empty() || text.size() < find.size())
        return true;
    const std::size_t keep = text.size() > UINT32_MAX
                                 ? 0
                                 : std::max(kept_positions_floor,
                                            text.size() * sizeof(Char) / 8 / sizeof(std::uint32_t));
    std::int64_t count = 0;
    const std::string_view bytes(reinterpret_cast<const char*>(text.data()),
                                 text.size() * sizeof(Char));
    const std::string_view pattern(reinterpret_cast<const char*>(find.data()),
                                   find.size() * sizeof(Char));
    scan_occurrences(bytes, pattern, 0, sizeof(Char), [&](std::size_t offset) {
        const std::size_t at = offset / sizeof(Char);
        if (count == 0)
            plan.first = at;
        if (plan.complete && plan.positions.size() < keep) {
            try {
                plan.positions.push_back(static_cast<std::uint32_t>(at));
            } catch (const std::bad_alloc&) {
                plan.complete = false;
            }
        } else {
            plan.complete = false;
        }
        ++count;
    });
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    const std::int64_t change = count * (static_cast<std::int64_t>(replacement.size()) -
                                         static_cast<std::int64_t>(find.size()));
    const std::int64_t change_bytes = change * static_cast<std::int64_t>(sizeof(Char));
    plan.length += change;
    return change_bytes <= limit && change_bytes >= -limit - 1 && plan.length <= limit;
}

// A replacement is never searched again: the search goes on behind each occurrence.
template <typename Char>
bool pieces_units(std::basic_string_view<Char> text, std::basic_string_view<Char> find,
                  std::basic_string_view<Char> replacement, const ReplacementPlan& plan,
                  PieceBuffer& buffer, PieceSink sink, void* context) {
    const auto flush = [&] {
        const bool ok = buffer.used == 0 || sink(context, buffer.data, buffer.used);
        buffer.used = 0;
        return ok;
    };
    const auto emit = [&](std::basic_string_view<Char> piece) {
        const char* bytes = reinterpret_cast<const char*>(piece.data());
        std::size_t count = piece.size() * sizeof(Char);
        if (count > buffer.capacity)
            return flush() && sink(context, bytes, count);
        if (count > buffer.capacity - buffer.used) {
            // Fill the buffer up, hand it on, and keep the rest.
            const std::size_t part = buffer.capacity - buffer.used;
            std::memcpy(buffer.data + buffer.used, bytes, part);
            buffer.used = buffer.capacity;
            if (!flush())
                return false;
            bytes += part;
            count -= part;
        }
        if (count > 0)
            std::memcpy(buffer.data + buffer.used, bytes, count);
        buffer.used += count;
        return true;
    };
    if (plan.first == npos)
        return flush();
    std::size_t done = plan.first;
    const auto occurrence = [&](std::size_t at) {
        const bool ok = emit(text.substr(done, at - done)) && emit(replacement);
        done = at + find.size();
        return ok;
    };
    for (const std::uint32_t at : plan.positions)
        if (!occurrence(at))
            return false;
    if (!plan.complete)
        for (std::size_t at = next_occurrence(text, find, done); at != npos;
             at = next_occurrence(text, find, done))
            if (!occurrence(at))
                return false;
    return emit(text.substr(done)) && flush();
}

template <typename Char>
bool replace_all_units(std::basic_string_view<Char> text, std::basic_string_view<Char> find,
                       std::basic_string_view<Char> replacement, std::basic_string<Char>& result) {
    ReplacementPlan plan;
    if (!plan_units(text, find, replacement, plan))
        return false;
    if (plan.first == npos) {
        result.assign(text);
        return true;
    }
    // The new text is built in place: its buffer has room for all of it, so it is never handed on.
    std::basic_string<Char> built;
    try {
        built.reserve(static_cast<std::size_t>(plan.length));
        advise_large_buffer(built.data(), static_cast<std::size_t>(plan.length) * sizeof(Char));
        built.resize(static_cast<std::size_t>(plan.length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::copy_n(text.data(), plan.first, built.data());
    PieceBuffer buffer{reinterpret_cast<char*>(built.data() + plan.first),
                       (built.size() - plan.first) * sizeof(Char), 0};
    const PieceSink nowhere = [](void*, const char*, std::size_t) { return true; };
    pieces_units(text, find, replacement, plan, buffer, nowhere, nullptr);
    result = std::move(built);
    return true;
}

} // namespace

std::int32_t find_position(std::string_view text, std::string_view find) {
    return find_position_units(text, find);
}

std::int32_t find_position(std::u16string_view text, std::u16string_view find) {
    return find_position_units(text, find);
}

bool replace_all(std::string_view text, std::string_view find, std::string_view replacement,
                 std::string& result) {
    return replace_all_units(text, find, replacement, result);
}

bool replace_all(std::u16string_view text, std::u16string_view find,
                 std::u16string_view replacement, std::u16string& result) {
    return replace_all_units(text, find, replacement, result);
}

bool plan_replacement(std::string_view text, std::string_view find, std::string_view replacement,
                      ReplacementPlan& plan) {
    return plan_units(text, find, replacement, plan);
}

bool plan_replacement(std::u16string_view text, std::u16string_view find,
                      std::u16string_view replacement, ReplacementPlan& plan) {
    return plan_units(text, find, replacement, plan);
}

bool replacement_pieces(std::string_view text, std::string_view find, std::string_view replacement,
                        const ReplacementPlan& plan, PieceBuffer& buffer, PieceSink sink,
                        void* context) {
    return pieces_units(text, find, replacement, plan, buffer, sink, context);
}

bool replacement_pieces(std::u16string_view text, std::u16string_view find,
                        std::u16string_view replacement, const ReplacementPlan& plan,
                        PieceBuffer& buffer, PieceSink sink, void* context) {
    return pieces_units(text, find, replacement, plan, buffer, sink, context);
}

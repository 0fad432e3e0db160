/*
 * Finds one text in another and builds the text with its occurrences replaced, through the same
 * templates for char and char16_t. A plan comes first: a scan counts the occurrences, works out
 * the new length and keeps positions as far as memory allows. The pieces are then made from the
 * kept positions, with a second scan for those that the plan lacks, so both steps need the same
 * texts and word rules. `replace_all` runs both with the result's own memory as the buffer; other
 * callers can pass a buffer and a sink that takes each full load.
 */
#include "replace/matching.h"

#include "platform/memory.h"
#include "replace/scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Positions count from 1, and 0 means not found: "c" in "abc" is found at index 2 and gives 3. The
// order of the two tests decides that an empty find text in an empty text gives 0, not 1.
template <typename Char>
std::int32_t find_position_units(std::basic_string_view<Char> text,
                                 std::basic_string_view<Char> find) {
    if (text.empty())
        return 0;
    if (find.empty())
        return 1;
    Scan<Char> scan;
    scan_start(scan, text, find, 0);
    const std::size_t at = scan_next(scan);
    return at == npos ? 0 : static_cast<std::int32_t>(at + 1);
}

// A text in memory is whole: only its whole-word rules count.
ScanRules word_rules(const ScanRules& words) {
    return {words.whole_words, words.word_floor, false, false};
}

// Occurrences the counting pass keeps for the building pass: at most an eighth of the text's size
// in memory, and never fewer than this many.
constexpr std::size_t kept_positions_floor = 1 << 16;

template <typename Char>
bool plan_units(std::basic_string_view<Char> text, std::basic_string_view<Char> find,
                std::basic_string_view<Char> replacement, ReplacementPlan& plan,
                const ScanRules& words) {
    plan = ReplacementPlan{};
    plan.length = static_cast<std::int64_t>(text.size());
    if (find.empty() || text.size() < find.size())
        return true;
    // Positions are kept in 32 bits, so a longer text keeps none. For 16 MiB of chars the limit is
    // 16777216 / 8 / 4 = 524288 positions, or 2 MiB; up to 2 MiB of text the floor of 65536 holds.
    const std::size_t keep = text.size() > UINT32_MAX
                                 ? 0
                                 : std::max(kept_positions_floor,
                                            text.size() * sizeof(Char) / 8 / sizeof(std::uint32_t));
    std::int64_t count = 0;
    Scan<Char> scan;
    scan_start(scan, text, find, 0, {words.whole_words, words.word_floor, false, words.zeros});
    for (std::size_t at = scan_next(scan); at != npos; at = scan_next(scan)) {
        if (count == 0)
            plan.first = at;
        // Once one position is left out, `complete` stays false and no later one is kept. The kept
        // ones are thus an unbroken run from the first occurrence, behind which a second scan can
        // go on.
        if (plan.complete && plan.positions.size() < keep) {
            try {
                plan.positions.push_back(static_cast<std::uint32_t>(at));
            } catch (const std::bad_alloc&) {
                // Running out of memory here ends only the keeping; the count goes on.
                plan.complete = false;
            }
        } else {
            plan.complete = false;
        }
        ++count;
    }
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    // Three occurrences of 2 units replaced by 5 units each change the length by 3 * (5 - 2) = 9.
    const std::int64_t change = count * (static_cast<std::int64_t>(replacement.size()) -
                                         static_cast<std::int64_t>(find.size()));
    const std::int64_t change_bytes = change * static_cast<std::int64_t>(sizeof(Char));
    plan.length += change;
    plan.count = count;
    plan.zero = words.zeros && scan.zero_found;
    // The change in bytes and the new length in units must each fit a signed 32-bit number. The
    // plan is filled in even when the answer is false.
    return change_bytes <= limit && change_bytes >= -limit - 1 && plan.length <= limit;
}

// A replacement is never searched again: the search goes on behind each occurrence.
template <typename Char>
bool pieces_units(std::basic_string_view<Char> text, std::basic_string_view<Char> find,
                  std::basic_string_view<Char> replacement, const ReplacementPlan& plan,
                  PieceBuffer& buffer, const PieceSink& sink, const ScanRules& words) {
    // Empties the buffer even if the sink fails, and doesn't call the sink for an empty one.
    const auto flush = [&] {
        const bool ok = buffer.used == 0 || sink(std::string_view(buffer.data, buffer.used));
        buffer.used = 0;
        return ok;
    };
    const auto emit = [&](std::basic_string_view<Char> piece) {
        const char* bytes = reinterpret_cast<const char*>(piece.data());
        std::size_t count = piece.size() * sizeof(Char);
        // A piece too big for the buffer, or of `direct` bytes or more, goes to the sink uncopied.
        // What is buffered must go first to keep the output in order.
        if (count > buffer.capacity || count >= buffer.direct)
            return flush() && sink(std::string_view(bytes, count));
        if (count > buffer.capacity - buffer.used) {
            // Fill the buffer up, hand it on, and keep the rest.
            const std::size_t part = buffer.capacity - buffer.used;
            // With a capacity of 10, 8 bytes used and a piece of 5, 2 bytes fill the buffer and 3
            // start the next load. The rest fits, as the piece is no larger than the capacity.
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
    // Without an occurrence the text itself is not given out, just what the buffer already held.
    if (plan.first == npos)
        return flush();
    // Output starts at the first occurrence; the text in front of it is left to the caller.
    std::size_t done = plan.first;
    const auto occurrence = [&](std::size_t at) {
        const bool ok = emit(text.substr(done, at - done)) && emit(replacement);
        done = at + find.size();
        return ok;
    };
    for (const std::uint32_t at : plan.positions)
        if (!occurrence(at))
            return false;
    // The scan starts behind the last kept occurrence, or at the first one if none was kept.
    if (!plan.complete) {
        Scan<Char> scan;
        scan_start(scan, text, find, done, word_rules(words));
        for (std::size_t at = scan_next(scan); at != npos; at = scan_next(scan))
            if (!occurrence(at))
                return false;
    }
    return emit(text.substr(done)) && flush();
}

template <typename Char>
bool replace_all_units(std::basic_string_view<Char> text, std::basic_string_view<Char> find,
                       std::basic_string_view<Char> replacement, std::basic_string<Char>& result,
                       const ScanRules& words) {
    ReplacementPlan plan;
    if (!plan_units(text, find, replacement, plan, words))
        return false;
    if (plan.first == npos) {
        result.assign(text);
        return true;
    }
    // The new text is built in place: its buffer has room for all of it, so it is never handed on.
    std::basic_string<Char> built;
    try {
        // The advice is given between reserving and resizing, because resizing is what first
        // writes to the memory.
        built.reserve(static_cast<std::size_t>(plan.length));
        advise_large_buffer(built.data(), static_cast<std::size_t>(plan.length) * sizeof(Char));
        built.resize(static_cast<std::size_t>(plan.length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::copy_n(text.data(), plan.first, built.data());
    // The buffer is the result itself: every piece goes through it.
    PieceBuffer buffer{reinterpret_cast<char*>(built.data() + plan.first),
                       (built.size() - plan.first) * sizeof(Char), 0,
                       std::numeric_limits<std::size_t>::max()};
    // The buffer has exactly the size of the remaining output and `direct` is out of reach, so
    // every piece is copied into place. The sink has nothing to do and can't fail, which is why
    // the answer is not looked at.
    pieces_units(
        text, find, replacement, plan, buffer, [](std::string_view) { return true; }, words);
    // `result` stays as it was until here, so a failure leaves it unchanged and the inputs may be
    // views of it.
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
                 std::string& result, const ScanRules& words) {
    return replace_all_units(text, find, replacement, result, words);
}

bool replace_all(std::u16string_view text, std::u16string_view find,
                 std::u16string_view replacement, std::u16string& result, const ScanRules& words) {
    return replace_all_units(text, find, replacement, result, words);
}

bool plan_replacement(std::string_view text, std::string_view find, std::string_view replacement,
                      ReplacementPlan& plan, const ScanRules& words) {
    return plan_units(text, find, replacement, plan, words);
}

bool plan_replacement(std::u16string_view text, std::u16string_view find,
                      std::u16string_view replacement, ReplacementPlan& plan,
                      const ScanRules& words) {
    return plan_units(text, find, replacement, plan, words);
}

// `plan` must come from `plan_replacement` with the same arguments: its positions are used without
// comparing the text again.
bool replacement_pieces(std::string_view text, std::string_view find, std::string_view replacement,
                        const ReplacementPlan& plan, PieceBuffer& buffer, const PieceSink& sink,
                        const ScanRules& words) {
    return pieces_units(text, find, replacement, plan, buffer, sink, words);
}

bool replacement_pieces(std::u16string_view text, std::u16string_view find,
                        std::u16string_view replacement, const ReplacementPlan& plan,
                        PieceBuffer& buffer, const PieceSink& sink, const ScanRules& words) {
    return pieces_units(text, find, replacement, plan, buffer, sink, words);
}

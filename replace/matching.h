#pragma once
// Exact, case-sensitive matching and replacing on narrow (byte) and wide (UTF-16) texts. Lengths
// and positions are signed 32-bit counts of units.
#include "replace/scanner.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// 1-based position of the first occurrence of `find` in `text`, or 0. An empty `find` is found at
// 1 in any non-empty text. A wide match starts on a unit, never between the bytes of one.
std::int32_t find_position(std::string_view text, std::string_view find);
std::int32_t find_position(std::u16string_view text, std::u16string_view find);

// Every non-overlapping occurrence of `find`, leftmost first, replaced by `replacement`; a
// replacement is never searched again. `words` says where an occurrence must stand as a word of
// its own (ScanRules' whole words and word floor). Returns false, leaving `result` untouched, when
// the new length doesn't fit a signed 32-bit count or its memory can't be had.
bool replace_all(std::string_view text, std::string_view find, std::string_view replacement,
                 std::string& result, const ScanRules& words = {});
bool replace_all(std::u16string_view text, std::u16string_view find,
                 std::u16string_view replacement, std::u16string& result,
                 const ScanRules& words = {});

// What the counting pass of a replacement learns: the length of the new text and where the
// occurrences are (every one, or the first ones when there are too many to keep; the building
// pass then searches on behind the last one kept).
struct ReplacementPlan {
    std::int64_t length = 0;                    // of the new text, in units
    std::size_t first = std::string_view::npos; // unit index of the first occurrence, or npos
    std::vector<std::uint32_t> positions;       // unit indexes of occurrences from the first on
    bool complete = true;                       // positions holds every occurrence
    std::int64_t count = 0;                     // occurrences in all
    bool zero = false; // with the rules' zeros: a zero unit stands in the text
};

// The counting pass: false when the new length doesn't fit a signed 32-bit count (or its change
// counted in bytes doesn't); `plan.first` is set either way. With `words.zeros` it notes a zero
// unit in the text, in its own pass.
bool plan_replacement(std::string_view text, std::string_view find, std::string_view replacement,
                      ReplacementPlan& plan, const ScanRules& words = {});
bool plan_replacement(std::u16string_view text, std::u16string_view find,
                      std::u16string_view replacement, ReplacementPlan& plan,
                      const ScanRules& words = {});

// The building pass. The new text from the first occurrence on (the text before it is no part)
// is copied, in order, into `buffer`; `sink` gets the buffer's bytes each time it is full, a piece
// longer than the whole buffer or as long as `buffer.direct` directly from where it stands, and
// what is left at the end. Stops, returning false, when `sink` does. `words` must be the plan's.
using PieceSink = std::function<bool(std::string_view bytes)>;
struct PieceBuffer {
    char* data;
    std::size_t capacity; // bytes
    std::size_t used;
    // Pieces at least this long go to the sink from where they stand, never through the buffer.
    std::size_t direct;
};
bool replacement_pieces(std::string_view text, std::string_view find, std::string_view replacement,
                        const ReplacementPlan& plan, PieceBuffer& buffer, const PieceSink& sink,
                        const ScanRules& words = {});
bool replacement_pieces(std::u16string_view text, std::u16string_view find,
                        std::u16string_view replacement, const ReplacementPlan& plan,
                        PieceBuffer& buffer, const PieceSink& sink, const ScanRules& words = {});

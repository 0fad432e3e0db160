#pragma once
// The scanner: where a find text occurs in a text of the same units (bytes, or UTF-16 code units),
// leftmost first and never overlapping.
//
// Technique: a filter of two units with a linear fallback. The filter is the find text's two
// rarest units by a fixed table of how often units stand in text (one unit for a find text of
// one); vector compares (replace/filter.h) mark where both stand as an occurrence would put them,
// 64 positions a block, and only a marked position is compared in full, eight bytes at a time.
// Where the table is wrong about a text (more than one position in 1,024 marked in vain), the
// filter is picked again from what the text just scanned holds: the pair of the find text's units
// that stands there least. When the full comparisons have cost more than
// `allowance` units per position scanned (text of one repeated unit, near-periodic text, long
// find texts), the scan goes on with the two-way method of Crochemore and Perrin, which needs no
// memory and looks at each unit of the text a few times at most. Whatever the texts, a scan with
// the default allowance compares at most 8 units per unit of the text plus 16 per unit of the
// find text (`compared`). Its measured speed is in bench/README.md.
#include "replace/filter.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

constexpr std::uint32_t default_verify_allowance = 4;

// What a scan of one text asks besides the find text. Whole words: an occurrence counts only
// where the unit before it and the one after it are no word units (ASCII letters, digits, "_",
// and every unit of 0x80 or more, so that a UTF-8 letter is part of its word), each checked only
// at an end of the find text that is itself a word unit; a candidate turned down is no occurrence,
// and the scan goes on at the unit after its start. Zeros: the scan also notes whether a zero
// unit stands anywhere in the text (`Scan::zero_found`), in the filter's own pass over it.
struct ScanRules {
    bool whole_words = false;
    // A candidate at this position or before it has no word unit before it: the text's start
    // (where it is the file's), or the end of a byte-order mark there.
    std::size_t word_floor = 0;
    // The text goes on past its end unseen (a window of a file): a candidate whose end is the
    // text's and whose last unit is checked is left undecided, and the scan ends before it.
    bool open_end = false;
    bool zeros = false;
};

// Whether a unit is part of a word.
template <typename Unit> constexpr bool word_unit(Unit unit) {
    const auto value = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(unit));
    const std::uint32_t lower = value | 0x20;
    return value >= 0x80 || (value >= '0' && value <= '9') || (lower >= 'a' && lower <= 'z') ||
           value == '_';
}

// The units of a byte-order mark at the start of a file's text (UTF-8's three bytes, or UTF-16's
// unit), or 0.
std::size_t mark_units(std::string_view text);
std::size_t mark_units(std::u16string_view text);

// The scan of one text for one non-empty find text; its fields belong to the scanner once
// `scan_start` has filled them, except `compared`, which the scanner only adds to.
template <typename Unit> struct Scan {
    std::basic_string_view<Unit> text;
    std::basic_string_view<Unit> find;
    std::size_t next;          // the first position an occurrence may still start at
    std::uint64_t compared;    // units compared so far, for the bound above
    std::uint64_t allowance;   // units of full comparison allowed per position scanned
    std::size_t start;         // where the scan began
    std::uint64_t verified;    // units compared in full behind the filter
    FilterKernel kernel;       // how the filter marks blocks
    Filter<Unit> filter;       // the units it looks for
    std::size_t filtered;      // the first position the filter has not looked at
    std::size_t base;          // the first position of the block of `marks`
    std::uint64_t marks;       // its marked positions not compared yet: bit k for base + k
    std::size_t picked;        // where in this text the filter was last picked or looked at
    std::size_t passed;        // positions filtered since then in the texts before this one
    std::uint64_t misses;      // marked positions since then that held no occurrence
    std::size_t span;          // positions from there before the filter is looked at again
    bool linear;               // the two-way fallback has taken over
    std::ptrdiff_t critical;   // the fallback's split of `find`: its left part ends here
    std::ptrdiff_t period;     // how far it moves after the right part matched
    bool periodic;             // the left part repeats at `period`, so a move keeps it matched
    std::ptrdiff_t remembered; // units of `find` known to match at `next`, less one
    ScanRules rules;
    bool check_before;        // whole words: `find` begins with a word unit
    bool check_after;         // and ends with one
    bool zero_found;          // a zero unit stands below `zero_checked` (with `rules.zeros`)
    std::size_t zero_checked; // the units below this position are looked at for zeros
};

// Starts a scan of `text` for `find` (not empty) from position `from` on. An allowance of 0 makes
// the scan linear from the start.
template <typename Unit>
void scan_start(Scan<Unit>& scan, std::basic_string_view<Unit> text,
                std::basic_string_view<Unit> find, std::size_t from, const ScanRules& rules = {},
                std::uint32_t allowance = default_verify_allowance);

// Starts a scan of another text for the same find text, keeping the filter the scan before picked
// and what it has seen of it (for the next window of one file).
template <typename Unit>
void scan_restart(Scan<Unit>& scan, std::basic_string_view<Unit> text, std::size_t from,
                  const ScanRules& rules = {});

// Starts a scan of `text` for `find` (not empty) from position `from` on, keeping the filter the
// scan before picked and what it has seen of it where that filter suits `find` (its units stand
// in `find` where the filter looks for them): the next file of a tree, whose files are mostly
// alike, then starts from what the files before it taught. Elsewhere, as `scan_start`.
template <typename Unit>
void scan_carry_on(Scan<Unit>& scan, std::basic_string_view<Unit> text,
                   std::basic_string_view<Unit> find, std::size_t from, const ScanRules& rules = {},
                   std::uint32_t allowance = default_verify_allowance);

// Position (in units) of the next occurrence, which starts at or after the end of the one before,
// or npos when there is none. Once it is npos, with `rules.zeros`, every unit of the text from
// `from` on has been looked at for zeros.
template <typename Unit> std::size_t scan_next(Scan<Unit>& scan);

// With `rules.zeros`: looks at the units of the text not looked at yet, and says whether a zero
// unit stands in it from `from` on.
template <typename Unit> bool scan_zeros(Scan<Unit>& scan);

#pragma once
// The scanner: where a find text occurs in a text of the same units (bytes, or UTF-16 code units),
// leftmost first and never overlapping.
//
// Technique: a two-unit filter with a linear fallback. The filter takes the positions a block at a
// time and marks those where the first unit of the find text and one more of its units (the
// anchor) both stand, in a plain loop that compilers turn into vector instructions (the generic
// SIMD substring filter); only a marked position that may still start an occurrence is compared
// in full, eight bytes at a time. When those comparisons have cost more than `allowance` units
// per position scanned (text of one repeated unit, near-periodic text, long find texts),
// the scan goes on with the two-way method of Crochemore and Perrin, which needs no memory and
// looks at each unit of the text a few times at most. Whatever the texts, a scan with the default
// allowance compares at most 8 units per unit of the text plus 16 per unit of the find text
// (`compared`).
//
// Measured with bench/matching_bench (16 MiB of source-like text with near misses; one thread of
// a 15-core AMD EPYC virtual machine; GCC 12, -O3, x86-64 without -march; figures vary by 15%
// from run to run there): 12 to 14 GB/s narrow and 12 to 13 GB/s wide, where glibc's memmem
// does 2.6 GB/s. On one repeated unit with a break every 2,000 units and a find text of 2,000 of
// that unit, the fallback does 7 to 10 GB/s narrow and 9.5 GB/s wide (memmem skips ahead there, at
// 330 GB/s).
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr std::uint32_t default_verify_allowance = 4;

// The scan of one text for one non-empty find text; its fields belong to the scanner once
// `scan_start` has filled them, except `compared`, which the scanner only adds to.
template <typename Unit> struct Scan {
    std::basic_string_view<Unit> text;
    std::basic_string_view<Unit> find;
    std::size_t next;          // the first position an occurrence may still start at
    std::uint64_t compared;    // units compared so far, for the bound above
    std::uint64_t allowance;   // units of full comparison allowed per position scanned
    std::size_t start;         // where the scan began
    std::uint64_t verified;    // units compared in full by the filter
    std::size_t anchor;        // index in `find` of the second unit of the filter
    std::size_t base;          // first position of the marked block
    std::size_t block;         // positions in it
    std::size_t block_limit;   // positions in the next block: small first, so near hits cost little
    std::size_t mark;          // the next mark of the block to look at
    bool linear;               // the two-way fallback has taken over
    std::ptrdiff_t critical;   // the fallback's split of `find`: its left part ends here
    std::ptrdiff_t period;     // how far it moves after the right part matched
    bool periodic;             // the left part repeats at `period`, so a move keeps it matched
    std::ptrdiff_t remembered; // units of `find` known to match at `next`, less one
    unsigned char marks[1024];
};

// Starts a scan of `text` for `find` (not empty) from position `from` on. An allowance of 0 makes
// the scan linear from the start.
template <typename Unit>
void scan_start(Scan<Unit>& scan, std::basic_string_view<Unit> text,
                std::basic_string_view<Unit> find, std::size_t from,
                std::uint32_t allowance = default_verify_allowance);

// Position (in units) of the next occurrence, which starts at or after the end of the one before,
// or npos when there is none.
template <typename Unit> std::size_t scan_next(Scan<Unit>& scan);

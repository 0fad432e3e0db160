#pragma once
// The scanner's filter: the positions of a text where two chosen units of the find text (or one)
// stand where an occurrence would put them, found a block of 64 positions at a time with vector
// compares where the processor has them.
#include <cstddef>
#include <cstdint>

// How the blocks are marked: a plain loop, or 16-byte (SSE2) or 32-byte (AVX2) compares.
enum class FilterKernel { plain, sse2, avx2 };

template <typename Unit> struct Filter {
    Unit first;
    std::size_t first_at; // its index in the find text
    Unit second;
    std::size_t second_at; // equal to `first_at` for a filter of one unit
};

// The widest kernel that this build has and the processor runs.
FilterKernel best_filter_kernel();

// Whether this build has `kernel` and the processor runs it.
bool filter_kernel_runs(FilterKernel kernel);

// The first block from position `from` on (64 positions, or the fewer left below `limit`) that
// holds a position where the filter's units stand, with `marks` bit k set where they stand at the
// block's start plus k; returns the block's start, or `limit` when no position below it has them.
// The text must hold the units up to `limit` - 1 plus the larger index of the filter. With `zero`,
// sets it where a zero unit stands among the units that the filter's first unit is compared with:
// those from `from` to the returned block's end (or `limit`), shifted by its index.
std::size_t filter_block(FilterKernel kernel, const char* text, std::size_t from, std::size_t limit,
                         const Filter<char>& filter, std::uint64_t& marks, bool* zero);
std::size_t filter_block(FilterKernel kernel, const char16_t* text, std::size_t from,
                         std::size_t limit, const Filter<char16_t>& filter, std::uint64_t& marks,
                         bool* zero);

// Whether a zero unit stands among the `count` units from `text`.
bool holds_zero(FilterKernel kernel, const char* text, std::size_t count);
bool holds_zero(FilterKernel kernel, const char16_t* text, std::size_t count);

// The plain loops, which the vector kernels also use for the last positions of a text.
template <typename Unit>
std::size_t filter_block_plain(const Unit* text, std::size_t from, std::size_t limit,
                               const Filter<Unit>& filter, std::uint64_t& marks, bool* zero);
template <typename Unit> bool holds_zero_plain(const Unit* text, std::size_t count);

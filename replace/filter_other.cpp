// The filter on processors other than x86-64: the plain loop, which compilers may vectorize.
#include "replace/filter.h"

// A caller that asks before choosing a kernel is refused both vector ones here.
bool filter_kernel_runs(FilterKernel kernel) {
    return kernel == FilterKernel::plain;
}

FilterKernel best_filter_kernel() {
    return FilterKernel::plain;
}

// The kernel goes unnamed because it changes nothing: a caller that passes `sse2` or `avx2` gets
// the plain loop too, with the same meaning of `marks` and `zero`.
std::size_t filter_block(FilterKernel, const char* text, std::size_t from, std::size_t limit,
                         const Filter<char>& filter, std::uint64_t& marks, bool* zero) {
    return filter_block_plain(text, from, limit, filter, marks, zero);
}

std::size_t filter_block(FilterKernel, const char16_t* text, std::size_t from, std::size_t limit,
                         const Filter<char16_t>& filter, std::uint64_t& marks, bool* zero) {
    return filter_block_plain(text, from, limit, filter, marks, zero);
}

// Like `filter_block`, takes any kernel and runs the plain search.
bool holds_zero(FilterKernel, const char* text, std::size_t count) {
    return holds_zero_plain(text, count);
}

bool holds_zero(FilterKernel, const char16_t* text, std::size_t count) {
    return holds_zero_plain(text, count);
}

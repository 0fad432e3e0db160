// The filter's kernels for x86-64: SSE2, which every such processor has, and AVX2, taken where the
// processor and the system run it.
#include "replace/filter.h"

#include <immintrin.h>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define AVX2_FUNCTION
#define AVX2_INLINE __forceinline
#define SSE2_INLINE __forceinline
#else
// Lets these functions use AVX2 instructions while the rest of the build keeps its lower baseline,
// so they may run only after the processor check.
#define AVX2_FUNCTION __attribute__((target("avx2")))
#define AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define SSE2_INLINE __attribute__((always_inline)) inline
#endif

namespace {

bool processor_runs_avx2() {
#if defined(_MSC_VER) && !defined(__clang__)
    int regs[4];
    __cpuid(regs, 0);
    // Leaf 0 gives the highest leaf; leaf 7, asked below, must exist for its answer to mean
    // anything.
    if (regs[0] < 7)
        return false;
    __cpuid(regs, 1);
    constexpr int osxsave = 1 << 27;
    constexpr int avx = 1 << 28;
    // The order matters: _xgetbv faults unless the osxsave bit is set, so that test comes first.
    // The mask 6 asks that the system saves both the XMM and the YMM registers.
    if ((regs[2] & osxsave) == 0 || (regs[2] & avx) == 0 || (_xgetbv(0) & 6) != 6)
        return false;
    __cpuidex(regs, 7, 0);
    // Bit 5 of EBX in leaf 7 reports AVX2 itself.
    return (regs[1] & (1 << 5)) != 0;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0; // also checks that the system saves the registers
#endif
}

std::uint64_t mask_of(__m128i bytes) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
}

// Bytes of 0xFF where the filter's units stand at the 16 / sizeof(Unit) positions from `at`.
template <typename Unit, bool one>
SSE2_INLINE __m128i stand16(const Unit* first, const Unit* second, std::size_t at, __m128i a,
                            __m128i b) {
    const auto load = [](const Unit* from) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    };
    __m128i found = sizeof(Unit) == 1 ? _mm_cmpeq_epi8(load(first + at), a)
                                      : _mm_cmpeq_epi16(load(first + at), a);
    // A filter of one unit skips the second load and compare at compile time. Loads are unaligned,
    // since the indices can put them at any address.
    if constexpr (!one)
        found = _mm_and_si128(found, sizeof(Unit) == 1 ? _mm_cmpeq_epi8(load(second + at), b)
                                                       : _mm_cmpeq_epi16(load(second + at), b));
    return found;
}

// `base` must not be above `limit`: the difference is unsigned and would wrap to a huge count.
// Only whole blocks of 64 positions are loaded here, so no load goes past the text that
// filter_block requires.
template <typename Unit, bool one>
std::size_t block_sse2(const Unit* text, std::size_t base, std::size_t limit,
                       const Filter<Unit>& filter, std::uint64_t& marks) {
    constexpr std::size_t per_vector = 16 / sizeof(Unit);
    constexpr std::size_t vectors = 64 / per_vector;
    const Unit* const first = text + filter.first_at;
    const Unit* const second = text + filter.second_at;
    const __m128i a = sizeof(Unit) == 1 ? _mm_set1_epi8(static_cast<char>(filter.first))
                                        : _mm_set1_epi16(static_cast<short>(filter.first));
    const __m128i b = sizeof(Unit) == 1 ? _mm_set1_epi8(static_cast<char>(filter.second))
                                        : _mm_set1_epi16(static_cast<short>(filter.second));
    for (; limit - base >= 64; base += 64) {
        __m128i found[vectors];
        __m128i any = _mm_setzero_si128();
        for (std::size_t i = 0; i < vectors; ++i) {
            found[i] = stand16<Unit, one>(first, second, base + i * per_vector, a, b);
            any = _mm_or_si128(any, found[i]);
        }
        // One test rejects the whole block, so the mask is put together only for a block that has
        // a match.
        if (_mm_movemask_epi8(any) == 0)
            continue;
        marks = 0;
        // For bytes, vector i covers positions 16 * i on: a match at base + 20 is bit 4 of vector
        // 1 and becomes bit 20. For 16-bit units, each pair of vectors gives 16 positions, so i =
        // 2 shifts by 16. The signed packing keeps a match (0xFFFF, which is -1) as 0xFF and the
        // rest as 0.
        if constexpr (sizeof(Unit) == 1) {
            for (std::size_t i = 0; i < vectors; ++i)
                marks |= mask_of(found[i]) << (16 * i);
        } else {
            // Two vectors of 16-bit units packed into one of bytes, one byte per position.
            for (std::size_t i = 0; i < vectors; i += 2)
                marks |= mask_of(_mm_packs_epi16(found[i], found[i + 1])) << (8 * i);
        }
        return base;
    }
    // Fewer than 64 positions are left, possibly none; with none the plain loop clears `marks` and
    // returns `limit`.
    return filter_block_plain(text, base, limit, filter, marks);
}

// The cast to 32 bits comes before the widening: with a match in the last byte the int is
// negative, and widening it directly would set the upper 32 bits too, marking positions that don't
// match.
AVX2_INLINE std::uint64_t mask_of(__m256i bytes) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}

template <typename Unit, bool one>
AVX2_INLINE __m256i stand32(const Unit* first, const Unit* second, std::size_t at, __m256i a,
                            __m256i b) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + at));
    __m256i found = sizeof(Unit) == 1 ? _mm256_cmpeq_epi8(x, a) : _mm256_cmpeq_epi16(x, a);
    if constexpr (!one) {
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + at));
        found = _mm256_and_si256(found, sizeof(Unit) == 1 ? _mm256_cmpeq_epi8(y, b)
                                                          : _mm256_cmpeq_epi16(y, b));
    }
    return found;
}

// One byte per position for 32 positions of 16-bit units: packing works within each half of the
// registers, so the quarters come out as 0, 2, 1, 3 and are put back in order.
AVX2_INLINE __m256i bytes_of_units(__m256i low, __m256i high) {
    // 0xD8 swaps the two middle quarters. Unit 8 of `low` leaves the packing as byte 16 and is
    // moved back to byte 8, so that mask bits follow the order of the text.
    return _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
}

// 128 positions a round where they are bytes, 64 where they are 16-bit units; no vector is kept
// in memory (the stack of a Win32 program is not aligned for them).
template <typename Unit, bool one>
AVX2_FUNCTION std::size_t block_avx2(const Unit* text, std::size_t base, std::size_t limit,
                                     const Filter<Unit>& filter, std::uint64_t& marks) {
    const Unit* const first = text + filter.first_at;
    const Unit* const second = text + filter.second_at;
    const __m256i a = sizeof(Unit) == 1 ? _mm256_set1_epi8(static_cast<char>(filter.first))
                                        : _mm256_set1_epi16(static_cast<short>(filter.first));
    const __m256i b = sizeof(Unit) == 1 ? _mm256_set1_epi8(static_cast<char>(filter.second))
                                        : _mm256_set1_epi16(static_cast<short>(filter.second));
    constexpr std::size_t step = 32 / sizeof(Unit);
    constexpr std::size_t round = 128 / sizeof(Unit);
    for (; limit - base >= round; base += round) {
        const __m256i f0 = stand32<Unit, one>(first, second, base, a, b);
        const __m256i f1 = stand32<Unit, one>(first, second, base + step, a, b);
        const __m256i f2 = stand32<Unit, one>(first, second, base + 2 * step, a, b);
        const __m256i f3 = stand32<Unit, one>(first, second, base + 3 * step, a, b);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(f0, f1), _mm256_or_si256(f2, f3));
        // True when no bit of `any` is set, that is, when none of the four vectors has a match.
        if (_mm256_testz_si256(any, any))
            continue;
        // A round of bytes spans two blocks, but `marks` holds one, so the first half is tested
        // first to return the earliest block. If it is empty, the match must be in the second
        // half, which needs no test: a match at base + 70 returns base + 64 with bit 6 set.
        if constexpr (sizeof(Unit) == 1) {
            marks = mask_of(f0) | mask_of(f1) << 32;
            if (marks != 0)
                return base;
            marks = mask_of(f2) | mask_of(f3) << 32;
            return base + 64;
        } else {
            // Four vectors of 16 units make exactly one block, so the round's match is surely in
            // these 64 bits.
            marks = mask_of(bytes_of_units(f0, f1)) | mask_of(bytes_of_units(f2, f3)) << 32;
            return base;
        }
    }
    // Bytes can leave up to 127 positions after the rounds: of 100, this step takes 64 and the
    // plain loop 36. Wide text has fewer than 64 left already.
    if (sizeof(Unit) == 1 && limit - base >= 64) {
        const __m256i f0 = stand32<Unit, one>(first, second, base, a, b);
        const __m256i f1 = stand32<Unit, one>(first, second, base + step, a, b);
        marks = mask_of(f0) | mask_of(f1) << 32;
        if (marks != 0)
            return base;
        base += 64;
    }
    return filter_block_plain(text, base, limit, filter, marks);
}

// Turns the run-time question of one unit or two into a template argument, so the vector loops
// carry no branch for it. A filter of one unit must still hold the same unit in `second`: the
// vector code ignores it, but the plain loop that finishes the text compares both.
template <typename Unit>
std::size_t block_of(FilterKernel kernel, const Unit* text, std::size_t from, std::size_t limit,
                     const Filter<Unit>& filter, std::uint64_t& marks) {
    const bool one = filter.first_at == filter.second_at;
    switch (kernel) {
    case FilterKernel::avx2:
        return one ? block_avx2<Unit, true>(text, from, limit, filter, marks)
                   : block_avx2<Unit, false>(text, from, limit, filter, marks);
    case FilterKernel::sse2:
        return one ? block_sse2<Unit, true>(text, from, limit, filter, marks)
                   : block_sse2<Unit, false>(text, from, limit, filter, marks);
    case FilterKernel::plain:
        break;
    }
    return filter_block_plain(text, from, limit, filter, marks);
}

} // namespace

// The processor is asked once, at the first call, and the answer is kept; initializing a local
// static is thread-safe. The other two kernels run on every x86-64 processor.
bool filter_kernel_runs(FilterKernel kernel) {
    static const bool avx2 = processor_runs_avx2();
    return kernel != FilterKernel::avx2 || avx2;
}

FilterKernel best_filter_kernel() {
    return filter_kernel_runs(FilterKernel::avx2) ? FilterKernel::avx2 : FilterKernel::sse2;
}

// `kernel` is not checked against the processor here: passing avx2 where filter_kernel_runs denies
// it would execute an illegal instruction.
std::size_t filter_block(FilterKernel kernel, const char* text, std::size_t from, std::size_t limit,
                         const Filter<char>& filter, std::uint64_t& marks) {
    return block_of(kernel, text, from, limit, filter, marks);
}

// Positions, `limit` and the bits of `marks` count 16-bit units here, not bytes.
std::size_t filter_block(FilterKernel kernel, const char16_t* text, std::size_t from,
                         std::size_t limit, const Filter<char16_t>& filter, std::uint64_t& marks) {
    return block_of(kernel, text, from, limit, filter, marks);
}

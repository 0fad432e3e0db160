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
// GCC and Clang accept AVX2 intrinsics just in functions that carry this target, which lets the
// rest of the source be built for plain x86-64. MSVC takes them anywhere, so its macro is empty.
#define AVX2_FUNCTION __attribute__((target("avx2")))
// A helper needs the same target as its caller, or it can't be inlined into it.
#define AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define SSE2_INLINE __attribute__((always_inline)) inline
#endif

namespace {

bool processor_runs_avx2() {
#if defined(_MSC_VER) && !defined(__clang__)
    int regs[4];
    __cpuid(regs, 0);
    // Leaf 7, which tells of AVX2, may be asked for only if the highest leaf, returned by leaf 0,
    // reaches it.
    if (regs[0] < 7)
        return false;
    __cpuid(regs, 1);
    constexpr int osxsave = 1 << 27;
    constexpr int avx = 1 << 28;
    // The order matters: `_xgetbv` faults unless the OSXSAVE bit is set. Mask 6 stands for the SSE
    // and AVX register state; both bits must be set, or the system would not keep the wide
    // registers across a thread switch.
    if ((regs[2] & osxsave) == 0 || (regs[2] & avx) == 0 || (_xgetbv(0) & 6) != 6)
        return false;
    __cpuidex(regs, 7, 0);
    return (regs[1] & (1 << 5)) != 0;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0; // also checks that the system saves the registers
#endif
}

// One bit per byte, widened to 64 bits because callers shift it by up to 48.
std::uint64_t mask_of(__m128i bytes) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
}

// Equal units become all ones and others all zeros: one 0xFF byte for a char, two for a char16_t.
template <typename Unit> SSE2_INLINE __m128i equal16(__m128i x, __m128i y) {
    return sizeof(Unit) == 1 ? _mm_cmpeq_epi8(x, y) : _mm_cmpeq_epi16(x, y);
}

// Bytes of 0xFF where the filter's units stand at the 16 / sizeof(Unit) positions from `at`; with
// `zeros`, the units of the first one's load that are zero are marked in `zero`.
template <typename Unit, bool one, bool zeros>
SSE2_INLINE __m128i stand16(const Unit* first, const Unit* second, std::size_t at, __m128i a,
                            __m128i b, __m128i& zero) {
    // The text and the filter's indexes can put `from` at any address, so the load must be an
    // unaligned one.
    const auto load = [](const Unit* from) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    };
    const __m128i x = load(first + at);
    __m128i found = equal16<Unit>(x, a);
    // Zeros are looked for in the vector already loaded and gathered over the calls, so the caller
    // tests them once at the end.
    if constexpr (zeros)
        zero = _mm_or_si128(zero, equal16<Unit>(x, _mm_setzero_si128()));
    // With one unit, the second load would repeat the first; `second` and `b` are then unused.
    if constexpr (!one)
        found = _mm_and_si128(found, equal16<Unit>(load(second + at), b));
    return found;
}

// Steps through whole blocks of 64 positions from `base` and returns the first with a hit. `base`
// must not exceed `limit`: their difference is unsigned and would wrap to a huge count.
template <typename Unit, bool one, bool zeros>
std::size_t block_sse2(const Unit* text, std::size_t base, std::size_t limit,
                       const Filter<Unit>& filter, std::uint64_t& marks, bool* zero) {
    // A block is 4 vectors of 16 chars or 8 vectors of 8 char16_t.
    constexpr std::size_t per_vector = 16 / sizeof(Unit);
    constexpr std::size_t vectors = 64 / per_vector;
    const Unit* const first = text + filter.first_at;
    const Unit* const second = text + filter.second_at;
    const __m128i a = sizeof(Unit) == 1 ? _mm_set1_epi8(static_cast<char>(filter.first))
                                        : _mm_set1_epi16(static_cast<short>(filter.first));
    const __m128i b = sizeof(Unit) == 1 ? _mm_set1_epi8(static_cast<char>(filter.second))
                                        : _mm_set1_epi16(static_cast<short>(filter.second));
    __m128i zeros_seen = _mm_setzero_si128();
    // Must run before each return, since the zeros seen stay in a register until then. It can only
    // raise the caller's flag: a true from an earlier call stays.
    const auto note_zeros = [&] {
        if constexpr (zeros)
            *zero = *zero || _mm_movemask_epi8(zeros_seen) != 0;
    };
    for (; limit - base >= 64; base += 64) {
        __m128i found[vectors];
        __m128i any = _mm_setzero_si128();
        for (std::size_t i = 0; i < vectors; ++i) {
            found[i] =
                stand16<Unit, one, zeros>(first, second, base + i * per_vector, a, b, zeros_seen);
            any = _mm_or_si128(any, found[i]);
        }
        // One test covers the whole block, so that a block without a hit costs no building of
        // marks.
        if (_mm_movemask_epi8(any) == 0)
            continue;
        marks = 0;
        // Position 37 of a block, for example: as a char it is byte 5 of vector 2, so bit 16 * 2 +
        // 5; as a char16_t it is unit 5 of vector 4, so bit 8 * 4 + 5. Packing with signed
        // saturation keeps the marks exact: 0xFFFF is -1 and becomes 0xFF, and 0 stays 0.
        if constexpr (sizeof(Unit) == 1) {
            for (std::size_t i = 0; i < vectors; ++i)
                marks |= mask_of(found[i]) << (16 * i);
        } else {
            // Two vectors of 16-bit units packed into one of bytes, one byte per position.
            for (std::size_t i = 0; i < vectors; i += 2)
                marks |= mask_of(_mm_packs_epi16(found[i], found[i + 1])) << (8 * i);
        }
        note_zeros();
        return base;
    }
    note_zeros();
    // Fewer than 64 positions are left, and a full block could read past the units that the text
    // must hold. The plain loop also sets `marks` to 0 and returns `limit` when it finds nothing.
    return filter_block_plain(text, base, limit, filter, marks, zero);
}

// Tests 64 bytes at a time, which is 64 chars or 32 char16_t, and leaves the rest to the plain
// search, so nothing behind `count` is read.
template <typename Unit> bool holds_zero_sse2(const Unit* text, std::size_t count) {
    constexpr std::size_t per_vector = 16 / sizeof(Unit);
    std::size_t at = 0;
    for (; count - at >= 4 * per_vector; at += 4 * per_vector) {
        __m128i zero = _mm_setzero_si128();
        for (std::size_t i = 0; i < 4; ++i)
            zero =
                _mm_or_si128(zero, equal16<Unit>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                     text + at + i * per_vector)),
                                                 _mm_setzero_si128()));
        if (_mm_movemask_epi8(zero) != 0)
            return true;
    }
    return holds_zero_plain(text + at, count - at);
}

// The step through 32 unsigned bits matters: a hit in byte 31 makes the result of movemask
// negative, and widening that directly would set bits 32 to 63 too.
AVX2_INLINE std::uint64_t mask_of(__m256i bytes) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}

template <typename Unit> AVX2_INLINE __m256i equal32(__m256i x, __m256i y) {
    return sizeof(Unit) == 1 ? _mm256_cmpeq_epi8(x, y) : _mm256_cmpeq_epi16(x, y);
}

// Does for 32 bytes what `stand16` does for 16, with the same use of `one`, `zeros` and the
// gathered `zero`.
template <typename Unit, bool one, bool zeros>
AVX2_INLINE __m256i stand32(const Unit* first, const Unit* second, std::size_t at, __m256i a,
                            __m256i b, __m256i& zero) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + at));
    __m256i found = equal32<Unit>(x, a);
    if constexpr (zeros)
        zero = _mm256_or_si256(zero, equal32<Unit>(x, _mm256_setzero_si256()));
    if constexpr (!one) {
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + at));
        found = _mm256_and_si256(found, equal32<Unit>(y, b));
    }
    return found;
}

// testz gives 1 when no bit is set, so its negation means that a zero unit was seen.
template <bool zeros> AVX2_INLINE void note_zeros(__m256i seen, bool* zero) {
    if constexpr (zeros)
        *zero = *zero || !_mm256_testz_si256(seen, seen);
}

template <typename Unit> AVX2_INLINE __m256i zeros_at(const Unit* text) {
    return equal32<Unit>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)),
                         _mm256_setzero_si256());
}

// One byte per position for 32 positions of 16-bit units: packing works within each half of the
// registers, so the quarters come out as 0, 2, 1, 3 and are put back in order.
AVX2_INLINE __m256i bytes_of_units(__m256i low, __m256i high) {
    // 0xD8 names the source quarters two bits at a time from the low end: 0, 2, 1, 3. That swaps
    // the middle two, so byte k again belongs to position k, as the marks need.
    return _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
}

// 128 positions a round where they are bytes, 64 where they are 16-bit units; no vector is kept
// in memory (the stack of a Win32 program is not aligned for them).
template <typename Unit, bool one, bool zeros>
AVX2_FUNCTION std::size_t block_avx2(const Unit* text, std::size_t base, std::size_t limit,
                                     const Filter<Unit>& filter, std::uint64_t& marks, bool* zero) {
    const Unit* const first = text + filter.first_at;
    const Unit* const second = text + filter.second_at;
    const __m256i a = sizeof(Unit) == 1 ? _mm256_set1_epi8(static_cast<char>(filter.first))
                                        : _mm256_set1_epi16(static_cast<short>(filter.first));
    const __m256i b = sizeof(Unit) == 1 ? _mm256_set1_epi8(static_cast<char>(filter.second))
                                        : _mm256_set1_epi16(static_cast<short>(filter.second));
    // One vector holds 32 chars or 16 char16_t, and four of them make a round.
    constexpr std::size_t step = 32 / sizeof(Unit);
    constexpr std::size_t round = 128 / sizeof(Unit);
    __m256i z = _mm256_setzero_si256();
    for (; limit - base >= round; base += round) {
        const __m256i f0 = stand32<Unit, one, zeros>(first, second, base, a, b, z);
        const __m256i f1 = stand32<Unit, one, zeros>(first, second, base + step, a, b, z);
        const __m256i f2 = stand32<Unit, one, zeros>(first, second, base + 2 * step, a, b, z);
        const __m256i f3 = stand32<Unit, one, zeros>(first, second, base + 3 * step, a, b, z);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(f0, f1), _mm256_or_si256(f2, f3));
        // A round without a hit goes on before any mask is built; behind this test at least one of
        // the four vectors has a hit.
        if (_mm256_testz_si256(any, any))
            continue;
        note_zeros<zeros>(z, zero);
        // `marks` has room for 64 positions, but a round of chars has 128, so the half with the
        // first hit is returned. With the first hit at 70, the first mask is 0 and the second has
        // bit 6 set, for a block that starts at `base` + 64. The second mask needs no test, as the
        // hit must be there if it isn't in the first.
        if constexpr (sizeof(Unit) == 1) {
            marks = mask_of(f0) | mask_of(f1) << 32;
            if (marks != 0)
                return base;
            marks = mask_of(f2) | mask_of(f3) << 32;
            return base + 64;
        } else {
            // The first pair gives positions 0 to 31, the second 32 to 63.
            marks = mask_of(bytes_of_units(f0, f1)) | mask_of(bytes_of_units(f2, f3)) << 32;
            return base;
        }
    }
    // Only chars can have a whole block left here, as a round of char16_t is itself 64 positions.
    // With 200 chars, one round takes 128, this step 64 and the plain loop the last 8.
    if (sizeof(Unit) == 1 && limit - base >= 64) {
        const __m256i f0 = stand32<Unit, one, zeros>(first, second, base, a, b, z);
        const __m256i f1 = stand32<Unit, one, zeros>(first, second, base + step, a, b, z);
        note_zeros<zeros>(z, zero);
        marks = mask_of(f0) | mask_of(f1) << 32;
        if (marks != 0)
            return base;
        base += 64;
    }
    // Zeros from the rounds are stored first; the plain loop then adds those among its own units
    // to the same flag.
    note_zeros<zeros>(z, zero);
    return filter_block_plain(text, base, limit, filter, marks, zero);
}

// Works as `holds_zero_sse2` does, with 128 bytes to a test.
template <typename Unit> AVX2_FUNCTION bool holds_zero_avx2(const Unit* text, std::size_t count) {
    constexpr std::size_t step = 32 / sizeof(Unit);
    std::size_t at = 0;
    for (; count - at >= 4 * step; at += 4 * step) {
        const Unit* const units = text + at;
        const __m256i zero = _mm256_or_si256(
            _mm256_or_si256(zeros_at(units), zeros_at(units + step)),
            _mm256_or_si256(zeros_at(units + 2 * step), zeros_at(units + 3 * step)));
        if (!_mm256_testz_si256(zero, zero))
            return true;
    }
    return holds_zero_plain(text + at, count - at);
}

// Turns what is known only at run time, the kernel and whether the filter has one unit, into
// template arguments, so the vector loops carry no branch for them. `zeros` must be true exactly
// when `zero` is not null: the kernels write through the pointer without a test.
template <typename Unit, bool zeros>
std::size_t block_of(FilterKernel kernel, const Unit* text, std::size_t from, std::size_t limit,
                     const Filter<Unit>& filter, std::uint64_t& marks, bool* zero) {
    const bool one = filter.first_at == filter.second_at;
    switch (kernel) {
    case FilterKernel::avx2:
        return one ? block_avx2<Unit, true, zeros>(text, from, limit, filter, marks, zero)
                   : block_avx2<Unit, false, zeros>(text, from, limit, filter, marks, zero);
    case FilterKernel::sse2:
        return one ? block_sse2<Unit, true, zeros>(text, from, limit, filter, marks, zero)
                   : block_sse2<Unit, false, zeros>(text, from, limit, filter, marks, zero);
    case FilterKernel::plain:
        break;
    }
    return filter_block_plain(text, from, limit, filter, marks, zero);
}

// Chosen by calls without template arguments, since `zeros` of the overload above can't be
// deduced; the calls below name it and so reach that one.
template <typename Unit>
std::size_t block_of(FilterKernel kernel, const Unit* text, std::size_t from, std::size_t limit,
                     const Filter<Unit>& filter, std::uint64_t& marks, bool* zero) {
    return zero != nullptr ? block_of<Unit, true>(kernel, text, from, limit, filter, marks, zero)
                           : block_of<Unit, false>(kernel, text, from, limit, filter, marks, zero);
}

// A plain kernel leaves the switch and gets the plain search, as in `block_of`.
template <typename Unit> bool zero_in(FilterKernel kernel, const Unit* text, std::size_t count) {
    switch (kernel) {
    case FilterKernel::avx2:
        return holds_zero_avx2(text, count);
    case FilterKernel::sse2:
        return holds_zero_sse2(text, count);
    case FilterKernel::plain:
        break;
    }
    return holds_zero_plain(text, count);
}

} // namespace

bool filter_kernel_runs(FilterKernel kernel) {
    // The processor is asked once, at the first call; C++ makes this initialization happen once
    // even when several threads arrive together.
    static const bool avx2 = processor_runs_avx2();
    return kernel != FilterKernel::avx2 || avx2;
}

FilterKernel best_filter_kernel() {
    // SSE2 is the fallback, so the plain kernel runs here only when a caller names it.
    return filter_kernel_runs(FilterKernel::avx2) ? FilterKernel::avx2 : FilterKernel::sse2;
}

// The kernel is not checked here: `avx2` may be passed only where `filter_kernel_runs` accepts it,
// or the processor meets instructions it doesn't know.
std::size_t filter_block(FilterKernel kernel, const char* text, std::size_t from, std::size_t limit,
                         const Filter<char>& filter, std::uint64_t& marks, bool* zero) {
    return block_of(kernel, text, from, limit, filter, marks, zero);
}

std::size_t filter_block(FilterKernel kernel, const char16_t* text, std::size_t from,
                         std::size_t limit, const Filter<char16_t>& filter, std::uint64_t& marks,
                         bool* zero) {
    return block_of(kernel, text, from, limit, filter, marks, zero);
}

// The same condition on the kernel holds as for `filter_block`.
bool holds_zero(FilterKernel kernel, const char* text, std::size_t count) {
    return zero_in(kernel, text, count);
}

bool holds_zero(FilterKernel kernel, const char16_t* text, std::size_t count) {
    return zero_in(kernel, text, count);
}

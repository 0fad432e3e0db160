// find_position and replace_all, narrow and wide, sparse and dense, against memmem and
// std::string_view::find as the reference for the search; and the search's worst case.
#include "replace/matching.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

void count_bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

constexpr std::size_t text_size = 16 << 20;
const std::string find = "quuxfrob";
const std::string replacement = "quuxfrobnicated";

// Source-like text with near misses; `every` bytes apart an occurrence (0: none, then one at the
// very end so that a search runs through the whole text).
std::string narrow_text(std::size_t every) {
    std::string text;
    text.reserve(text_size + 64);
    std::size_t next = every;
    while (text.size() < text_size) {
        text += "int quux = frob(quuxfro, qu); ";
        if (every != 0 && text.size() >= next) {
            text += find;
            next += every;
        }
    }
    if (every == 0)
        text += find;
    return text;
}

std::u16string wide_of(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

const std::string sparse = narrow_text(0);
const std::string dense = narrow_text(100);

// The worst case of a filter that compares in full where the first and one more unit stand: one
// repeated unit, with a break every 2,000 units, and a find text of 2,000 of that unit.
const std::string long_find(2000, 'a');
std::string one_unit_text() {
    std::string text;
    while (text.size() < text_size) {
        text.append(1999, 'a');
        text += 'b';
    }
    return text;
}
const std::string one_unit = one_unit_text();

void narrow_find(benchmark::State& state, const std::string& text, const std::string& pattern) {
    for (auto _ : state)
        benchmark::DoNotOptimize(find_position(std::string_view(text), pattern));
    count_bytes(state, text.size());
}

void memmem_find(benchmark::State& state, const std::string& text, const std::string& pattern) {
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(text.data(), text.size(), pattern.data(), pattern.size()));
    count_bytes(state, text.size());
}

void view_find(benchmark::State& state, const std::string& text) {
    for (auto _ : state)
        benchmark::DoNotOptimize(std::string_view(text).find(find));
    count_bytes(state, text.size());
}

void wide_find(benchmark::State& state, const std::string& narrow, const std::string& find_text) {
    const std::u16string text = wide_of(narrow);
    const std::u16string pattern = wide_of(find_text);
    for (auto _ : state)
        benchmark::DoNotOptimize(find_position(std::u16string_view(text), pattern));
    count_bytes(state, text.size() * 2);
}

void narrow_replace(benchmark::State& state, const std::string& text) {
    std::string result;
    for (auto _ : state) {
        replace_all(text, find, replacement, result);
        benchmark::DoNotOptimize(result.data());
    }
    count_bytes(state, text.size());
}

void wide_replace(benchmark::State& state, const std::string& narrow) {
    const std::u16string text = wide_of(narrow);
    const std::u16string pattern = wide_of(find);
    const std::u16string wide_replacement = wide_of(replacement);
    std::u16string result;
    for (auto _ : state) {
        replace_all(text, pattern, wide_replacement, result);
        benchmark::DoNotOptimize(result.data());
    }
    count_bytes(state, text.size() * 2);
}

BENCHMARK_CAPTURE(narrow_find, sparse, sparse, find);
BENCHMARK_CAPTURE(memmem_find, sparse, sparse, find);
BENCHMARK_CAPTURE(view_find, sparse, sparse);
BENCHMARK_CAPTURE(wide_find, sparse, sparse, find);
BENCHMARK_CAPTURE(narrow_find, one_unit, one_unit, long_find);
BENCHMARK_CAPTURE(memmem_find, one_unit, one_unit, long_find);
BENCHMARK_CAPTURE(wide_find, one_unit, one_unit, long_find);
BENCHMARK_CAPTURE(narrow_replace, sparse, sparse);
BENCHMARK_CAPTURE(narrow_replace, dense, dense);
BENCHMARK_CAPTURE(wide_replace, sparse, sparse);
BENCHMARK_CAPTURE(wide_replace, dense, dense);

} // namespace

BENCHMARK_MAIN();

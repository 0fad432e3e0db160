// find_position and replace_all, narrow and wide, sparse and dense, against memmem and
// std::string_view::find as the reference for the search.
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

void narrow_find(benchmark::State& state, const std::string& text) {
    for (auto _ : state)
        benchmark::DoNotOptimize(find_position(std::string_view(text), find));
    count_bytes(state, text.size());
}

void memmem_find(benchmark::State& state, const std::string& text) {
    for (auto _ : state)
        benchmark::DoNotOptimize(memmem(text.data(), text.size(), find.data(), find.size()));
    count_bytes(state, text.size());
}

void view_find(benchmark::State& state, const std::string& text) {
    for (auto _ : state)
        benchmark::DoNotOptimize(std::string_view(text).find(find));
    count_bytes(state, text.size());
}

void wide_find(benchmark::State& state, const std::string& narrow) {
    const std::u16string text = wide_of(narrow);
    const std::u16string pattern = wide_of(find);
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

BENCHMARK_CAPTURE(narrow_find, sparse, sparse);
BENCHMARK_CAPTURE(memmem_find, sparse, sparse);
BENCHMARK_CAPTURE(view_find, sparse, sparse);
BENCHMARK_CAPTURE(wide_find, sparse, sparse);
BENCHMARK_CAPTURE(narrow_replace, sparse, sparse);
BENCHMARK_CAPTURE(narrow_replace, dense, dense);
BENCHMARK_CAPTURE(wide_replace, sparse, sparse);
BENCHMARK_CAPTURE(wide_replace, dense, dense);

} // namespace

BENCHMARK_MAIN();

// The raw text search over a warm 1 GiB image beside GNU grep (`grep -c -a`
// in the C locale) on the same file: exact and any-case text.

#include <benchmark/benchmark.h>

#include "LumbraCore/Engine/Search/RawPatternSearchEngine.hpp"
#include "BenchmarkSupport.hpp"

namespace {

using namespace lumbra::benchmarks;

void searchWith(benchmark::State& state, lumbra::RawSearchMode mode) {
    const std::string source = benchmarkSource();
    if (source.empty()) return state.SkipWithError("cannot write the 1 GiB source");
    warm(source);
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = lumbra::RawPatternSearchEngine::search(source, std::nullopt, plantedPhrase, mode, 0, std::nullopt, 4096,
                                                      1'000'000)
                   .size();
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchmarkSourceBytes));
}

void grepWith(benchmark::State& state, bool anyCase) {
    const std::string source = benchmarkSource();
    if (source.empty()) return state.SkipWithError("cannot write the 1 GiB source");
    warm(source);
    std::vector<std::string> arguments = {"env", "LC_ALL=C", "grep", "-c", "-a", "-F"};
    if (anyCase) arguments.push_back("-i");
    arguments.insert(arguments.end(), {"-e", plantedPhrase, source});
    // grep -c prints one count; the runner reads it from its pipe and drops it.
    for (auto _ : state)
        if (!runsCleanly(arguments)) return state.SkipWithError("grep is not available");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchmarkSourceBytes));
}

void BM_RawSearchExact(benchmark::State& state) { searchWith(state, lumbra::RawSearchMode::utf8Exact); }
void BM_GrepCountExact(benchmark::State& state) { grepWith(state, false); }
void BM_RawSearchAnyCase(benchmark::State& state) { searchWith(state, lumbra::RawSearchMode::utf8CaseInsensitive); }
void BM_GrepCountAnyCase(benchmark::State& state) { grepWith(state, true); }

BENCHMARK(BM_RawSearchExact)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GrepCountExact)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RawSearchAnyCase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GrepCountAnyCase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

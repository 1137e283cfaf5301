// Cloning a warm 1 GiB image with the forensic imager beside `dd bs=1M` and
// GNU ddrescue. The imager syncs the image before each update of its map
// (every few seconds, at the end of the first pass) and at the end, and hashes
// it while writing; dd is timed both with conv=fsync, the like-for-like figure, and
// without; ddrescue is timed as it runs by default. Outputs are removed after
// each iteration. Disk timings on shared or virtual machines drift from minute
// to minute, so compare medians of interleaved repetitions:
//   lumbra-benchmarks --benchmark_filter='BM_CloneImage|BM_DdCopy|BM_Ddrescue'
//     --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "BenchmarkSupport.hpp"

#include <unistd.h>

namespace {

using namespace lumbra::benchmarks;

std::string outputPath(const char* name) { return (scratchFolder() / name).string(); }

void removeOutputs(const std::string& image) {
    std::error_code ignored;
    std::filesystem::remove(image, ignored);
    std::filesystem::remove(image + ".lumbra.map.json", ignored);
    std::filesystem::remove(image + ".ddrescue-map", ignored);
    // Settle the file system now: freeing (and, on a volume mounted with
    // discard, trimming) the removed gigabyte otherwise lands in the next
    // run's fsync and is charged to whichever tool runs next.
    sync();
}

void BM_CloneImage(benchmark::State& state) {
    const std::string source = benchmarkSource();
    if (source.empty()) return state.SkipWithError("cannot write the 1 GiB source");
    warm(source);
    const std::string image = outputPath("clone.img");
    for (auto _ : state) {
        lumbra::ForensicImageEngine().cloneImage(source, std::nullopt, image, 1'048'576, 4096, false);
        state.PauseTiming();
        removeOutputs(image);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchmarkSourceBytes));
}

void runTool(benchmark::State& state, const std::string& image, const std::vector<std::string>& arguments) {
    const std::string source = benchmarkSource();
    if (source.empty()) return state.SkipWithError("cannot write the 1 GiB source");
    warm(source);
    for (auto _ : state) {
        if (!runsCleanly(arguments)) return state.SkipWithError((arguments[0] + " failed or is missing").c_str());
        state.PauseTiming();
        removeOutputs(image);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchmarkSourceBytes));
}

void BM_DdCopyFsync(benchmark::State& state) {
    const std::string image = outputPath("dd.img");
    runTool(state, image, {"dd", "if=" + benchmarkSource(), "of=" + image, "bs=1M", "conv=fsync", "status=none"});
}

void BM_DdCopy(benchmark::State& state) {
    const std::string image = outputPath("dd.img");
    runTool(state, image, {"dd", "if=" + benchmarkSource(), "of=" + image, "bs=1M", "status=none"});
}

void BM_Ddrescue(benchmark::State& state) {
    const std::string image = outputPath("ddrescue.img");
    runTool(state, image, {"ddrescue", "-q", benchmarkSource(), image, image + ".ddrescue-map"});
}

BENCHMARK(BM_CloneImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DdCopyFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DdCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Ddrescue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

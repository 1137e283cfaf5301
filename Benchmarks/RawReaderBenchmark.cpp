// computeSHA256 over 1 GiB of a warm image, side by side with sha256sum over
// the same file: the shared benchmark source, made on first use in the
// benchmark scratch folder and removed when the program ends.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace {

using namespace lumbra::benchmarks;

constexpr auto imageBytes = static_cast<std::int64_t>(benchmarkSourceBytes);

/// The shared source, read once so that both contenders find it in the page
/// cache; empty when it cannot be made.
std::string warmImage() {
    const std::string source = benchmarkSource();
    if (!source.empty()) warm(source);
    return source;
}

void BM_computeSHA256_1GiB(benchmark::State& state) {
    const std::string image = warmImage();
    if (image.empty()) return state.SkipWithError("cannot make the 1 GiB image");
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    const int block = lumbra::RawSourceReader::blockSize(fd);
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumbra::RawSourceReader::computeSHA256(fd, 0, imageBytes, imageBytes, block));
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * imageBytes);
}
BENCHMARK(BM_computeSHA256_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_sha256sum_1GiB(benchmark::State& state) {
    const std::string image = warmImage();
    if (image.empty()) return state.SkipWithError("cannot make the 1 GiB image");
    for (auto _ : state)
        if (!runsCleanly({"sha256sum", image})) return state.SkipWithError("sha256sum failed");
    state.SetBytesProcessed(state.iterations() * imageBytes);
}
BENCHMARK(BM_sha256sum_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

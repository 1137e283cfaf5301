// How much of the page cache a pass over a whole source leaves behind: the
// clone and the raw search over the 1 GiB source, started with the source
// out of the cache. Counters: the source's pages still cached afterwards (as
// fincore counts them, through mincore) and the growth of "Cached" in
// /proc/meminfo, both in MiB. Without dropping the pages behind the read
// position both would be about 1024 (the clone about twice that).
//   lumbra-benchmarks --benchmark_filter=CacheFootprint

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <fstream>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "LumbraCore/Engine/Search/RawPatternSearchEngine.hpp"

namespace {

using namespace lumbra::benchmarks;

constexpr double MiB = 1024.0 * 1024.0;

double cachedMiB() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kib = 0;
    while (meminfo >> key >> kib) {
        if (key == "Cached:") return kib / 1024.0;
        meminfo.ignore(64, '\n');
    }
    return 0;
}

// What fincore reports for the file: its pages resident in the page cache.
double residentMiB(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const auto size = static_cast<std::size_t>(lseek(fd, 0, SEEK_END));
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return -1;
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> pages((size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page));
    double resident = -1;
    if (mincore(map, size, pages.data()) == 0) {
        std::size_t count = 0;
        for (unsigned char flags : pages) count += flags & 1;
        resident = static_cast<double>(count) * static_cast<double>(page) / MiB;
    }
    munmap(map, size);
    return resident;
}

void evict(const std::string& path) {
    sync();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

template <typename Pass, typename CleanUp>
void measure(benchmark::State& state, Pass pass, CleanUp cleanUp) {
    const std::string source = benchmarkSource();
    if (source.empty()) return state.SkipWithError("cannot write the 1 GiB source");
    double sourceLeft = 0, cacheGrowth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        evict(source);
        const double before = cachedMiB();
        state.ResumeTiming();
        pass(source);
        state.PauseTiming();
        sourceLeft = residentMiB(source);
        cacheGrowth = cachedMiB() - before;
        cleanUp();
        state.ResumeTiming();
    }
    state.counters["sourceCachedMiB"] = sourceLeft;
    state.counters["cacheGrowthMiB"] = cacheGrowth;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchmarkSourceBytes));
}

void BM_CacheFootprintClone(benchmark::State& state) {
    const std::string image = (scratchFolder() / "footprint.img").string();
    measure(
        state,
        [&](const std::string& source) {
            lumbra::ForensicImageEngine().cloneImage(source, std::nullopt, image, 1'048'576, 4096, false);
        },
        [&] {
            std::error_code ignored;
            std::filesystem::remove(image, ignored);
            std::filesystem::remove(image + ".lumbra.map.json", ignored);
        });
}

void BM_CacheFootprintSearch(benchmark::State& state) {
    measure(state, [](const std::string& source) {
        benchmark::DoNotOptimize(lumbra::RawPatternSearchEngine::search(
            source, std::nullopt, "no such phrase anywhere", lumbra::RawSearchMode::utf8CaseInsensitive, 0,
            std::nullopt, 4096, 200));
    }, [] {});
}

BENCHMARK(BM_CacheFootprintClone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CacheFootprintSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

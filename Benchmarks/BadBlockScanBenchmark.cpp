// The signature carver over the shared 1 GiB source (page cache warmed before
// every scan, since the carver drops what it has read), once
// as it is and once with 16 unreadable 4 KiB blocks spread over it, so the
// cost of reading around bad blocks shows beside a clean scan. The faults come
// from pread itself: this file interposes pread/pread64 for the whole program,
// failing with EIO the reads of the one descriptor the faulty run names that
// touch a bad block; every other read goes straight to the C library.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"

namespace {

struct FaultTable {
    std::atomic<int> fd{-1};  ///< the descriptor whose reads may fail; -1: none
    std::vector<std::uint64_t> badBlocks;
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> failedReads{0};
};

FaultTable& faults() {
    static FaultTable table;
    return table;
}

constexpr std::uint64_t badBlockBytes = 4096;

bool readFails(int fd, std::uint64_t offset, std::size_t count) {
    FaultTable& table = faults();
    if (fd != table.fd.load(std::memory_order_relaxed)) return false;
    table.reads.fetch_add(1, std::memory_order_relaxed);
    for (const std::uint64_t bad : table.badBlocks)
        if (bad < offset + count && offset < bad + badBlockBytes) {
            table.failedReads.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    return false;
}

using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);

PreadFunction next(const char* name) { return reinterpret_cast<PreadFunction>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    static const PreadFunction real = next("pread64");
    if (readFails(fd, static_cast<std::uint64_t>(offset), count)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const PreadFunction real = next("pread");
    if (readFails(fd, static_cast<std::uint64_t>(offset), count)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

namespace {

// 16 blocks, one in every 64 MiB, at uneven places inside their 4 MiB windows.
std::vector<std::uint64_t> spreadBadBlocks() {
    std::vector<std::uint64_t> blocks;
    for (std::uint64_t k = 0; k < 16; ++k)
        blocks.push_back(k * (64ull << 20) + ((k * 977 + 13) % 1024) * badBlockBytes);
    return blocks;
}

void BM_CarvingScanAroundBadBlocks(benchmark::State& state) {
    const std::string source = lumbra::benchmarks::benchmarkSource();
    if (source.empty()) return state.SkipWithError("cannot make the 1 GiB source");
    const bool faulty = state.range(0) != 0;
    const std::set<lumbra::RescueFileCategory> all(lumbra::allRescueFileCategories.begin(),
                                                   lumbra::allRescueFileCategories.end());
    const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("cannot open the source");
    FaultTable& table = faults();
    table.badBlocks = faulty ? spreadBadBlocks() : std::vector<std::uint64_t>{};
    table.reads = 0;
    table.failedReads = 0;
    table.fd = fd;
    lumbra::FileCarvingEngine engine;
    lumbra::SourceReadSummary summary;
    std::size_t items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lumbra::benchmarks::warm(source);
        state.ResumeTiming();
        const auto result = engine.scanReportingReads(source, fd, 0, std::nullopt, all, true, 128, false);
        summary = result.readSummary;
        items = result.items.size();
        benchmark::DoNotOptimize(items);
    }
    table.fd = -1;
    close(fd);
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lumbra::benchmarks::benchmarkSourceBytes));
    state.counters["items"] = static_cast<double>(items);
    state.counters["unreadableBytes"] = static_cast<double>(summary.bytesUnreadable);
    state.counters["readsPerScan"] = static_cast<double>(table.reads.load()) / iterations;
    state.counters["failedReadsPerScan"] = static_cast<double>(table.failedReads.load()) / iterations;
}
BENCHMARK(BM_CarvingScanAroundBadBlocks)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("badBlocks16")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

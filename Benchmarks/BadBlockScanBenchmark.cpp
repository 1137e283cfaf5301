// The signature carver over the shared 1 GiB source (page cache warmed before
// every scan, since the carver drops what it has read), once
// as it is and once with 16 unreadable 4 KiB blocks spread over it, so the
// cost of reading around bad blocks shows beside a clean scan. The faults come
// from pread itself: this file interposes pread/pread64 for the whole program,
// failing with EIO the reads of the one file the faulty run names (by device
// and inode, whichever descriptor reads it) that touch a bad block; every
// other read goes straight to the C library.
//
// Then the same 16 blocks failing as a card reader fails them: the source
// served by lumbra-test-faultfs (direct I/O, so exact to the byte), scanned as
// that file and as a read-only loop block device over it, as users scan
// /dev/sdX, and the loop device without faults beside them. The loop cases
// need root and loop devices, all of them FUSE; they skip without them.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "Support/FaultFs.hpp"

namespace {

struct FaultTable {
    std::atomic<bool> active{false};  ///< whether reads of the named file are watched
    dev_t device = 0;                 ///< the file: st_dev and st_ino, st_rdev for a device
    ino_t inode = 0;
    dev_t deviceNumber = 0;
    std::vector<std::uint64_t> badBlocks;  ///< failed here; empty when the file fails on its own
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> failedReads{0};

    void watch(int fd, std::vector<std::uint64_t> blocks) {
        struct stat info {};
        fstat(fd, &info);
        device = info.st_dev;
        inode = info.st_ino;
        deviceNumber = info.st_rdev;
        badBlocks = std::move(blocks);
        reads = 0;
        failedReads = 0;
        active = true;
    }
};

FaultTable& faults() {
    static FaultTable table;
    return table;
}

constexpr std::uint64_t badBlockBytes = 4096;

bool isWatched(int fd) {
    FaultTable& table = faults();
    if (!table.active.load(std::memory_order_relaxed)) return false;
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_dev == table.device && info.st_ino == table.inode &&
           info.st_rdev == table.deviceNumber;
}

bool readFails(int fd, std::uint64_t offset, std::size_t count) {
    FaultTable& table = faults();
    if (!isWatched(fd)) return false;
    table.reads.fetch_add(1, std::memory_order_relaxed);
    for (const std::uint64_t bad : table.badBlocks)
        if (bad < offset + count && offset < bad + badBlockBytes) {
            table.failedReads.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    return false;
}

// A read that failed on its own (the FUSE file or the loop device over it).
void countFailure(int fd, ssize_t result) {
    if (result < 0 && errno == EIO && faults().badBlocks.empty() && isWatched(fd))
        faults().failedReads.fetch_add(1, std::memory_order_relaxed);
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
    const ssize_t result = real(fd, buffer, count, offset);
    countFailure(fd, result);
    return result;
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const PreadFunction real = next("pread");
    if (readFails(fd, static_cast<std::uint64_t>(offset), count)) {
        errno = EIO;
        return -1;
    }
    const ssize_t result = real(fd, buffer, count, offset);
    countFailure(fd, result);
    return result;
}

namespace {

// 16 blocks, one in every 64 MiB, at uneven places inside their 4 MiB windows.
std::vector<std::uint64_t> spreadBadBlocks() {
    std::vector<std::uint64_t> blocks;
    for (std::uint64_t k = 0; k < 16; ++k)
        blocks.push_back(k * (64ull << 20) + ((k * 977 + 13) % 1024) * badBlockBytes);
    return blocks;
}


// What one scan cost: bytes, items, unreadable bytes and the reads made.
void reportScan(benchmark::State& state, const FaultTable& table, const lumbra::SourceReadSummary& summary,
                std::size_t items) {
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lumbra::benchmarks::benchmarkSourceBytes));
    state.counters["items"] = static_cast<double>(items);
    state.counters["unreadableBytes"] = static_cast<double>(summary.bytesUnreadable);
    state.counters["readsPerScan"] = static_cast<double>(table.reads.load()) / iterations;
    state.counters["failedReadsPerScan"] = static_cast<double>(table.failedReads.load()) / iterations;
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
    table.watch(fd, faulty ? spreadBadBlocks() : std::vector<std::uint64_t>{});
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
    table.active = false;
    close(fd);
    reportScan(state, table, summary, items);
}
BENCHMARK(BM_CarvingScanAroundBadBlocks)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("badBlocks16")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// A read-only loop device over `file`, detached when the object goes.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& file) {
        const auto made = lumbra::benchmarks::runTool({"losetup", "--find", "--show", "--read-only", file});
        const std::string out = made ? std::string(made->stdout.begin(), made->stdout.end()) : std::string();
        if (made && made->exitCode == 0 && out.rfind("/dev/loop", 0) == 0) path_ = out.substr(0, out.find('\n'));
    }
    ~LoopDevice() {
        if (!path_.empty()) lumbra::benchmarks::runTool({"losetup", "-d", path_});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Argument 0: the failing file; 1: the loop device over it; 2: the same loop
// device without faults, the cost of the loop device itself; 3: the loop
// device whose failing reads take 100 ms each, as a card reader's retries
// make them, where every read of a bad block counts.
void BM_CarvingScanOfAFailingCardReader(benchmark::State& state) {
    const bool throughLoop = state.range(0) != 0;
    const bool faulty = state.range(0) != 2;
    if (throughLoop && geteuid() != 0) return state.SkipWithError("the loop device needs root");
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason())
        return state.SkipWithError(reason->c_str());
    const std::string source = lumbra::benchmarks::benchmarkSource();
    if (source.empty()) return state.SkipWithError("cannot make the 1 GiB source");
    const std::filesystem::path mountpoint = lumbra::benchmarks::scratchFolder() / "faultfs";
    std::filesystem::create_directories(mountpoint);
    lumbra::testsupport::FaultFsOptions options;
    options.directIo = true;
    if (faulty)
        for (const std::uint64_t bad : spreadBadBlocks()) options.failing.emplace_back(bad, badBlockBytes);
    if (state.range(0) == 3) options.failDelayMs = 100;
    const lumbra::testsupport::FaultFsMount mount(source, mountpoint, options);
    if (!mount.ok()) return state.SkipWithError("lumbra-test-faultfs did not mount");
    std::optional<LoopDevice> loop;
    if (throughLoop) {
        loop.emplace(mount.file().string());
        if (loop->path().empty()) return state.SkipWithError("no free loop device");
    }
    const std::string scanned = throughLoop ? loop->path() : mount.file().string();
    const int fd = open(scanned.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("cannot open the failing card");
    const std::set<lumbra::RescueFileCategory> all(lumbra::allRescueFileCategories.begin(),
                                                   lumbra::allRescueFileCategories.end());
    FaultTable& table = faults();
    table.watch(fd, {});
    lumbra::FileCarvingEngine engine;
    lumbra::SourceReadSummary summary;
    std::size_t items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lumbra::benchmarks::warm(source);
        // The loop device's own cache would otherwise answer the next scan.
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        state.ResumeTiming();
        const auto result = engine.scanReportingReads(scanned, fd, 0, std::nullopt, all, true, 128, false);
        summary = result.readSummary;
        items = result.items.size();
        benchmark::DoNotOptimize(items);
    }
    table.active = false;
    close(fd);
    reportScan(state, table, summary, items);
}
BENCHMARK(BM_CarvingScanOfAFailingCardReader)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->ArgName("fileLoopHealthyLoopSlowLoop")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

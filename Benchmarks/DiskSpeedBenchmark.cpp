// The disk speed test's four figures beside fio (--direct=1) and dd
// (bs=1M conv=fsync for writing, iflag=direct for reading), on the volume
// that holds LUMBRA_DISK_BENCH_FOLDER (default: the benchmark scratch folder).
// Each benchmark reports its rates as counters in MiB/s:
//   lumbra-benchmarks --benchmark_filter='BM_DiskSpeed'
// For a like-for-like run, point the folder at a freshly mounted ext4 loop device.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "BenchmarkSupport.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "TessulCore/Benchmark/DiskBenchmarkEngine.hpp"

namespace {

using namespace lumbra::benchmarks;

constexpr int sampleMiB = 256;

std::filesystem::path speedFolder() {
    const char* folder = std::getenv("LUMBRA_DISK_BENCH_FOLDER");
    return folder && *folder ? std::filesystem::path(folder) : scratchFolder();
}

void BM_DiskSpeedEngine(benchmark::State& state) {
    tessul::DiskBenchmarkResult result;
    for (auto _ : state) result = tessul::DiskBenchmarkEngine().runBenchmark(speedFolder(), "bench", sampleMiB);
    state.counters["seqWriteMiBps"] = result.sequentialWriteMBps;
    state.counters["seqReadMiBps"] = result.sequentialReadMBps;
    state.counters["rand4kWriteMiBps"] = result.random4KWriteMBps;
    state.counters["rand4kReadMiBps"] = result.random4KReadMBps;
}

/// fio's bandwidth in MiB/s for one job.
double fioRate(const std::string& file, const std::string& pattern, const std::string& block, int operations) {
    std::vector<std::string> arguments{"fio", "--name=speed", "--filename=" + file, "--rw=" + pattern,
                                       "--bs=" + block, "--size=" + std::to_string(sampleMiB) + "M", "--direct=1",
                                       "--ioengine=psync", "--output-format=json"};
    if (operations > 0) arguments.push_back("--number_ios=" + std::to_string(operations));
    if (pattern.find("write") != std::string::npos) arguments.push_back("--end_fsync=1");
    const auto result = runTool(arguments);
    if (!result || result->exitCode != 0) return -1;
    try {
        const auto document = ivra::json::parse(result->stdoutString());
        const auto& job = document.at("jobs").at(0);
        const auto& side = job.at(pattern.find("write") != std::string::npos ? "write" : "read");
        return side.at("bw").get<double>() / 1024.0;  // KiB/s
    } catch (const std::exception&) {
        return -1;
    }
}

void BM_DiskSpeedFio(benchmark::State& state) {
    const std::string file = (speedFolder() / "fio-speed.tmp").string();
    double figures[4] = {};
    for (auto _ : state) {
        figures[0] = fioRate(file, "write", "1M", 0);
        figures[1] = fioRate(file, "read", "1M", 0);
        figures[2] = fioRate(file, "randwrite", "4k", 4 * sampleMiB);
        figures[3] = fioRate(file, "randread", "4k", 4 * sampleMiB);
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (figures[0] < 0) return state.SkipWithError("fio failed or is missing");
    state.counters["seqWriteMiBps"] = figures[0];
    state.counters["seqReadMiBps"] = figures[1];
    state.counters["rand4kWriteMiBps"] = figures[2];
    state.counters["rand4kReadMiBps"] = figures[3];
}

double timedMiBps(const std::vector<std::string>& arguments) {
    const auto start = std::chrono::steady_clock::now();
    if (!runsCleanly(arguments)) return -1;
    return sampleMiB / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DiskSpeedDd(benchmark::State& state) {
    const std::string file = (speedFolder() / "dd-speed.tmp").string();
    double write = 0, read = 0;
    for (auto _ : state) {
        write = timedMiBps({"dd", "if=/dev/zero", "of=" + file, "bs=1M", "count=" + std::to_string(sampleMiB),
                            "conv=fsync", "status=none"});
        read = timedMiBps({"dd", "if=" + file, "of=/dev/null", "bs=1M", "iflag=direct", "status=none"});
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (write < 0 || read < 0) return state.SkipWithError("dd failed");
    state.counters["seqWriteMiBps"] = write;
    state.counters["seqReadMiBps"] = read;
}

BENCHMARK(BM_DiskSpeedEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DiskSpeedFio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DiskSpeedDd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// The disk speed test's four figures beside fio (--direct=1, one job, one I/O
// in flight) and dd (bs=1M conv=fsync for writing, iflag=direct for reading),
// on the volume that holds LUMBRA_DISK_BENCH_FOLDER (default: the benchmark
// scratch folder). The speed test and the reference tools run in turn, round
// after round, so that a drift of the machine's speed hits both; each figure
// is the median over the rounds, in MiB/s, and each ratio the median of the
// rounds' speed-test/fio ratios:
//   lumbra-benchmarks --benchmark_filter='BM_DiskSpeed'
// For a like-for-like run, point the folder at a freshly mounted ext4 loop
// device attached with --direct-io=on, so that no page cache of the backing
// file answers for the device.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>

#include "BenchmarkSupport.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "TessulCore/Benchmark/DiskBenchmarkEngine.hpp"

namespace {

using namespace lumbra::benchmarks;

constexpr int sampleMiB = 256;
constexpr int rounds = 5;
constexpr std::array<const char*, 4> figureNames{"seqWrite", "seqRead", "rand4kWrite", "rand4kRead"};

std::filesystem::path speedFolder() {
    const char* folder = std::getenv("LUMBRA_DISK_BENCH_FOLDER");
    return folder && *folder ? std::filesystem::path(folder) : scratchFolder();
}

std::array<double, 4> engineFigures() {
    const auto result = tessul::DiskBenchmarkEngine().runBenchmark(speedFolder(), "bench", sampleMiB);
    return {result.sequentialWriteMBps, result.sequentialReadMBps, result.random4KWriteMBps, result.random4KReadMBps};
}

/// fio's bandwidth in MiB/s for one job; -1 when fio fails or is missing.
double fioRate(const std::string& file, const std::string& pattern, const std::string& block, int operations) {
    std::vector<std::string> arguments{"fio", "--name=speed", "--filename=" + file, "--rw=" + pattern,
                                       "--bs=" + block, "--size=" + std::to_string(sampleMiB) + "M", "--direct=1",
                                       "--ioengine=psync", "--output-format=json"};
    // The speed test's random phases make as many operations as it does.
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

std::array<double, 4> fioFigures() {
    const std::string file = (speedFolder() / "fio-speed.tmp").string();
    const int operations = static_cast<int>(tessul::DiskBenchmarkEngine::randomOperationCount(sampleMiB));
    const std::array<double, 4> figures{fioRate(file, "write", "1M", 0), fioRate(file, "read", "1M", 0),
                                        fioRate(file, "randwrite", "4k", operations),
                                        fioRate(file, "randread", "4k", operations)};
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return figures;
}

double timedMiBps(const std::vector<std::string>& arguments) {
    const auto start = std::chrono::steady_clock::now();
    if (!runsCleanly(arguments)) return -1;
    return sampleMiB / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::array<double, 2> ddFigures() {
    const std::string file = (speedFolder() / "dd-speed.tmp").string();
    const double write = timedMiBps({"dd", "if=/dev/zero", "of=" + file, "bs=1M", "count=" + std::to_string(sampleMiB),
                                     "conv=fsync", "status=none"});
    const double read = timedMiBps({"dd", "if=" + file, "of=/dev/null", "bs=1M", "iflag=direct", "status=none"});
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return {write, read};
}

void BM_DiskSpeedVsFioAndDd(benchmark::State& state) {
    std::array<std::vector<double>, 4> ours, fio, ratios;
    std::array<std::vector<double>, 2> dd;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const auto engine = engineFigures();
            const auto reference = fioFigures();
            if (reference[0] < 0) return state.SkipWithError("fio failed or is missing");
            const auto copy = ddFigures();
            for (std::size_t i = 0; i < 4; ++i) {
                ours[i].push_back(engine[i]);
                fio[i].push_back(reference[i]);
                ratios[i].push_back(engine[i] / reference[i]);
            }
            for (std::size_t i = 0; i < 2; ++i) dd[i].push_back(copy[i]);
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string name = figureNames[i];
        state.counters[name + "_MiBps"] = median(ours[i]);
        state.counters[name + "_fio_MiBps"] = median(fio[i]);
        state.counters[name + "_vsFio"] = median(ratios[i]);
    }
    state.counters["seqWrite_dd_MiBps"] = median(dd[0]);
    state.counters["seqRead_dd_MiBps"] = median(dd[1]);
}

BENCHMARK(BM_DiskSpeedVsFioAndDd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

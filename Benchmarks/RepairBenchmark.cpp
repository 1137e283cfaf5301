// The media repair on large files beside the tools a user would reach for:
// rebuilding a 2 GiB video that lost its index beside `cp` of the same file
// (the repair copies the media data once, so it should stay close to cp, with
// flat memory), and salvaging a 1 GiB ZIP whose central directory is wiped
// beside `zip -FF`. The peak resident size after each run is reported as the
// counter "peakRSS_MiB".
//   lumbra-benchmarks --benchmark_filter='BM_RepairTruncatedVideo|BM_CopyVideoWithCp'
//   lumbra-benchmarks --benchmark_filter='BM_SalvageZip|BM_ZipFixFix'

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/Repair/MediaRepairEngine.hpp"

namespace {

using namespace lumbra::benchmarks;

constexpr std::uint64_t videoPayloadBytes = 2ull << 30;

void appendBigEndian(std::string& bytes, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

std::string box(const std::string& type, const std::string& payload) {
    std::string bytes;
    appendBigEndian(bytes, payload.size() + 8, 4);
    return bytes + type + payload;
}

bool writeAll(int fd, const std::string& bytes) { return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }

/// A recording killed after 2 GiB of media data: ftyp, an mdat whose size was
/// never written, no index. And a short reference with the same header.
const std::pair<std::string, std::string>& videoFiles() {
    static const std::pair<std::string, std::string> files = [] {
        const std::string damaged = (scratchFolder() / "killed-2GiB.mov").string();
        const std::string reference = (scratchFolder() / "reference.mov").string();
        const std::string ftyp = box("ftyp", std::string("qt  \0\0\0\0", 8));
        const int fd = open(damaged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return std::pair<std::string, std::string>();
        std::string header = ftyp;
        appendBigEndian(header, 0, 4);
        header += "mdat";
        bool ok = writeAll(fd, header);
        std::mt19937_64 random(7);
        std::string chunk(1 << 20, '\0');
        for (std::uint64_t written = 0; ok && written < videoPayloadBytes; written += chunk.size()) {
            for (std::size_t i = 0; i < chunk.size(); i += 8) {
                const std::uint64_t value = random();
                std::memcpy(chunk.data() + i, &value, 8);
            }
            ok = writeAll(fd, chunk);
        }
        close(fd);
        std::string stco = std::string(4, '\0');
        appendBigEndian(stco, 1, 4);
        appendBigEndian(stco, 24, 4);
        const int referenceFd = open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (referenceFd < 0 || !ok) return std::pair<std::string, std::string>();
        writeAll(referenceFd, ftyp + box("mdat", std::string(64, 'v')) + box("moov", box("trak", box("stco", stco))));
        close(referenceFd);
        return std::pair{damaged, reference};
    }();
    return files;
}

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void settle(const std::string& output) {
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    sync();
}

void BM_RepairTruncatedVideo(benchmark::State& state) {
    const auto& [damaged, reference] = videoFiles();
    if (damaged.empty()) return state.SkipWithError("cannot write the 2 GiB video");
    warm(damaged);
    const std::string output = (scratchFolder() / "repaired.mov").string();
    for (auto _ : state) {
        lumbra::MediaRepairEngine().repairTruncatedMP4(damaged, reference, output, false);
        state.PauseTiming();
        settle(output);
        state.ResumeTiming();
    }
    state.counters["peakRSS_MiB"] = peakResidentMiB();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * videoPayloadBytes));
}

void BM_CopyVideoWithCp(benchmark::State& state) {
    const auto& [damaged, reference] = videoFiles();
    if (damaged.empty()) return state.SkipWithError("cannot write the 2 GiB video");
    warm(damaged);
    const std::string output = (scratchFolder() / "copied.mov").string();
    for (auto _ : state) {
        if (!runsCleanly({"cp", damaged, output})) return state.SkipWithError("cp failed");
        state.PauseTiming();
        settle(output);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * videoPayloadBytes));
}

/// 256 stored members of 4 MiB each (python3's zipfile), with the central
/// directory overwritten by zeros and the end record left, so that `zip -FF`
/// runs without asking about split archives.
const std::string& wipedArchive() {
    static const std::string path = [] {
        const std::string archive = (scratchFolder() / "wiped-1GiB.zip").string();
        if (!runsCleanly({"python3", "-c",
                          "import os, sys, zipfile\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                          "    for i in range(256): z.writestr('part%03d.bin' % i, os.urandom(4 << 20))\n"
                          "with open(sys.argv[1], 'r+b') as f:\n"
                          "    f.seek(-22, 2); end = f.read(22)\n"
                          "    size = int.from_bytes(end[12:16], 'little'); at = int.from_bytes(end[16:20], 'little')\n"
                          "    f.seek(at); f.write(bytes(size))\n",
                          archive}))
            return std::string();
        return archive;
    }();
    return path;
}

void BM_SalvageZip(benchmark::State& state) {
    const std::string& archive = wipedArchive();
    if (archive.empty()) return state.SkipWithError("python3 could not write the 1 GiB archive");
    warm(archive);
    const std::string output = (scratchFolder() / "salvaged.zip").string();
    for (auto _ : state) {
        lumbra::MediaRepairEngine().repairZIPArchive(archive, output);
        state.PauseTiming();
        settle(output);
        state.ResumeTiming();
    }
    state.counters["peakRSS_MiB"] = peakResidentMiB();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchmarkSourceBytes));
}

void BM_ZipFixFix(benchmark::State& state) {
    const std::string& archive = wipedArchive();
    if (archive.empty()) return state.SkipWithError("python3 could not write the 1 GiB archive");
    warm(archive);
    const std::string output = (scratchFolder() / "zip-ff.zip").string();
    for (auto _ : state) {
        // Without -q: zip 3.0 -q -FF ends with status 0 and an empty archive.
        if (!runsCleanly({"zip", "-FF", archive, "--out", output}))
            return state.SkipWithError("zip -FF failed or is missing");
        // An empty archive is no salvage to compare with.
        std::error_code error;
        if (std::filesystem::file_size(output, error) <= 22) return state.SkipWithError("zip -FF salvaged nothing");
        state.PauseTiming();
        settle(output);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * benchmarkSourceBytes));
}

/// cp followed by a flush of the copy to the disk: the like-for-like figure,
/// since the repair's atomic write syncs its output before renaming it.
void BM_CopyVideoWithCpAndSync(benchmark::State& state) {
    const auto& [damaged, reference] = videoFiles();
    if (damaged.empty()) return state.SkipWithError("cannot write the 2 GiB video");
    warm(damaged);
    const std::string output = (scratchFolder() / "copied.mov").string();
    for (auto _ : state) {
        if (!runsCleanly({"cp", damaged, output}) || !runsCleanly({"sync", "--data", output}))
            return state.SkipWithError("cp or sync failed");
        state.PauseTiming();
        settle(output);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * videoPayloadBytes));
}

BENCHMARK(BM_RepairTruncatedVideo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyVideoWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyVideoWithCpAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SalvageZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZipFixFix)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

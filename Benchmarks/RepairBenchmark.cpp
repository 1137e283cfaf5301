// The media repair on large files beside the tools a user would reach for:
// rebuilding a 2 GiB video that lost its index beside `cp` of the same file
// followed by `sync --data` of the copy (the repair copies the media data once
// and flushes it before the rename, so it should stay close to that, with flat
// memory), and salvaging a 1 GiB ZIP whose central directory is wiped beside
// `zip -FF`. The repair and the tool run in turn, round after round, each from
// a source in the page cache and with nothing left to write back from the run
// before, so a drift of the machine's speed hits both. Counters: the median
// seconds of each, the median of the rounds' ratios ("ratio", repair/tool),
// for zip -FF also beside zip -FF plus a flush of its output, and the
// repair's peak resident size ("peakRSS_MiB").
//   lumbra-benchmarks --benchmark_filter='BM_RepairVideoVsCpAndSync|BM_SalvageZipVsZipFF'

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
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
        // Otherwise the first measured run pays for writing the new file out.
        flushToDisk(damaged);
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

constexpr int rounds = 5;

/// Runs `repair` and `tool` in turn for the rounds, each after `source` was
/// warmed and with its output removed and synced away afterwards, and reports
/// the medians. `tool` returns an error text, empty on success. A tool that
/// leaves its output unflushed also gets `sync --data` of that output timed
/// after it ("toolAndSync_s", "ratioToToolAndSync"), the like-for-like figure
/// beside a repair that flushes before its rename.
void runInTurn(benchmark::State& state, const std::string& source, const std::string& output,
               const std::string& toolOutput, const std::function<void()>& repair,
               const std::function<std::string()>& tool, bool timeToolFlush = false) {
    std::vector<double> ours, theirs, ratios, flushed, flushedRatios;
    const auto seconds = [](const auto& run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    settle(output);
    settle(toolOutput);
    for (auto _ : state) {
        // The first round, not counted, finds memory for the new pages.
        for (int round = -1; round < rounds; ++round) {
            warm(source);
            ours.push_back(seconds(repair));
            settle(output);
            warm(source);
            std::string failure;
            theirs.push_back(seconds([&] { failure = tool(); }));
            if (failure.empty() && timeToolFlush) {
                flushed.push_back(theirs.back() + seconds([&] {
                                      if (!runsCleanly({"sync", "--data", toolOutput})) failure = "sync failed";
                                  }));
                flushedRatios.push_back(ours.back() / flushed.back());
            }
            settle(toolOutput);
            if (!failure.empty()) return state.SkipWithError(failure.c_str());
            ratios.push_back(ours.back() / theirs.back());
            if (round < 0) {
                for (auto* figures : {&ours, &theirs, &ratios, &flushed, &flushedRatios}) figures->clear();
            }
        }
    }
    state.counters["repair_s"] = median(ours);
    state.counters["tool_s"] = median(theirs);
    state.counters["ratio"] = median(ratios);
    if (timeToolFlush) {
        state.counters["toolAndSync_s"] = median(flushed);
        state.counters["ratioToToolAndSync"] = median(flushedRatios);
    }
    state.counters["peakRSS_MiB"] = peakResidentMiB();
}

void BM_RepairVideoVsCpAndSync(benchmark::State& state) {
    const auto& [damaged, reference] = videoFiles();
    if (damaged.empty()) return state.SkipWithError("cannot write the 2 GiB video");
    const std::string output = (scratchFolder() / "repaired.mov").string();
    const std::string copy = (scratchFolder() / "copied.mov").string();
    runInTurn(
        state, damaged, output, copy,
        [&] { lumbra::MediaRepairEngine().repairTruncatedMP4(damaged, reference, output, false); },
        [&] {
            return runsCleanly({"cp", damaged, copy}) && runsCleanly({"sync", "--data", copy}) ? std::string()
                                                                                             : "cp or sync failed";
        });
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
        flushToDisk(archive);
        return archive;
    }();
    return path;
}

void BM_SalvageZipVsZipFF(benchmark::State& state) {
    const std::string& archive = wipedArchive();
    if (archive.empty()) return state.SkipWithError("python3 could not write the 1 GiB archive");
    const std::string output = (scratchFolder() / "salvaged.zip").string();
    const std::string fixed = (scratchFolder() / "zip-ff.zip").string();
    runInTurn(
        state, archive, output, fixed, [&] { lumbra::MediaRepairEngine().repairZIPArchive(archive, output); },
        [&] {
            // Without -q: zip 3.0 -q -FF ends with status 0 and an empty archive.
            if (!runsCleanly({"zip", "-FF", archive, "--out", fixed})) return std::string("zip -FF failed or is missing");
            // An empty archive is no salvage to compare with.
            std::error_code error;
            return std::filesystem::file_size(fixed, error) <= 22 ? std::string("zip -FF salvaged nothing") : std::string();
        },
        true);
}

BENCHMARK(BM_RepairVideoVsCpAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SalvageZipVsZipFF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// The carving scan over a crafted clip of 79 MiB, beside a card of random
// bytes of the same size: a 63 MiB movie box whose one track of JPEG pictures
// has a sample table of uniform size naming 16.5 M samples of one byte each.
// A sample table's work and memory follow its own bytes and the media data's,
// so the clip costs about what the random card does. Each scan runs in a
// child process of its own; reported per card: the time of one scan and the
// child's peak resident memory, as medians of five scans.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t MiB = 1 << 20;
constexpr std::uint64_t samples = 16 * MiB + MiB / 2;
constexpr std::uint64_t movieBytes = 63 * MiB;

void appendBE(Bytes& out, std::uint64_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// A box of `type` around `body`.
Bytes box(const char* type, const Bytes& body) {
    Bytes out;
    appendBE(out, body.size() + 8, 4);
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

void randomFill(Bytes& bytes, std::size_t from, std::uint32_t seed) {
    std::mt19937 generator(seed);
    for (std::size_t k = from; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(generator());
}

Bytes craftedClip() {
    const Bytes ftyp = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'});
    const std::uint64_t mediaAt = ftyp.size() + 8;
    Bytes mdat;
    appendBE(mdat, samples + 8, 4);
    mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
    mdat.resize(mdat.size() + samples);
    randomFill(mdat, 8, 5);
    Bytes sampleEntry(78, 0);  // a visual sample entry's fields
    const Bytes stsd = box("stsd", concat({{0, 0, 0, 0, 0, 0, 0, 1}, box("jpeg", sampleEntry)}));
    Bytes stsc = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1};
    appendBE(stsc, samples, 4);
    appendBE(stsc, 1, 4);
    Bytes stsz = {0, 0, 0, 0, 0, 0, 0, 1};
    appendBE(stsz, samples, 4);
    Bytes stco = {0, 0, 0, 0, 0, 0, 0, 1};
    appendBE(stco, mediaAt, 4);
    const Bytes stbl =
        box("stbl", concat({stsd, box("stts", Bytes(8, 0)), box("stsc", stsc), box("stsz", stsz), box("stco", stco)}));
    const Bytes trak = box("trak", box("mdia", box("minf", stbl)));
    const Bytes mvhd = box("mvhd", Bytes(100, 0));
    // The rest of the movie box: a free box of random bytes.
    const std::uint64_t used = 8 + mvhd.size() + trak.size() + 8;
    Bytes free;
    appendBE(free, movieBytes - used + 8, 4);
    free.insert(free.end(), {'f', 'r', 'e', 'e'});
    free.resize(movieBytes - used + 8);
    randomFill(free, 8, 7);
    Bytes moov;
    appendBE(moov, movieBytes, 4);
    moov.insert(moov.end(), {'m', 'o', 'o', 'v'});
    moov.insert(moov.end(), mvhd.begin(), mvhd.end());
    moov.insert(moov.end(), trak.begin(), trak.end());
    moov.insert(moov.end(), free.begin(), free.end());
    return concat({ftyp, mdat, moov});
}

// The card's bytes are made once and not kept: the scan's child inherits
// none of them.
fs::path cardPath(bool crafted) {
    const fs::path path = lumbra::benchmarks::scratchFolder() / (crafted ? "sample-table.mp4" : "random-79MiB.img");
    if (!fs::exists(path)) {
        Bytes bytes = craftedClip();
        if (!crafted) randomFill(bytes, 0, 11);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
}

void BM_SampleTableCard(benchmark::State& state, bool crafted) {
    const fs::path path = cardPath(crafted);
    double peakMiB = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            static const std::set<lumbra::RescueFileCategory> every(lumbra::allRescueFileCategories.begin(),
                                                                    lumbra::allRescueFileCategories.end());
            lumbra::FileCarvingEngine().scan(path.string(), std::nullopt, 0, std::nullopt, every, true, 128, false);
            _exit(0);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the scan's child failed");
    }
    state.counters["peakRSS_MiB"] = peakMiB;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}

BENCHMARK_CAPTURE(BM_SampleTableCard, crafted_clip, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_SampleTableCard, random_card, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

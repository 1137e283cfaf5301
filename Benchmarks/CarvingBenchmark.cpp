// Signature carving over a 1 GiB image of random bytes with real files
// embedded every 8 MiB, page cache warm and cold, beside a plain sequential
// read of the same image, plus the in-memory prefilter alone; and over a
// 200 MiB card of camera-sized photos (3-5 MB JPEGs made by ImageMagick),
// whose end markers the carver proves by decoding their scans.
//
// LUMBRA_CARVING_BENCH_IMAGE: where the image is made (default: the benchmark
// scratch folder, removed when the run ends). A named file that already has the
// image's size is used as it is, one of another size is left alone and the
// benchmarks skip; the named image is removed afterwards unless
// LUMBRA_CARVING_BENCH_KEEP is set, so outside tools (cat, foremost) can be run
// on the very same bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>

#include <chrono>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/JPEGScanDecode.hpp"
#include "LumbraCore/Engine/Carving/SignatureDispatch.hpp"

namespace {

namespace fs = std::filesystem;
using lumbra::FileCarvingEngine;
using lumbra::RescueFileCategory;

constexpr std::uint64_t imageBytes = 1ULL << 30;
constexpr std::uint64_t embedEvery = 8ULL << 20;
constexpr std::size_t chunkBytes = 4 << 20;

std::optional<fs::path> namedImagePath() {
    if (const char* path = std::getenv("LUMBRA_CARVING_BENCH_IMAGE"); path != nullptr && path[0] != '\0') return path;
    return std::nullopt;
}

std::vector<std::vector<std::uint8_t>> fixtureFiles() {
    const fs::path folder = fs::path(__FILE__).parent_path().parent_path() / "Tests/Data/carving";
    std::vector<std::vector<std::uint8_t>> files;
    for (const char* name : {"photo.jpg", "picture.png", "clip.mp4", "tone.wav", "document.pdf", "letter.docx",
                             "records.sqlite", "bundle.zip", "clip.mov", "bitmap.bmp", "drawing.gif"}) {
        std::ifstream in(folder / name, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    files.push_back(FileCarvingEngine::syntheticDemoImageBytes());
    return files;
}

struct xorshift {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Writes the image chunk by chunk, so memory stays at one chunk, always into a
// new file: an existing file (or a link planted at the path) is never written
// through. Only an image named by LUMBRA_CARVING_BENCH_IMAGE is reused.
class BenchImage {
public:
    BenchImage() {
        const auto named = namedImagePath();
        std::error_code ignored;
        if (named && fs::file_size(*named, ignored) == imageBytes) {
            path_ = *named;
            ok_ = true;
            return;
        }
        if (!named && lumbra::benchmarks::scratchFolder().empty()) return;
        path_ = named ? *named : lumbra::benchmarks::scratchFolder() / "carving-1GiB.img";
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            path_.clear();
            return;
        }
        const auto files = fixtureFiles();
        std::vector<std::uint8_t> chunk(chunkBytes);
        xorshift random;
        std::size_t embedded = 0;
        bool written = true;
        for (std::uint64_t offset = 0; offset < imageBytes && written; offset += chunkBytes) {
            for (std::size_t i = 0; i < chunkBytes; i += 8) {
                const std::uint64_t value = random.next();
                std::memcpy(chunk.data() + i, &value, 8);
            }
            // Files start 1 MiB into every 8 MiB, off the sector grid.
            if (offset % embedEvery == 0) {
                const auto& file = files[embedded % files.size()];
                const std::size_t at = (1 << 20) + (embedded * 37) % 4096;
                std::memcpy(chunk.data() + at, file.data(), file.size());
                ++embedded;
            }
            written = write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
        }
        ok_ = close(fd) == 0 && written;
    }
    ~BenchImage() {
        std::error_code ignored;
        if (!path_.empty() && !std::getenv("LUMBRA_CARVING_BENCH_KEEP")) fs::remove(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    bool ok() const { return ok_; }

private:
    fs::path path_;
    bool ok_ = false;
};

const BenchImage& image() {
    static BenchImage instance;
    return instance;
}

void dropCache(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void prepare(benchmark::State& state, bool warm) {
    state.PauseTiming();
    if (warm) lumbra::benchmarks::warm(image().path().string());
    else dropCache(image().path());
    state.ResumeTiming();
}

void BM_CarvingScan(benchmark::State& state) {
    if (!image().ok()) return state.SkipWithError("cannot make the 1 GiB image");
    const bool warm = state.range(0) != 0;
    const std::set<RescueFileCategory> all(lumbra::allRescueFileCategories.begin(),
                                           lumbra::allRescueFileCategories.end());
    FileCarvingEngine engine;
    std::size_t found = 0;
    for (auto _ : state) {
        prepare(state, warm);
        const auto items = engine.scan(image().path().string(), std::nullopt, 0, std::nullopt, all, true, 128, false);
        found = items.size();
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageBytes));
    state.counters["items"] = static_cast<double>(found);
    state.counters["peakRSS_MiB"] = static_cast<double>(peakResidentKiB()) / 1024;
}
BENCHMARK(BM_CarvingScan)->Arg(1)->Arg(0)->ArgName("warm")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A card of photos as a camera fills it: about 200 MiB of 3,600 x 2,700
// JPEGs at quality 90 (ImageMagick, gradients with noise; 4:4:4, 4:2:0, 4:2:2
// and progressive), each copy with its own comment, one after another at
// sector boundaries with a little slack between them.
class CameraCard {
public:
    static constexpr std::uint64_t cardBytes = 200ULL << 20;

    CameraCard() {
        if (lumbra::benchmarks::scratchFolder().empty()) return;
        const fs::path folder = lumbra::benchmarks::scratchFolder();
        const std::vector<std::vector<std::string>> looks = {
            {"gradient:navy-orange", "1"},
            {"gradient:darkgreen-khaki", "2", "-sampling-factor", "2x2"},
            {"gradient:black-skyblue", "3", "-sampling-factor", "2x1"},
            {"gradient:maroon-white", "4", "-interlace", "JPEG"},
            {"gradient:gray20-gold", "5", "-sampling-factor", "2x2"},
            {"gradient:purple-beige", "6"},
        };
        // ImageMagick makes the photos side by side.
        std::string script;
        for (std::size_t k = 0; k < looks.size(); ++k) {
            script += "convert -size 3600x2700 " + looks[k][0] + " -seed " + looks[k][1] +
                      " -attenuate 0.35 +noise Gaussian -quality 90";
            for (std::size_t option = 2; option < looks[k].size(); ++option) script += " " + looks[k][option];
            script += " '" + (folder / ("photo" + std::to_string(k) + ".jpg")).string() + "' & ";
        }
        script += "wait";
        if (!lumbra::benchmarks::runsCleanly({"sh", "-c", script})) return;
        std::vector<std::vector<std::uint8_t>> photos;
        for (std::size_t k = 0; k < looks.size(); ++k) {
            std::ifstream in(folder / ("photo" + std::to_string(k) + ".jpg"), std::ios::binary);
            photos.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (photos.back().size() < 1024) return;
        }
        path_ = folder / "camera-card.img";
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        xorshift random;
        std::vector<std::uint8_t> slack(64 * 1024);
        std::uint64_t offset = 0;
        bool written = true;
        for (std::size_t copy = 0; written; ++copy) {
            std::vector<std::uint8_t> photo = photos[copy % photos.size()];
            const std::uint8_t comment[] = {0xFF, 0xFE, 0x00, 0x06, static_cast<std::uint8_t>(copy),
                                            static_cast<std::uint8_t>(copy >> 8), 0x4C, 0x42};
            photo.insert(photo.begin() + 2, std::begin(comment), std::end(comment));
            if (offset + photo.size() + slack.size() > cardBytes) break;
            written = pwrite(fd, photo.data(), photo.size(), static_cast<off_t>(offset)) ==
                      static_cast<ssize_t>(photo.size());
            offset += photo.size();
            // Slack up to the next sector and a few more, as old data.
            const std::uint64_t gap = (512 - offset % 512) % 512 + 512 * (random.next() % 8);
            for (std::size_t i = 0; i < gap; i += 8) {
                const std::uint64_t value = random.next();
                std::memcpy(slack.data() + i, &value, 8);
            }
            written = written && pwrite(fd, slack.data(), gap, static_cast<off_t>(offset)) == static_cast<ssize_t>(gap);
            offset += gap;
            ++photos_;
        }
        written = written && ftruncate(fd, static_cast<off_t>(cardBytes)) == 0;
        ok_ = close(fd) == 0 && written;
    }
    const fs::path& path() const { return path_; }
    bool ok() const { return ok_; }
    std::size_t photos() const { return photos_; }

private:
    fs::path path_;
    bool ok_ = false;
    std::size_t photos_ = 0;
};

const CameraCard& cameraCard() {
    static CameraCard instance;
    return instance;
}

void BM_CarvingCameraCard(benchmark::State& state) {
    if (!cameraCard().ok()) return state.SkipWithError("cannot make the camera card (needs ImageMagick's convert)");
    const std::set<RescueFileCategory> all(lumbra::allRescueFileCategories.begin(),
                                           lumbra::allRescueFileCategories.end());
    FileCarvingEngine engine;
    engine.contentChecksInLine = state.range(0) != 0;
    std::size_t found = 0;
    std::size_t excellent = 0;
    // The scanning thread's time on the processor, against the wall's: how
    // much of the scan waits on it.
    double scanningSeconds = 0;
    double wallSeconds = 0;
    auto threadSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    for (auto _ : state) {
        state.PauseTiming();
        lumbra::benchmarks::warm(cameraCard().path().string());
        state.ResumeTiming();
        const double threadBefore = threadSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        const auto items = engine.scan(cameraCard().path().string(), std::nullopt, 0, std::nullopt, all, true, 128, false);
        scanningSeconds += threadSeconds() - threadBefore;
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        found = items.size();
        excellent = static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const auto& item) {
            return item.integrity == lumbra::RescueIntegrity::excellent;
        }));
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CameraCard::cardBytes));
    state.counters["photos"] = static_cast<double>(cameraCard().photos());
    state.counters["items"] = static_cast<double>(found);
    state.counters["excellent"] = static_cast<double>(excellent);
    state.counters["scanning_thread_share"] = wallSeconds > 0 ? scanningSeconds / wallSeconds : 0;
}
// checks_in_line: every content check runs on the scanning thread.
BENCHMARK(BM_CarvingCameraCard)->Arg(0)->Arg(1)->ArgName("checks_in_line")->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The processor time this process has spent, user and system.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A card of photos named by LUMBRA_PHOTO_CARD (say one that
// Benchmarks/photo-and-docx-cards.sh makes) scanned with the checks beside
// the scan and in line: the whole process's processor time per scan each
// way, so that checks beside the scan are seen to cost what they cost in
// line, and how many photos are listed whole.
void BM_PhotoCardChecks(benchmark::State& state) {
    const char* card = std::getenv("LUMBRA_PHOTO_CARD");
    if (!card || !fs::exists(card)) return state.SkipWithError("set LUMBRA_PHOTO_CARD to a card of photos");
    const std::set<RescueFileCategory> all(lumbra::allRescueFileCategories.begin(),
                                           lumbra::allRescueFileCategories.end());
    FileCarvingEngine engine;
    engine.contentChecksInLine = state.range(0) != 0;
    double cpuSeconds = 0;
    std::size_t found = 0;
    std::size_t excellent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lumbra::benchmarks::warm(card);
        state.ResumeTiming();
        const double before = processSeconds();
        const auto items = engine.scan(card, std::nullopt, 0, std::nullopt, all, true, 128, false);
        cpuSeconds += processSeconds() - before;
        found = items.size();
        excellent = static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const auto& item) {
            return item.integrity == lumbra::RescueIntegrity::excellent;
        }));
    }
    state.counters["cpu_seconds"] = cpuSeconds / static_cast<double>(state.iterations());
    state.counters["items"] = static_cast<double>(found);
    state.counters["excellent"] = static_cast<double>(excellent);
}
BENCHMARK(BM_PhotoCardChecks)->Arg(0)->Arg(1)->ArgName("checks_in_line")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One photo of the card's decoded alone, on this thread, as its content
// check does: where a photo's time goes by coding (look 3 is progressive,
// the others sequential in three samplings).
void BM_PhotoScanDecoding(benchmark::State& state) {
    if (!cameraCard().ok()) return state.SkipWithError("cannot make the camera card (needs ImageMagick's convert)");
    const fs::path photo = lumbra::benchmarks::scratchFolder() / ("photo" + std::to_string(state.range(0)) + ".jpg");
    const int fd = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("cannot open the photo");
    const auto bytes = static_cast<std::int64_t>(fs::file_size(photo));
    bool whole = true;
    for (auto _ : state) {
        const auto walk = lumbra::CarvedCandidateResolver::walkJPEGEndOffset(fd, 512, 0, bytes);
        whole = whole && walk && walk->length == bytes && walk->scans == lumbra::CarvedCandidateResolver::JPEGScanVerdict::whole;
    }
    close(fd);
    if (!whole) return state.SkipWithError("the photo did not decode whole");
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_PhotoScanDecoding)->DenseRange(0, 5)->ArgName("look")->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoder's builds side by side: 0 the build for any x86-64, 1 the
// faster build finding a code's landing by bit deposit, 2 the same build
// counting set bits instead. The label names the processor and
// the build chosen on it; the chosen one's CPU must be the lowest.
using lumbra::CarvedCandidateResolver::ends::JPEGScanCheck;

class DecoderBuild {
public:
    explicit DecoderBuild(std::int64_t build) {
        JPEGScanCheck::usePlainDecoding(build == 0);
        JPEGScanCheck::useBitDeposit(build == 1);
    }
    ~DecoderBuild() {
        JPEGScanCheck::usePlainDecoding(false);
        JPEGScanCheck::useBitDeposit(!JPEGScanCheck::bitDepositIsSlow());
    }
    DecoderBuild(const DecoderBuild&) = delete;
    DecoderBuild& operator=(const DecoderBuild&) = delete;

    static std::string label() {
        std::ifstream cpuinfo("/proc/cpuinfo");
        std::string line, vendor, family, model;
        while (std::getline(cpuinfo, line) && (vendor.empty() || family.empty() || model.empty())) {
            const auto value = [&] { return line.substr(line.find(':') + 2); };
            if (line.rfind("vendor_id", 0) == 0) vendor = value();
            else if (line.rfind("cpu family", 0) == 0) family = value();
            else if (line.rfind("model name", 0) == 0) model = value();
        }
        const char* chosen = !JPEGScanCheck::fasterDecodingAvailable() ? "any x86-64 (0)"
                             : JPEGScanCheck::bitDepositIsSlow()         ? "counted bits (2)"
                                                                         : "bit deposit (1)";
        return vendor + " family " + family + " (" + model + "), chosen: " + chosen;
    }
};

// The photos of the decode tests: a 900 x 675 plasma as ImageMagick and
// cjpeg write it, sequential in three samplings, progressive, greyscale,
// with restarts and optimised tables.
class DecodeTestPhotos {
public:
    DecodeTestPhotos() {
        if (lumbra::benchmarks::scratchFolder().empty()) return;
        const fs::path folder = lumbra::benchmarks::scratchFolder() / "decode-photos";
        fs::create_directories(folder);
        const std::string source = (folder / "source.ppm").string();
        if (!lumbra::benchmarks::runsCleanly({"convert", "-seed", "3", "-size", "900x675", "plasma:fractal", source}))
            return;
        const std::vector<std::pair<std::string, std::vector<std::string>>> photos = {
            {"420.jpg", {"convert", source, "-quality", "90", "-sampling-factor", "2x2"}},
            {"422.jpg", {"convert", source, "-quality", "90", "-sampling-factor", "2x1"}},
            {"444.jpg", {"convert", source, "-quality", "90", "-sampling-factor", "1x1"}},
            {"grey.jpg", {"convert", source, "-quality", "90", "-colorspace", "Gray"}},
            {"progressive.jpg", {"convert", source, "-quality", "90", "-interlace", "JPEG"}},
            {"progressive-grey.jpg", {"convert", source, "-quality", "90", "-colorspace", "Gray", "-interlace", "JPEG"}},
            {"restart-row.jpg", {"cjpeg", "-restart", "1", "-outfile"}},
            {"restart-progressive.jpg", {"cjpeg", "-restart", "5B", "-progressive", "-outfile"}},
            {"optimised.jpg", {"cjpeg", "-optimize", "-sample", "2x1", "-outfile"}},
        };
        for (auto [name, command] : photos) {
            const std::string path = (folder / name).string();
            command.push_back(path);
            if (command[0] == "cjpeg") command.push_back(source);
            if (!lumbra::benchmarks::runsCleanly(command)) return;
            paths_.push_back(path);
        }
    }
    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::vector<std::string> paths_;
};

void BM_DecoderBuildOnTestPhotos(benchmark::State& state) {
    static const DecodeTestPhotos photos;
    if (photos.paths().empty()) return state.SkipWithError("cannot make the photos (needs ImageMagick and cjpeg)");
    std::vector<std::pair<int, std::int64_t>> opened;
    for (const std::string& path : photos.paths())
        opened.emplace_back(open(path.c_str(), O_RDONLY | O_CLOEXEC), static_cast<std::int64_t>(fs::file_size(path)));
    const std::string label = DecoderBuild::label();
    const DecoderBuild build(state.range(0));
    bool whole = true;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const auto& [fd, size] : opened) {
            const auto walk = lumbra::CarvedCandidateResolver::walkJPEGEndOffset(fd, 512, 0, size);
            whole = whole && walk && walk->length == size;
            bytes += size;
        }
    }
    for (const auto& [fd, size] : opened) close(fd);
    if (!whole) return state.SkipWithError("a photo did not decode whole");
    state.SetBytesProcessed(bytes);
    state.SetLabel(label);
}
BENCHMARK(BM_DecoderBuildOnTestPhotos)->DenseRange(0, 2)->ArgName("build")->Unit(benchmark::kMillisecond);

// The camera card scanned with each build: the process's CPU, the workers'
// included, by the scan, against the wall's.
void BM_DecoderBuildOnCameraCard(benchmark::State& state) {
    if (!cameraCard().ok()) return state.SkipWithError("cannot make the camera card (needs ImageMagick's convert)");
    const std::set<RescueFileCategory> all(lumbra::allRescueFileCategories.begin(),
                                           lumbra::allRescueFileCategories.end());
    const std::string label = DecoderBuild::label();
    const DecoderBuild build(state.range(0));
    FileCarvingEngine engine;
    double cpuSeconds = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lumbra::benchmarks::warm(cameraCard().path().string());
        state.ResumeTiming();
        const double before = processSeconds();
        found = engine.scan(cameraCard().path().string(), std::nullopt, 0, std::nullopt, all, true, 128, false).size();
        cpuSeconds += processSeconds() - before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CameraCard::cardBytes));
    state.counters["process_cpu_s"] = cpuSeconds / static_cast<double>(state.iterations());
    state.counters["items"] = static_cast<double>(found);
    state.SetLabel(label);
}
BENCHMARK(BM_DecoderBuildOnCameraCard)->DenseRange(0, 2)->ArgName("build")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// What `cat image > /dev/null` does: sequential reads, nothing else.
void BM_SequentialRead(benchmark::State& state) {
    if (!image().ok()) return state.SkipWithError("cannot make the 1 GiB image");
    const bool warm = state.range(0) != 0;
    std::vector<std::uint8_t> buffer(chunkBytes);
    for (auto _ : state) {
        prepare(state, warm);
        const int fd = open(image().path().c_str(), O_RDONLY | O_CLOEXEC);
        std::uint64_t total = 0;
        for (ssize_t n; (n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total))) > 0;) total += n;
        close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageBytes));
}
BENCHMARK(BM_SequentialRead)->Arg(1)->Arg(0)->ArgName("warm")->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-position loop alone, over random bytes in memory, every category on.
void BM_CandidatePrefilter(benchmark::State& state) {
    constexpr std::size_t bytes = 256 << 20;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bytes + 32]());
    xorshift random;
    for (std::size_t i = 0; i < bytes; i += 8) {
        const std::uint64_t value = random.next();
        std::memcpy(buffer.get() + i, &value, 8);
    }
    const std::set<RescueFileCategory> all(lumbra::allRescueFileCategories.begin(),
                                           lumbra::allRescueFileCategories.end());
    const lumbra::SignatureDispatch::Dispatcher dispatcher(all);
    std::size_t candidates = 0;
    for (auto _ : state) {
        candidates = 0;
        for (std::int64_t i = 0; (i = dispatcher.nextCandidate(buffer.get(), i, bytes)) < static_cast<std::int64_t>(bytes); ++i) {
            candidates += dispatcher.match(buffer.get(), i, bytes, nullptr).signature >= 0;
        }
        benchmark::DoNotOptimize(candidates);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["headers"] = static_cast<double>(candidates);
}
BENCHMARK(BM_CandidatePrefilter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

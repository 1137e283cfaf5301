// Capturing a protected folder of 10,000 files (1 GiB) into the Recovery Vault
// beside `cp -a`: on a Btrfs loop volume against `cp -a --reflink=always`
// (both share extents), on the scratch folder's file system (ext4 here)
// against plain `cp -a`. An unchanged re-capture, which only reads metadata,
// runs beside `find -printf` of size and date. Btrfs needs root and loop
// devices; without them those two benchmarks are skipped.
//   lumbra-benchmarks --benchmark_filter='Vault|CpArchive|FindPrintf'

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "BenchmarkSupport.hpp"
#include "IvraKit/Logging/AppLogger.hpp"
#include "LumbraCore/Services/RecoveryVaultEngine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumbra::benchmarks;

// Also the count each capture must report, so changing it changes the tree and the checks
// together.
constexpr int fileCount = 10'000;
// Whole-number division: 1 GiB over 10,000 files gives 107,374 bytes each, and the remaining 1,824
// bytes are dropped.
constexpr std::size_t fileBytes = benchmarkSourceBytes / fileCount;

// 10,000 files in 100 folders under `root`, made once.
bool makeTree(const fs::path& root) {
    // The marker is written last, so a tree left half made lacks it and is written again over the
    // old files.
    if (fs::exists(root / "done")) return true;
    // The fixed seed gives the same contents on every run, while the files still differ from one
    // another.
    std::mt19937_64 random(11);
    std::string bytes(fileBytes, '\0');
    for (int i = 0; i < fileCount; ++i) {
        // Fills whole groups of eight bytes; with 107,374 bytes the last six stay zero.
        for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
            const std::uint64_t value = random();
            std::memcpy(bytes.data() + k, &value, 8);
        }
        // A hundred files to a folder: file 99 goes to `folder0`, file 100 to `folder1`, file 9999
        // to `folder99`.
        const fs::path folder = root / ("folder" + std::to_string(i / 100));
        fs::create_directories(folder);
        const int fd = open((folder / ("file" + std::to_string(i) + ".dat")).c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
        close(fd);
    }
    // Writes the tree out now, so that its pending writes do not fall into a timed loop.
    sync();
    return runsCleanly({"touch", (root / "done").string()});
}

// A 3 GiB Btrfs volume mounted under the scratch folder for the run.
std::optional<fs::path> btrfsVolume() {
    // Runs once per process, and a failure is remembered too: both Btrfs benchmarks share one
    // volume or are both skipped.
    static const std::optional<fs::path> volume = []() -> std::optional<fs::path> {
        if (geteuid() != 0 || !locateTool("mkfs.btrfs")) return std::nullopt;
        const fs::path image = scratchFolder() / "btrfs.img";
        const fs::path mountPoint = scratchFolder() / "btrfs";
        fs::create_directories(mountPoint);
        { std::ofstream(image).flush(); }
        // Extends the empty file to 3 GiB without writing data, so it starts out sparse where the
        // file system allows that.
        fs::resize_file(image, 3ull << 30);
        if (!runsCleanly({"mkfs.btrfs", "-q", "-f", image.string()})) return std::nullopt;
        if (!runsCleanly({"mount", "-o", "loop", "-t", "btrfs", image.string(), mountPoint.string()})) return std::nullopt;
        // Registered only once the mount has succeeded. `atexit` takes a plain function, so the
        // lambda captures nothing and builds the path again.
        std::atexit([] { runsCleanly({"umount", (scratchFolder() / "btrfs").string()}); });
        return mountPoint;
    }();
    return volume;
}

// Passes a missing volume on as no tree, which the benchmarks turn into a skip.
std::optional<fs::path> treeOn(const std::optional<fs::path>& volume) {
    if (!volume) return std::nullopt;
    const fs::path root = *volume / "protected";
    if (!makeTree(root)) return std::nullopt;
    return root;
}

// The file system is whichever one holds the scratch folder; nothing here checks that it is ext4.
std::optional<fs::path> ext4Tree() { return treeOn(scratchFolder() / "plain"); }
std::optional<fs::path> btrfsTree() { return treeOn(btrfsVolume()); }

std::unique_ptr<lumbra::RecoveryVaultEngine> engineIn(const fs::path& vault) {
    return std::make_unique<lumbra::RecoveryVaultEngine>(
        vault, nullptr, std::make_shared<ivra::IvraAppLogger>("LumbraBenchmark", scratchFolder() / "logs"));
}

// A path that does not exist is no error. The sync keeps the deletion's writes from slowing the
// next timed round.
void removeAndSettle(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
    sync();
}

void captureBenchmark(benchmark::State& state, const std::optional<fs::path>& tree) {
    if (!tree) return state.SkipWithError("no volume for the tree (Btrfs needs root and loop devices)");
    // Beside the tree, hence on the same volume, which sharing extents requires.
    const fs::path vault = tree->parent_path() / "vault";
    for (auto _ : state) {
        // The engine is a temporary, so creating and destroying it is part of the measured time.
        const auto counts = engineIn(vault)->snapshotFolder(tree->string(), fileCount + 1);
        if (counts.captured != fileCount) return state.SkipWithError("not every file was captured");
        // Timed on purpose, as in `copyBenchmark`: data still waiting in the page cache would
        // otherwise look already stored.
        sync();
        state.PauseTiming();
        // Each round must start without a vault, or its files could be found unchanged instead of
        // captured.
        removeAndSettle(vault);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileCount * fileBytes));
}

void copyBenchmark(benchmark::State& state, const std::optional<fs::path>& tree, bool reflink) {
    if (!tree) return state.SkipWithError("no volume for the tree (Btrfs needs root and loop devices)");
    const fs::path copy = tree->parent_path() / "copy";
    for (auto _ : state) {
        std::vector<std::string> arguments{"cp", "-a"};
        // With `always`, `cp` fails where extents cannot be shared instead of falling back to a
        // full copy.
        if (reflink) arguments.push_back("--reflink=always");
        arguments.insert(arguments.end(), {tree->string(), copy.string()});
        if (!runsCleanly(arguments)) return state.SkipWithError("cp failed");
        sync();
        state.PauseTiming();
        // Needed for correctness as well: `cp -a` into an existing folder would put the tree
        // inside it, as `copy/protected`.
        removeAndSettle(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileCount * fileBytes));
}

void BM_VaultCaptureBtrfs(benchmark::State& state) { captureBenchmark(state, btrfsTree()); }
void BM_CpArchiveReflinkBtrfs(benchmark::State& state) { copyBenchmark(state, btrfsTree(), true); }
void BM_VaultCaptureExt4(benchmark::State& state) { captureBenchmark(state, ext4Tree()); }
void BM_CpArchiveExt4(benchmark::State& state) { copyBenchmark(state, ext4Tree(), false); }

void BM_VaultRecaptureUnchanged(benchmark::State& state) {
    const auto tree = ext4Tree();
    if (!tree) return state.SkipWithError("cannot write the tree");
    const fs::path vault = tree->parent_path() / "kept-vault";
    const auto engine = engineIn(vault);
    // The first capture fills the vault outside the timed loop, so the loop meets only files
    // already known. This vault is not removed between rounds.
    engine->snapshotFolder(tree->string(), fileCount + 1);
    for (auto _ : state) {
        const auto counts = engine->snapshotFolder(tree->string(), fileCount + 1);
        if (counts.unchanged != fileCount) return state.SkipWithError("files were not found unchanged");
    }
    state.SetItemsProcessed(state.iterations() * fileCount);
}

// Starting the `find` process is part of each round's time.
void BM_FindPrintf(benchmark::State& state) {
    const auto tree = ext4Tree();
    if (!tree) return state.SkipWithError("cannot write the tree");
    for (auto _ : state)
        if (!runsCleanly({"find", tree->string(), "-type", "f", "-printf", "%s %T@ %p\\n"}))
            return state.SkipWithError("find failed");
    state.SetItemsProcessed(state.iterations() * fileCount);
}

// Wall time is used because `cp` and `find` are separate processes, whose CPU time is not this
// program's. The tree is made on first use, before the timed loop.
BENCHMARK(BM_VaultCaptureBtrfs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpArchiveReflinkBtrfs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VaultCaptureExt4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpArchiveExt4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VaultRecaptureUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

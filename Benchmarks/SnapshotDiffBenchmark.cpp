// The snapshot folder diff over a pair of 100,000-file trees beside rsync's
// dry run (`rsync -rin --modify-window=2`) on the same pair. The live tree is
// a `cp -a` copy with about 3% of its files deleted, resized or re-timed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/Snapshots/APFSSnapshotRescueEngine.hpp"

namespace {

using namespace lumbra::benchmarks;
namespace fs = std::filesystem;

// Multiplied out these give 100 * 1000 = 100,000 files, the number both benchmarks report as their
// "files" counter.
constexpr int folders = 100;
constexpr int filesPerFolder = 1000;

// An empty snapshot path is the sign of failure; both benchmarks test it before they start timing.
struct TreePair {
    std::string snapshot;
    std::string live;
};

// Made once per run; empty paths when something failed.
const TreePair& treePair() {
    static const TreePair pair = []() -> TreePair {
        const fs::path snapshot = scratchFolder() / "diff-snapshot";
        const fs::path live = scratchFolder() / "diff-live";
        std::error_code error;
        // create_directory also returns false when the folder already exists, so a tree left by an
        // earlier run is refused and never mixed with a new one.
        if (!fs::create_directory(snapshot, error)) return {};
        const timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        for (int d = 0; d < folders; ++d) {
            const fs::path folder = snapshot / ("folder" + std::to_string(d));
            fs::create_directory(folder, error);
            for (int f = 0; f < filesPerFolder; ++f) {
                const std::string file = (folder / ("file" + std::to_string(f) + ".dat")).string();
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) return {};
                // Sizes run from 0 to 60 bytes: file 60 holds 60, file 61 is empty again. No file
                // comes near the 100 bytes that the resize below gives.
                const std::string bytes(static_cast<std::size_t>(f % 61), 'x');
                const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
                ::futimens(fd, past);
                ::close(fd);
                if (!written) return {};
            }
        }
        // The archive copy keeps modification times, so the two trees start out equal and only the
        // edits below set them apart.
        if (!runsCleanly({"cp", "-a", snapshot.string(), live.string()})) return {};
        // Three seconds later than the snapshot's time, just outside the two-second window that
        // rsync is given.
        const timespec shifted[2] = {{1'600'000'003, 0}, {1'600'000'003, 0}};
        // Every 97th file is touched, 1,031 in all, taking the three edits in turn. For n = 1164
        // that is folder1/file164.dat, and 1164 / 97 = 12 leaves 0, so it is deleted.
        for (int n = 0; n < folders * filesPerFolder; n += 97) {
            const fs::path file = live / ("folder" + std::to_string(n / filesPerFolder)) /
                                  ("file" + std::to_string(n % filesPerFolder) + ".dat");
            switch ((n / 97) % 3) {
            case 0: fs::remove(file, error); break;
            case 1: fs::resize_file(file, 100, error); break;
            // The size stays the same here, so only the modification time tells the two files
            // apart.
            default: ::utimensat(AT_FDCWD, file.c_str(), shifted, 0); break;
            }
        }
        return {snapshot.string(), live.string()};
    }();
    return pair;
}

void BM_SnapshotFolderDiff(benchmark::State& state) {
    // The first benchmark to get here builds the trees, before its timed loop; the other one
    // reuses them.
    const auto& pair = treePair();
    if (pair.snapshot.empty()) return state.SkipWithError("cannot make the tree pair");
    std::size_t found = 0;
    for (auto _ : state)
        found = lumbra::APFSSnapshotRescueEngine::diffSnapshotFolder("bench", pair.snapshot, pair.live, 1'000'000).size();
    state.counters["differences"] = static_cast<double>(found);
    state.counters["files"] = folders * filesPerFolder;
}

void BM_RsyncDryRun(benchmark::State& state) {
    const auto& pair = treePair();
    if (pair.snapshot.empty()) return state.SkipWithError("cannot make the tree pair");
    // The trailing slashes make rsync compare the contents of the two folders, and -n keeps it
    // from writing, so each iteration meets the same trees.
    for (auto _ : state)
        if (!runsCleanly({"rsync", "-rin", "--modify-window=2", pair.snapshot + "/", pair.live + "/"}))
            return state.SkipWithError("rsync is not available");
    state.counters["files"] = folders * filesPerFolder;
}

BENCHMARK(BM_SnapshotFolderDiff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Real time is what counts here, because rsync works in a process of its own whose CPU time is not
// the benchmark's.
BENCHMARK(BM_RsyncDryRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

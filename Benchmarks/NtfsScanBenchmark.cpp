// The NTFS deleted-entry scan of a 256 MiB volume beside The Sleuth Kit's
// `fls -rd` on the same image. The image is made once per run with mkntfs and
// filled through an ntfs-3g mount: 40 folders of 150 files of 1 to 24 KiB,
// every other file then deleted. Both benchmarks skip when the tools or FUSE
// are missing.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDeletedEntryScanner.hpp"

namespace {

namespace fs = std::filesystem;
using lumbra::benchmarks::runsCleanly;

// Builds the volume in its constructor and deletes it in its destructor. An empty `failure` means
// the image is complete and unmounted; otherwise it holds the skip message, and `image` must not
// be scanned.
struct BenchmarkImage {
    fs::path folder;
    fs::path image;
    std::string failure;

    BenchmarkImage() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/lumbra-ntfs-bench-XXXXXX";
        if (!mkdtemp(pattern)) {
            failure = "cannot create a temporary folder";
            return;
        }
        folder = pattern;
        image = folder / "volume.img";
        const fs::path mountpoint = folder / "mnt";
        fs::create_directory(mountpoint);
        // truncate only sets the length, leaving a sparse file; mkntfs needs -F because the target
        // is a regular file, not a block device.
        if (!runsCleanly({"truncate", "-s", "256M", image.string()}) ||
            !runsCleanly({"mkntfs", "-F", "-Q", image.string()})) {
            failure = "mkntfs is needed";
            return;
        }
        if (!runsCleanly({"ntfs-3g", image.string(), mountpoint.string()})) {
            failure = "ntfs-3g with a usable /dev/fuse is needed";
            return;
        }
        std::string contents;
        for (int folderIndex = 0; folderIndex < 40; ++folderIndex) {
            const fs::path sub = mountpoint / ("folder" + std::to_string(folderIndex));
            fs::create_directory(sub);
            for (int fileIndex = 0; fileIndex < 150; ++fileIndex) {
                // Sizes repeat the same way in each run: folder 1, file 2 gives (7 + 26) % 24 = 9,
                // so 10 KiB.
                const std::size_t size = 1024 * (1 + (folderIndex * 7 + fileIndex * 13) % 24);
                contents.assign(size, static_cast<char>('a' + fileIndex % 26));
                // The temporary stream closes at the end of the statement, so each file is written
                // out before the deletions start.
                std::ofstream(sub / ("file" + std::to_string(fileIndex) + ".dat"), std::ios::binary) << contents;
            }
        }
        // Even indices go, 75 per folder and 3000 in all. Deleting only after everything is
        // written keeps later files from reusing the freed records.
        for (int folderIndex = 0; folderIndex < 40; ++folderIndex)
            for (int fileIndex = 0; fileIndex < 150; fileIndex += 2)
                fs::remove(mountpoint / ("folder" + std::to_string(folderIndex)) /
                           ("file" + std::to_string(fileIndex) + ".dat"));
        // Both scanners read the image file directly, so the mount must be gone and its changes
        // written back first.
        if (!runsCleanly({"umount", mountpoint.string()})) failure = "cannot unmount the benchmark volume";
    }
    ~BenchmarkImage() {
        // `folder` is empty only when mkdtemp failed, and then there is nothing to remove.
        if (!folder.empty()) fs::remove_all(folder);
    }
};

// Built on the first call and shared by both benchmarks until the program exits. A failed build is
// kept too, not retried.
const BenchmarkImage& benchmarkImage() {
    static const BenchmarkImage image;
    return image;
}

void BM_NtfsScanMft(benchmark::State& state) {
    // Fetched before the loop, so building the volume is not timed.
    const auto& volume = benchmarkImage();
    if (!volume.failure.empty()) {
        state.SkipWithError(volume.failure.c_str());
        return;
    }
    std::size_t items = 0;
    for (auto _ : state) {
        items = lumbra::NTFSDeletedEntryScanner::scanDeletedFiles(volume.image.string(), std::nullopt, 0, 8192).size();
        benchmark::DoNotOptimize(items);
    }
    // The count from the last iteration, to be read against the 3000 files deleted above.
    state.counters["deletedFiles"] = static_cast<double>(items);
}
BENCHMARK(BM_NtfsScanMft)->Unit(benchmark::kMillisecond);

void BM_NtfsFlsRecursiveDeleted(benchmark::State& state) {
    const auto& volume = benchmarkImage();
    if (!volume.failure.empty()) {
        state.SkipWithError(volume.failure.c_str());
        return;
    }
    for (auto _ : state) {
        // Each iteration also pays for starting the process, unlike the in-process scan.
        if (!runsCleanly({"fls", "-rd", volume.image.string()})) {
            state.SkipWithError("fls (The Sleuth Kit) is needed");
            return;
        }
    }
}
BENCHMARK(BM_NtfsFlsRecursiveDeleted)->Unit(benchmark::kMillisecond);

}  // namespace

// The FAT32, exFAT and ext4 deleted-entry scanners against `fls -rd` of The
// Sleuth Kit on the same 256 MiB image: 600 files in 30 folders, a third of
// them deleted, plus one deleted folder. Images are built once per run with
// mkfs.fat + mtools, mkfs.exfat + exfat-fuse (root, loop and FUSE needed) and
// mke2fs -d + debugfs; a benchmark whose tools are missing is skipped.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/FAT32/FATDeletedEntryScanner.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace {

namespace fs = std::filesystem;

// 30 folders of 20 files give the 600 files. The builders, the tree and the victim list all derive
// names from these two counts, so a change here reaches every image alike.
constexpr int folders = 30;
constexpr int filesPerFolder = 20;

bool run(const std::vector<std::string>& arguments) { return lumbra::benchmarks::runsCleanly(arguments); }

bool available(const std::string& program) { return lumbra::benchmarks::locateTool(program).has_value(); }

class Workspace {
public:
    // mkdtemp overwrites the XXXXXX in place, which is why the pattern is a mutable string. If it
    // fails, root_ stays empty and the destructor has nothing to remove.
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "lumbra-fs-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) root_ = pattern;
    }
    ~Workspace() {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }

    /// The source tree: folders of files from 2 KiB to about 300 KiB.
    const fs::path& tree() {
        if (!tree_.empty()) return tree_;
        tree_ = root_ / "tree";
        std::uint32_t seed = 12345;
        for (int folder = 0; folder < folders; ++folder) {
            const fs::path directory = tree_ / ("Folder " + std::to_string(folder));
            fs::create_directories(directory);
            for (int file = 0; file < filesPerFolder; ++file) {
                seed = seed * 1664525u + 1013904223u;
                // Sizes run from 2048 to 309,247 bytes. The first seed step gives 87,628,868,
                // whose remainder by 307,200 is 76,868, so the first file has 78,916 bytes.
                std::vector<char> content(2048 + seed % (300 * 1024));
                for (auto& byte : content) {
                    seed = seed * 1664525u + 1013904223u;
                    // The top byte is taken because the low bits of such a generator repeat after
                    // short periods.
                    byte = static_cast<char>(seed >> 24);
                }
                std::ofstream(directory / ("Document number " + std::to_string(file) + ".dat"), std::ios::binary)
                    .write(content.data(), static_cast<std::streamsize>(content.size()));
            }
        }
        return tree_;
    }

    /// Paths relative to the tree of the files to delete: every third file outside Folder 0.
    std::vector<std::string> victims() const {
        std::vector<std::string> paths;
        for (int folder = 1; folder < folders; ++folder)
            for (int file = 0; file < filesPerFolder; file += 3)
                paths.push_back("Folder " + std::to_string(folder) + "/Document number " + std::to_string(file) + ".dat");
        return paths;
    }

private:
    fs::path root_;
    fs::path tree_;
};

// Created at first use and destroyed at normal exit, when the folder with the tree and all images
// goes too.
Workspace& workspace() {
    static Workspace instance;
    return instance;
}

// Fills the image with mtools, so neither root nor a mount is needed. An empty result means that a
// tool is missing or a step failed.
std::string buildFat32() {
    if (!available("mkfs.fat") || !available("mcopy") || !available("mdel") || !available("mdeltree")) return {};
    const std::string image = (workspace().root() / "fat32.img").string();
    const fs::path tree = workspace().tree();
    // Tells mtools to skip its sanity checks of the file system's geometry; it has to be set
    // before the first mcopy.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    if (!run({"truncate", "-s", "256M", image}) || !run({"mkfs.fat", "-F", "32", image})) return {};
    // Each folder is named on its own, not the tree above it, so that they land in the image's
    // root and "::/" plus a victim's path finds the file.
    std::vector<std::string> copy = {"mcopy", "-s", "-i", image};
    for (int folder = 0; folder < folders; ++folder) copy.push_back((tree / ("Folder " + std::to_string(folder))).string());
    copy.push_back("::/");
    if (!run(copy)) return {};
    std::vector<std::string> remove = {"mdel", "-i", image};
    for (const auto& victim : workspace().victims()) remove.push_back("::/" + victim);
    // Deletion comes after all copying, so no later copy can reuse the freed directory entries and
    // clusters. mdel takes files only; the folder needs mdeltree.
    if (!run(remove) || !run({"mdeltree", "-i", image, "::/Folder 0"})) return {};
    return image;
}

// Populates the image through a real mount: format, attach to a loop device, mount, copy, delete,
// unmount, detach. The privileges and device nodes are checked before anything is created.
std::string buildExFat() {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0 || access("/dev/fuse", F_OK) != 0) return {};
    if (!available("mkfs.exfat") || !available("mount.exfat-fuse") || !available("losetup")) return {};
    const fs::path root = workspace().root();
    const std::string image = (root / "exfat.img").string();
    const fs::path mountPoint = root / "exfat-mount";
    fs::create_directories(mountPoint);
    if (!run({"truncate", "-s", "256M", image}) || !run({"mkfs.exfat", image})) return {};
    // losetup prints the device it picked.
    const auto attached = lumbra::benchmarks::runTool({"losetup", "-f", "--show", image});
    if (!attached || attached->exitCode != 0) return {};
    // The printed line ends in a newline, which must not reach mount or the later detach as part
    // of the device's name.
    const std::string loop = platform::trimmed(attached->stdoutString());
    if (loop.empty()) return {};
    // From here failures are kept in ok instead of returned at once, so that the loop device is
    // still detached below.
    bool ok = run({"mount.exfat-fuse", loop, mountPoint.string()});
    if (ok) {
        // The trailing "/." copies the tree's contents, not the tree folder itself, so victims'
        // paths hold below the mount point.
        ok = run({"cp", "-r", workspace().tree().string() + "/.", mountPoint.string()});
        // fs::remove returns false for a path that does not exist, so a victim that was never
        // copied fails the build.
        for (const auto& victim : workspace().victims()) ok = ok && fs::remove(mountPoint / victim);
        std::error_code ignored;
        fs::remove_all(mountPoint / "Folder 0", ignored);
        // Unmounting comes before the detach, as the mounted file system still uses the loop
        // device.
        run({"umount", mountPoint.string()});
    }
    run({"losetup", "-d", loop});
    return ok ? image : std::string();
}

// mke2fs -d fills the file system while making it and debugfs edits the image directly, so this
// one needs no mount and no root.
std::string buildExt4() {
    if (!available("mke2fs") || !available("debugfs")) return {};
    const std::string image = (workspace().root() / "ext4.img").string();
    if (!run({"truncate", "-s", "256M", image}) ||
        !run({"mke2fs", "-q", "-F", "-t", "ext4", "-d", workspace().tree().string(), image}))
        return {};
    const fs::path requests = workspace().root() / "debugfs-requests";
    {
        // The inner scope closes the stream, so the requests are on file before debugfs reads
        // them. The quotes keep names with spaces as one argument.
        std::ofstream out(requests);
        for (const auto& victim : workspace().victims()) out << "rm \"/" << victim << "\"\n";
    }
    if (!run({"debugfs", "-w", "-f", requests.string(), image})) return {};
    return image;
}

// Builds each kind once and keeps the result, failures included: an empty path is remembered and
// not tried again. The reference stays valid because a map's later insertions do not move its
// entries.
const std::string& imageFor(const std::string& kind) {
    static std::map<std::string, std::string> images;
    auto found = images.find(kind);
    if (found == images.end())
        found = images.emplace(kind, kind == "fat32" ? buildFat32() : kind == "exfat" ? buildExFat() : buildExt4()).first;
    return found->second;
}

// The image is built before the timed loop. The item count is overwritten each time round, so the
// counter shows one scan's items and not a sum.
void BM_ScanDeletedFiles(benchmark::State& state, const std::string& kind) {
    const std::string& image = imageFor(kind);
    if (image.empty()) {
        state.SkipWithError(("cannot build the " + kind + " image here (tools, root, loop or FUSE missing)").c_str());
        return;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<lumbra::RecoverableFileItem> items;
        if (kind == "fat32")
            items = lumbra::FATDeletedEntryScanner::scanDeletedFiles(image, std::nullopt, 0, 2048);
        else if (kind == "exfat")
            items = lumbra::ExFATDeletedEntryScanner::scanDeletedFiles(image, std::nullopt, 0, 2048);
        else
            items = lumbra::Ext4DeletedEntryScanner::scanDeletedFiles(image, std::nullopt, 0, 512);
        found = items.size();
        benchmark::DoNotOptimize(items);
    }
    state.counters["items"] = static_cast<double>(found);
}

// Times the whole fls process, its start included, while the scanners run inside this process.
void BM_SleuthKitFls(benchmark::State& state, const std::string& kind) {
    const std::string& image = imageFor(kind);
    if (image.empty() || !available("fls")) {
        state.SkipWithError(("no " + kind + " image or no fls here").c_str());
        return;
    }
    for (auto _ : state) {
        if (!run({"fls", "-r", "-d", "-p", image})) state.SkipWithError("fls failed");
    }
}

// Wall time is the measure for both sides, since the work of fls happens in a child process and
// would not show in this process's CPU time.
BENCHMARK_CAPTURE(BM_ScanDeletedFiles, fat32, std::string("fat32"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SleuthKitFls, fat32, std::string("fat32"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanDeletedFiles, exfat, std::string("exfat"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SleuthKitFls, exfat, std::string("exfat"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanDeletedFiles, ext4, std::string("ext4"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SleuthKitFls, ext4, std::string("ext4"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

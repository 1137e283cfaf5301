// The folder rescue scan over a warm tree of 100,000 files beside
// `find -type f -size +0 -printf '%s %T@\n'`, which reads the same metadata.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"

namespace {

using namespace lumbra::benchmarks;

// 100 x 10 x 100 files; the divisions by 1000 and 100 in folderTree rely on this layout.
constexpr int treeFileCount = 100'000;

// 100 folders of 10 sub-folders of 100 files; a few hidden, temporary and
// empty files among them, as in a used folder.
std::string folderTree() {
    // The lambda runs once, so both benchmarks read the same tree. A failure is kept as an empty
    // string, and both then skip.
    static const std::string root = [] {
        const std::filesystem::path tree = scratchFolder() / "tree-100k";
        std::error_code error;
        for (int i = 0; i < treeFileCount; ++i) {
            // File 12345 goes to d12/s3: 12345 / 1000 is 12, and 12345 / 100 % 10 is 3. Each
            // folder is created when its first file comes up, at multiples of 100.
            const std::filesystem::path folder = tree / ("d" + std::to_string(i / 1000)) / ("s" + std::to_string(i / 100 % 10));
            if (i % 100 == 0) std::filesystem::create_directories(folder, error);
            std::string name = "file" + std::to_string(i) + ".txt";
            if (i % 97 == 0) name = "." + name;
            if (i % 89 == 0) name += ".bak";
            // O_EXCL makes an existing name an error, so the tree must not be there already.
            const int fd = open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return std::string();
            // Every 50th file stays empty: 2,000 in all, leaving 98,000 of five bytes. A short
            // write counts as a failure.
            if (i % 50 != 0 && write(fd, "data\n", 5) != 5) {
                close(fd);
                return std::string();
            }
            close(fd);
        }
        return tree.string();
    }();
    return root;
}

void BM_FolderRescueScan100k(benchmark::State& state) {
    const std::string tree = folderTree();
    if (tree.empty()) return state.SkipWithError("cannot write the tree");
    const lumbra::FolderScanOptions options{.includeDocumentVersions = true,
                                            .includeHiddenAndTempFiles = true,
                                            .includeTrashAndAutoSave = false,
                                            .includeEditorLocalHistory = false,
                                            .detectCorruptedMedia = true,
                                            .includeRegularFiles = false,
                                            .maxItems = 5000};
    const std::set<lumbra::RescueFileCategory> categories(lumbra::allRescueFileCategories.begin(),
                                                          lumbra::allRescueFileCategories.end());
    const lumbra::FolderRescueScanner scanner;
    scanner.scanWithReport(tree, options, categories);  // warms the metadata caches
    std::int64_t inspected = 0;
    // Keeps only the last scan's figure, as each pass covers the same tree.
    for (auto _ : state) inspected = scanner.scanWithReport(tree, options, categories).report.filesInspected;
    state.counters["files"] = static_cast<double>(inspected);
}

void BM_FindSizeAndTime100k(benchmark::State& state) {
    const std::string tree = folderTree();
    if (tree.empty()) return state.SkipWithError("cannot write the tree");
    // -size counts 512-byte blocks rounded up, so +0 takes a five-byte file and leaves out an
    // empty one. Printing size and time makes find read each file's metadata.
    const std::vector<std::string> arguments = {"find", tree, "-type", "f", "-size", "+0", "-printf", "%s %T@\n"};
    // This untimed run finds out whether find works and also warms the caches, as the first scan
    // does for the scanner.
    if (!runsCleanly(arguments)) return state.SkipWithError("find is not available");
    for (auto _ : state)
        if (!runsCleanly(arguments)) return state.SkipWithError("find failed");
}

// Both sides are timed by the wall clock over five passes, because find works in a child process.
BENCHMARK(BM_FolderRescueScan100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FindSizeAndTime100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

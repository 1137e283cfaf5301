/*
 * Runs the disk benchmark engine in scratch folders and checks its sizing rules, free-space check,
 * progress records, cancellation and failing writes. After runs that finish, are cancelled or
 * fail, the tests count the folder's entries to see that no temporary file stays behind. The phase
 * starts 0.05, 0.42, 0.78 and 0.9 are shared by the progress and cancellation tests, so a change
 * to them in the engine touches both. The write failures need a preloaded library, so the last
 * test starts this same binary again, and the disabled test is what that child runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "IvraKit/TestSupport.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "TessulCore/Benchmark/DiskBenchmarkEngine.hpp"
#include "TessulCore/Disks/DiskOperationError.hpp"
#include "IvraKit/System/ProcessError.hpp"

namespace {

using tessul::DiskBenchmarkEngine;
using tessul::DiskBenchmarkProgress;

constexpr std::int64_t mebibyte = 1'048'576;

// Counts direct entries, hidden ones included, so a leftover dot-file such as .tessul-bench-* is
// seen. A missing folder throws.
std::size_t entriesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Replaces the capacity query with a fixed answer, so the limit can be tested to the byte whatever
// the real disk has free. The run itself still writes in the folder.
DiskBenchmarkEngine withCapacity(std::int64_t bytes) {
    return DiskBenchmarkEngine([bytes](const std::filesystem::path&) { return bytes; });
}

TEST(DiskBenchmark, SampleSizesAndRandomOperationCounts) {
    // Sizes are clamped to 8 through 4096, zero and negative requests included.
    for (const auto& [requested, used] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 8}, {-5, 8}, {5, 8}, {8, 8}, {100, 100}, {4096, 4096}, {10000, 4096}})
        EXPECT_EQ(DiskBenchmarkEngine::effectiveSampleSize(requested), used) << requested;
    // Four operations for each unit of size, held between 256 and 2048: 63 gives 252 and is raised
    // to 256, 511 gives 2044, 600 gives 2400 and is cut to 2048.
    for (const auto& [size, count] : std::vector<std::pair<std::int64_t, std::size_t>>{
             {8, 256}, {63, 256}, {64, 256}, {100, 400}, {511, 2044}, {512, 2048}, {600, 2048}})
        EXPECT_EQ(DiskBenchmarkEngine::randomOperationCount(size), count) << size;
}

TEST(DiskBenchmark, FreeSpaceCheck) {
    ivra::testing::ScratchFolder folder;
    ivra::testing::ScopedEnglishInterface english;
    try {
        // A sample of 8 needs twice its size free, 16 MiB or 16,777,216 bytes.
        withCapacity(16 * mebibyte - 1).runBenchmark(folder.path(), "Stick", 8);
        FAIL() << "one byte short must be refused";
    } catch (const tessul::DiskOperationError& error) {
        EXPECT_EQ(error.kind(), tessul::DiskOperationError::Kind::insufficientDiskSpace);
        // Both figures read the same because they are decimal megabytes rounded to one place:
        // 16,777,216 and 16,777,215 bytes are both 16.8 MB.
        EXPECT_STREQ(error.what(), "Insufficient free space (need 16.8 MB, available 16.8 MB).");
    }
    EXPECT_EQ(entriesIn(folder.path()), 0u);
    const auto result = withCapacity(16 * mebibyte).runBenchmark(folder.path(), "Stick", 8);
    EXPECT_EQ(result.sampleSizeMB, 8);
    EXPECT_EQ(result.volumeName, "Stick");
    EXPECT_EQ(result.targetPath, folder.path().string());
    EXPECT_GT(result.sequentialWriteMBps, 0);
    EXPECT_GT(result.random4KReadIOPS, 0);
    // Throughput is in MiB per second at 4096 bytes an operation, so 256 operations a second make
    // 1 MiB/s.
    EXPECT_NEAR(result.random4KWriteMBps, result.random4KWriteIOPS * 4096.0 / mebibyte, 1e-6);
    EXPECT_EQ(entriesIn(folder.path()), 0u) << "the temporary file is removed";
    EXPECT_NO_THROW(withCapacity(0).runBenchmark(folder.path(), "Stick", 8)) << "unknown capacity is not checked";

    const auto stored = tessul::diskBenchmarkResultFromJson(tessul::toJson(result));
    EXPECT_EQ(stored.id, result.id);
    EXPECT_EQ(stored.sequentialReadMBps, result.sequentialReadMBps);
}

TEST(DiskBenchmark, ProgressCadenceAndPhases) {
    ivra::testing::ScratchFolder folder;
    std::vector<DiskBenchmarkProgress> records;
    const auto result = DiskBenchmarkEngine().runBenchmark(folder.path(), "V", 24, nullptr,
                                                           [&](const DiskBenchmarkProgress& p) { records.push_back(p); });
    std::vector<int> writeBlocks;
    std::vector<double> phaseStarts;
    for (const auto& record : records) {
        // A phase opens with a record at speed zero; the fraction test keeps the closing record
        // out.
        if (record.currentMBps == 0 && record.fraction < 1) phaseStarts.push_back(record.fraction);
        // Turns the fraction back into a block index. Block 0 of 24 reports 0.05 + 0.35 / 24,
        // which gives 1 - 1 = 0; block 23 reports 0.40 and gives 23. Rounding absorbs
        // floating-point error.
        if (record.phaseEN == "Sequential Write (1 MiB)…" && record.currentMBps > 0)
            writeBlocks.push_back(static_cast<int>(std::lround((record.fraction - 0.05) / 0.35 * 24)) - 1);
    }
    // Every second block is reported, and the last one too although its index is odd.
    EXPECT_EQ(writeBlocks, (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 23}));
    EXPECT_EQ(phaseStarts, (std::vector<double>{0.05, 0.42, 0.78, 0.9}));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().fraction, 1.0);
    EXPECT_EQ(records.back().phaseEN, "Benchmark complete");
    EXPECT_EQ(records.back().phaseTR, "Hız testi tamamlandı");
    EXPECT_EQ(records.back().currentMBps, result.sequentialReadMBps);

    // NaN fails every ordered comparison, so a plain clamp could let it through; it must become 0.
    const DiskBenchmarkProgress clamped(std::nan(""), "a", "b", -3);
    EXPECT_EQ(clamped.fraction, 0);
    EXPECT_EQ(clamped.currentMBps, 0);
    EXPECT_EQ(DiskBenchmarkProgress(1.5, "a", "b", 1).fraction, 1);
}

TEST(DiskBenchmark, CancellationInEveryPhaseLeavesNoFile) {
    ivra::testing::ScratchFolder folder;
    for (const double phase : {0.05, 0.42, 0.78, 0.9}) {
        auto token = std::make_shared<ivra::IvraProcessCancellation>();
        try {
            DiskBenchmarkEngine().runBenchmark(folder.path(), "V", 8, token, [&](const DiskBenchmarkProgress& p) {
                // The exact comparison works because phase starts are reported as these same
                // constants. If one moved, nothing would cancel and the FAIL below would fire.
                if (p.fraction == phase && p.currentMBps == 0) token->cancel();
            });
            FAIL() << phase;
        } catch (const ivra::IvraProcessError& error) {
            EXPECT_EQ(error.kind(), ivra::IvraProcessError::Kind::cancelled) << phase;
        }
        EXPECT_EQ(entriesIn(folder.path()), 0u) << phase;
    }
}

TEST(DiskBenchmark, MissingFolderThrowsTheCapacityQuerysError) {
    ivra::testing::ScratchFolder folder;
    try {
        DiskBenchmarkEngine().runBenchmark(folder / "missing", "V", 8);
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

constexpr const char* childFolderVariable = "TESSUL_BENCH_CHILD_FOLDER";

// Runs under the fault shim (see the test below).
TEST(DISABLED_DiskBenchmarkChild, Run) {
    const char* folder = std::getenv(childFolderVariable);
    // Without the variable this is an ordinary run with disabled tests enabled, and there is
    // nothing to do.
    if (folder == nullptr) return;
    std::string outcome = "finished";
    try {
        DiskBenchmarkEngine().runBenchmark(folder, "V", 8);
    } catch (const std::system_error& error) {
        outcome = "errno:" + std::to_string(error.code().value());
    } catch (const std::exception& error) {
        outcome = std::string("error:") + error.what();
    }
    std::cout << "BENCH-OUTCOME " << outcome << "\n";
}

TEST(DiskBenchmark, FailingWritesEndTheRunWithTheirErrorAndLeaveNoFile) {
    lumbra::testing::ScratchFolder build;
    const std::string library = lumbra::testing::buildFaultShim(build);
    if (library.empty()) GTEST_SKIP() << "no C compiler to build the fault shim";
    // LD_PRELOAD takes effect when a program starts, so the fault needs a new process.
    const std::string self = lumbra::testing::selfExecutable();
    ASSERT_FALSE(self.empty());
    // A full disk refuses the write itself; a failing device reports the
    // error when the write is waited for, and the flush after it succeeds.
    for (const auto& [variable, error] : std::vector<std::pair<std::string, int>>{
             {"LUMBRA_ENOSPC_PATH", ENOSPC}, {"LUMBRA_WRITEBACK_EIO_PATH", EIO}}) {
        ivra::testing::ScratchFolder folder;
        const std::string folderText = folder.path().string();
        // The filter keeps the child from running this test again and starting children of its
        // own. AddressSanitizer would otherwise refuse to start with another library loaded ahead
        // of its runtime.
        const auto result = lumbra::testing::runProgram(
            {self, "--gtest_also_run_disabled_tests",
             "--gtest_filter=DISABLED_DiskBenchmarkChild.*"},
            {{"LD_PRELOAD", library},
             {variable, folderText + "/.tessul-bench-*"},
             {"LUMBRA_ENOSPC_AFTER", "0"},
             {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
             {childFolderVariable, folderText}});
        const auto at = result.out.find("BENCH-OUTCOME ");
        // No marker means the child ended before reporting, so its output is shown instead.
        ASSERT_NE(at, std::string::npos) << result.out;
        // 14 is the length of the marker with its trailing space; the rest of that line is the
        // outcome, such as errno:28 for ENOSPC on Linux.
        EXPECT_EQ(result.out.substr(at + 14, result.out.find('\n', at) - at - 14), "errno:" + std::to_string(error))
            << variable;
        EXPECT_EQ(entriesIn(folder.path()), 0u) << variable;
    }
}

}  // namespace

// The virtual memory summary: kernel figures from fixture /proc and /sys
// trees, the merge with the memory app's status, its sparse disks, and the
// badge and token texts.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/System/IvraSuiteTelemetryBus.hpp"
#include "IvraKit/System/SuiteTestSupport.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::int64_t GB = 1000000000;

class MemorySummaryTest : public ::testing::Test {
protected:
    MemorySummaryTest() {
        scratch_.write("proc/meminfo",
                       "MemTotal:        8000000 kB\nMemFree:          100000 kB\nMemAvailable:    6000000 kB\n"
                       "SwapTotal:       2000000 kB\nSwapFree:        1500000 kB\nZswap:              1000 kB\n");
        // The first row is a heading and is not counted as a swap area. The area counts as
        // encrypted through the device-mapper uuid written below for dm-9, which begins with
        // CRYPT; the vdz9 device used by later cases has no such entry.
        scratch_.write("proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n/dev/dm-9 partition\t2000000\t500000\t-2\n");
        scratch_.write("proc/pressure/memory", "some avg10=12.50 avg60=1.00 avg300=0.00 total=1\nfull avg10=3.00 avg60=0.00 avg300=0.00 total=1\n");
        scratch_.write("sys/block/zram0/mm_stat", "  4096000  1024000  2048000 0 2048000 0 0 0 0\n");
        scratch_.write("sys/class/block/dm-9/dm/uuid", "CRYPT-LUKS2-abc-cryptswap\n");
        sources_.procRoot = scratch_ / "proc";
        sources_.sysRoot = scratch_ / "sys";
        sources_.volumeRoots = {scratch_ / "media", scratch_ / "mnt"};
        // The lookup goes by the last path component alone and happens at call time, so a test can
        // fill capacities_ after the constructor has run. A name without an entry answers nullopt,
        // as if the capacity could not be read.
        sources_.volumeCapacity = [this](const fs::path& path) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
            const auto found = capacities_.find(path.filename().string());
            if (found == capacities_.end()) return std::nullopt;
            return found->second;
        };
    }

    // The figures are picked to differ from the fixture kernel's, so that a merged summary shows
    // which side each value came from. The physical total of 0 and the swap total of 1 are the two
    // that must lose to the kernel.
    PellixLiveStatus status(Date when, std::int32_t pid) {
        PellixLiveStatus s;
        s.timestamp = when;
        s.senderPID = pid;
        s.physicalTotalBytes = 0;
        s.physicalUsedBytes = 3 * GB;
        s.compressedBytes = 1;
        s.swapTotalBytes = 1;
        s.swapUsedBytes = 9 * GB;
        s.swapFileCount = 3;
        s.swapEncrypted = false;
        s.pressureLevel = "calm";
        s.activeDiskPoolCount = 1;
        s.diskPoolVirtualBytes = 10 * GB;
        s.diskPoolNames = {"Pool A"};
        s.frozenPIDs = {77};
        return s;
    }

    // The folder has to be declared before the two environment members, whose initialisers use its
    // path. Members are destroyed in reverse order, so the variables are restored before the
    // folder is deleted.
    testing::ScratchFolder scratch_;
    testing::ScopedEnvironment dataHome_{"XDG_DATA_HOME", (scratch_ / "data").string()};
    testing::ScopedEnvironment cacheHome_{"XDG_CACHE_HOME", (scratch_ / "cache").string()};
    testing::ScopedFakeSessionBus fakeBus_;
    MemorySources sources_;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> capacities_;
    const Date now_ = testing::wholeNow();
};

TEST_F(MemorySummaryTest, KernelFiguresFromFixtureTrees) {
    const auto kernel = readKernelMemoryAndSwap(sources_);
    // The kB figures are multiplied by 1024: 8000000 kB gives 8192000000. Used memory is the total
    // less MemAvailable, not less MemFree: 8000000 - 6000000 = 2000000 kB, or 2048000000 bytes.
    // Swap in use is 2000000 - 1500000 = 500000 kB, or 512000000 bytes.
    EXPECT_EQ(kernel.physicalTotalBytes, 8192000000);
    EXPECT_EQ(kernel.physicalUsedBytes, 2048000000);
    EXPECT_EQ(kernel.compressedBytes, 1024000 + 2048000);
    EXPECT_EQ(kernel.swapTotalBytes, 2048000000);
    EXPECT_EQ(kernel.swapUsedBytes, 512000000);
    EXPECT_TRUE(kernel.swapEncrypted);
    // The "some" average over ten seconds is 12.50 here and gives a warning, while 9.99 in the
    // table below is still normal. A "full" average of 10.00 is critical even without a "some"
    // line.
    EXPECT_EQ(kernel.pressureLevel, "warning");

    struct Case {
        const char* what;
        const char* swaps;
        const char* pressure;
        bool encrypted;
        const char* level;
    };
    // Swap is reported as encrypted only if no area is plain, so one plain area beside dm-9 is
    // enough for false. An empty or missing list has no plain area and gives true. A missing
    // pressure file reads as normal.
    const Case cases[] = {
        {"plain partition", "Filename Type Size Used Priority\n/dev/vdz9 partition 1 0 -2\n", "full avg10=10.00 avg60=0\n", false, "critical"},
        {"one of two areas plain", "h\n/dev/dm-9 partition 1 0 -2\n/dev/vdz9 partition 1 0 -3\n", "some avg10=9.99 avg60=0\n", false, "normal"},
        {"no areas at all", "h\n", nullptr, true, "normal"},
        {"unreadable list", nullptr, nullptr, true, "normal"},
    };
    for (const Case& c : cases) {
        // Both files go first, so that a null entry in the table means a missing file and not the
        // one left by the row before.
        fs::remove(scratch_ / "proc/swaps");
        fs::remove(scratch_ / "proc/pressure/memory");
        if (c.swaps) scratch_.write("proc/swaps", c.swaps);
        if (c.pressure) scratch_.write("proc/pressure/memory", c.pressure);
        const auto figures = readKernelMemoryAndSwap(sources_);
        EXPECT_EQ(figures.swapEncrypted, c.encrypted) << c.what;
        EXPECT_EQ(figures.pressureLevel, c.level) << c.what;
    }

    // Figures near the int64 limit saturate instead of wrapping.
    scratch_.write("proc/meminfo", "MemTotal: 9223372036854775807 kB\nMemAvailable: 0 kB\nSwapTotal: 1 kB\nSwapFree: 5 kB\n");
    const auto huge = readKernelMemoryAndSwap(sources_);
    EXPECT_EQ(huge.physicalTotalBytes, std::numeric_limits<std::int64_t>::max());
    // More free swap than total, 1 kB against 5 kB, would give a negative figure; it is held at 0.
    EXPECT_EQ(huge.swapUsedBytes, 0);
}

TEST_F(MemorySummaryTest, MergesAFreshStatusOfALivingWriterOnly) {
    IvraSuiteTelemetryBus bus(scratch_ / "suite", sources_);
    // Nothing has been published to this folder yet, so the summary holds the kernel's figures
    // alone and the status fields stay at zero or empty.
    const auto kernelOnly = bus.readVirtualMemorySummary(now_);
    EXPECT_FALSE(kernelOnly.isPellixRunning);
    EXPECT_EQ(kernelOnly.physicalTotalBytes, 8192000000);
    EXPECT_EQ(kernelOnly.swapFileCount, 0);
    EXPECT_EQ(kernelOnly.activeDiskPoolCount, 0);
    EXPECT_TRUE(kernelOnly.diskPoolNames.empty() && kernelOnly.frozenPIDs.empty());

    struct Case {
        const char* what;
        std::chrono::seconds offset;
        std::int32_t pid;
        bool merged;
    };
    // The child ends at once and is reaped, which leaves a PID without a process. Without waitpid
    // it would stay a zombie, and a zombie still answers signal 0 as if it were running. _exit
    // keeps the child from running the test program's exit handlers.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    // Age is judged in both directions: 18 s old is accepted, while 19 s old and 19 s ahead are
    // refused. The last row has a current timestamp, so only the missing process can turn it down.
    const Case cases[] = {
        {"18 s old", -18s, getpid(), true},
        {"19 s old", -19s, getpid(), false},
        {"19 s ahead", 19s, getpid(), false},
        {"writer gone", 0s, gone, false},
    };
    for (const Case& c : cases) {
        bus.publishPellixStatus(status(now_ + c.offset, c.pid), false);
        EXPECT_EQ(bus.readVirtualMemorySummary(now_).isPellixRunning, c.merged) << c.what;
    }
    // The last row left a dead writer's status behind, so a valid one has to be published before
    // the merged values can be compared.
    bus.publishPellixStatus(status(now_, getpid()), false);
    const auto merged = bus.readVirtualMemorySummary(now_);
    EXPECT_EQ(merged.physicalTotalBytes, 8192000000);  // the status's 0 keeps the kernel's
    EXPECT_EQ(merged.physicalUsedBytes, 3 * GB);
    EXPECT_EQ(merged.swapTotalBytes, 2048000000);  // the larger of the two
    // The status's used swap is taken as it stands, even though 9 GB is more than the merged total
    // of about 2 GB.
    EXPECT_EQ(merged.swapUsedBytes, 9 * GB);
    EXPECT_EQ(merged.swapFileCount, 3);
    // The kernel fixture alone says true here; the status's false wins.
    EXPECT_FALSE(merged.swapEncrypted);
    EXPECT_EQ(merged.pressureLevel, "calm");
    EXPECT_EQ(merged.diskPoolNames, std::vector<std::string>{"Pool A"});
    EXPECT_EQ(merged.frozenPIDs, std::vector<std::int32_t>{77});
}

TEST_F(MemorySummaryTest, SparseDisksAreCountedOnceWhenMountedWithCapacity) {
    // Writing a file inside each bundle makes the bundle a folder. Beta's mixed-case extension
    // must still match. Alpha lies in both the cache and the custom folder but may count once.
    // Gamma gets no mount folder, Zero has a capacity of 0, and Hidden has a mount folder but no
    // capacity.
    for (const char* bundle : {"cache/Pellix/Pools/Alpha.sparsebundle/Info.plist", "cache/Pellix/Pools/Beta.SparseBundle/x",
                               "cache/Pellix/Pools/Gamma.sparsebundle/x", "cache/Pellix/Pools/Zero.sparsebundle/x",
                               "cache/Pellix/Pools/.Hidden.sparsebundle/x", "cache/Pellix/Pools/Other.dmg",
                               "custom/Alpha.sparsebundle/x", "custom/Delta.sparsebundle/x"}) {
        scratch_.write(bundle, "");
    }
    // The path is padded with spaces and a JSON newline. Delta exists only in the custom folder,
    // so it is found only if the padding is trimmed.
    scratch_.write("data/Pellix/config.json", "{\"customPoolDirectory\":\"  " + (scratch_ / "custom").string() + "\\n\"}");
    for (const char* mounted : {"media/Alpha", "mnt/Beta", "media/Zero", "mnt/Delta", "media/Hidden"}) fs::create_directories(scratch_ / mounted);
    // Each pair is total and free bytes. Used space is the difference, never below zero: Alpha 10
    // - 4 = 6 GB, Beta 2 - 3 gives 0, Delta 1 - 0 = 1 GB.
    capacities_ = {{"Alpha", {10 * GB, 4 * GB}}, {"Beta", {2 * GB, 3 * GB}}, {"Zero", {0, 0}}, {"Delta", {1 * GB, 0}}};

    const auto disks = detectMountedPellixSparseDisks(sources_);
    EXPECT_EQ(disks.names, (std::vector<std::string>{"Alpha", "Beta", "Delta"}));
    EXPECT_EQ(disks.count, 3);
    // 10 + 2 + 1 GB; counting Alpha's second bundle would give 23.
    EXPECT_EQ(disks.virtualBytes, 13 * GB);
    EXPECT_EQ(disks.usedBytes, 6 * GB + 0 + 1 * GB);

    // A configuration whose folder is only spaces adds nothing.
    scratch_.write("data/Pellix/config.json", R"({"customPoolDirectory":"   "})");
    EXPECT_EQ(detectMountedPellixSparseDisks(sources_).names, (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST(VirtualMemorySummaryTexts, BadgeTokenAndPercentages) {
    IvraVirtualMemorySummary s;
    EXPECT_EQ(s.compactBadgeText(), "");
    EXPECT_EQ(s.compactVirtualUsedToken(), "0G");
    EXPECT_EQ(s.virtualSpaceUsageText(), "0 B");
    EXPECT_EQ(s.physicalUsedPercent(), 0);
    s.swapTotalBytes = 2 * GB;
    // Idle swap is worth a badge only while there is nothing else to show. Once a pool is active
    // below it drops out, and it returns as a used figure without the total when swap is in use.
    EXPECT_EQ(s.compactBadgeText(), "Swap 0 B / 2.00 GB");
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = 10 * GB;
    EXPECT_EQ(s.compactBadgeText(), "Pool 10.00 GB");
    s.mountedRAMDiskCount = 1;
    s.ramDiskTotalBytes = 2 * GB;
    s.swapUsedBytes = 1500000000;
    EXPECT_EQ(s.compactBadgeText(), "Pool 10.00 GB + RAMDisk 2.00 GB + Swap 1.50 GB");

    struct Token {
        std::int64_t usedSwap, allocatedSwap;
        const char* expected;
    };
    // Units are decimal, so 500000000 bytes read 500M. Small gigabyte figures keep one decimal
    // (2.34 becomes 2.3G) and larger ones such as 12 and 150 have none. With nothing used, the
    // token falls back to the allocated total, as in the last two entries.
    for (const Token& t : {Token{500000000, 0, "500M"}, Token{2340000000, 0, "2.3G"}, Token{150 * GB, 0, "150G"},
                           Token{0, 4 * GB, "4.0G"}, Token{0, 12 * GB, "12G"}}) {
        IvraVirtualMemorySummary token;
        token.swapUsedBytes = t.usedSwap;
        token.swapTotalBytes = t.allocatedSwap;
        EXPECT_EQ(token.compactVirtualUsedToken(), t.expected);
    }

    IvraVirtualMemorySummary over;
    over.mountedSparseDiskCount = 1;
    over.sparseDiskVirtualBytes = GB;
    over.sparseDiskActualBytes = 5 * GB;
    // 5 GB used of 1 GB would be 500 %; the percentage stops at 100.
    EXPECT_EQ(over.virtualUsedPercent(), 100);
    // With one term already at the int64 limit, adding a further GB would wrap to a negative
    // number, so the sums must saturate.
    over.sparseDiskActualBytes = std::numeric_limits<std::int64_t>::max();
    over.ramDiskTotalBytes = GB;
    EXPECT_EQ(over.totalVirtualUsedBytes(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(over.totalEffectiveUsedBytes(), std::numeric_limits<std::int64_t>::max());
}

/// `free -b`'s figures of one row: total and used.
std::optional<std::pair<std::int64_t, std::int64_t>> freeRow(const std::string& output, const std::string& label) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with(label)) continue;
        std::istringstream fields(line.substr(label.size()));
        std::int64_t total = 0, used = 0;
        // Only the first two numbers after the label are read. A row whose numbers do not parse is
        // passed over and the search goes on.
        if (fields >> total >> used) return std::pair{total, used};
    }
    return std::nullopt;
}

TEST(VirtualMemorySummaryLive, TotalsMatchFree) {
    FILE* pipe = popen("free -b 2>/dev/null", "r");
    if (pipe == nullptr) GTEST_SKIP() << "free (procps) is not available";
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // popen succeeds even when the command does not exist, because the shell itself starts. A
    // missing program shows only here, as a non-zero exit status or no output.
    if (pclose(pipe) != 0 || output.empty()) GTEST_SKIP() << "free (procps) is not available";
    const auto memory = freeRow(output, "Mem:");
    const auto swap = freeRow(output, "Swap:");
    // The assertion has to stop the test, since both optionals are dereferenced below.
    ASSERT_TRUE(memory && swap) << output;

    const auto kernel = readKernelMemoryAndSwap(MemorySources{});
    EXPECT_EQ(kernel.physicalTotalBytes, memory->first);
    EXPECT_EQ(kernel.swapTotalBytes, swap->first);
    // Used memory moves between the two reads; within 5 % of the total.
    EXPECT_LE(std::llabs(kernel.physicalUsedBytes - memory->second), memory->first / 20);
}

}  // namespace
}  // namespace ivra

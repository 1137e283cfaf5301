// A failing block met once is known to every reader of the source: a file
// served by lumbra-test-faultfs (direct I/O, so every read reaches it as
// asked) logs each read, and the reads of bad sectors show how often each was
// asked. Needs FUSE.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <atomic>
#include <chrono>
#include <vector>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"
#include "Support/FaultFs.hpp"

namespace {

namespace Reader = lumbra::RawSourceReader;
using lumbra::testsupport::ScratchFolder;

constexpr std::uint64_t KiB = 1024;

// Failed reads of a single sector, as the bad-block reader's finest reads
// ask them, by offset.
std::map<std::uint64_t, int> sectorAsks(const std::filesystem::path& log) {
    std::ifstream lines(log);
    std::map<std::uint64_t, int> asks;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string outcome;
    while (lines >> offset >> length >> outcome)
        if (length == 512 && outcome == "EIO") ++asks[offset];
    return asks;
}

struct Read {
    std::vector<std::uint8_t> bytes;
    Reader::RangeRead got;
};

Read readAround(int fd, std::uint64_t offset, std::uint64_t count) {
    Read read;
    read.bytes.assign(count, 0xEE);
    read.got = Reader::readAroundBadBlocks(fd, read.bytes.data(), static_cast<std::int64_t>(count), offset, 0, UINT64_MAX);
    return read;
}

// Two bad blocks on a 2 MiB file. Ranges that begin, end or lie inside them
// are read first without a record, then by many threads at once with one:
// every read places the same bytes and lists the same stretches, and with the
// record only the first read of a bad sector asks the source for it.
TEST(KnownUnreadable, ABadSectorIsAskedOnceWhileTheRecordLivesAndReadsAsBefore) {
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string card(2048 * KiB, '\0');
    for (std::size_t i = 0; i < card.size(); ++i) card[i] = static_cast<char>(i * 131 + i / 4096);
    const std::filesystem::path image = folder / "card.img";
    std::ofstream(image, std::ios::binary) << card;
    const std::uint64_t first = 300 * KiB;
    const std::uint64_t second = 1100 * KiB + 512;
    lumbra::testsupport::FaultFsOptions options;
    options.directIo = true;
    options.failing = {{first, 4096}, {second, 1024}};
    options.log = folder / "reads.log";
    const std::filesystem::path mountpoint = folder / "mnt";
    std::filesystem::create_directories(mountpoint);
    const lumbra::testsupport::FaultFsMount mount(image, mountpoint, options);
    ASSERT_TRUE(mount.ok()) << "lumbra-test-faultfs did not mount";
    const int fd = open(mount.file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    struct Range {
        const char* name;
        std::uint64_t offset;
        std::uint64_t count;
    };
    const std::vector<Range> ranges = {
        {"both blocks", 0, 2048 * KiB},
        {"from inside the first", first + 1536, 600 * KiB},
        {"ending inside the first", 200 * KiB, first + 2048 - 200 * KiB},
        {"inside the first alone", first + 512, 1024},
        {"the second and around it", second - 100, 1024 + 300},
    };
    std::vector<Read> before;
    for (const Range& range : ranges) before.push_back(readAround(fd, range.offset, range.count));
    const std::map<std::uint64_t, int> askedWithout = sectorAsks(options.log);
    ASSERT_EQ(askedWithout.size(), 10u) << "the bad sectors were not all asked";
    for (const auto& [sector, asks] : askedWithout) EXPECT_GT(asks, 1) << "sector at " << sector;

    std::filesystem::resize_file(options.log, 0);
    {
        const Reader::KnownUnreadable known(fd);
        // A second record of the same descriptor shares what the first learns.
        const Reader::KnownUnreadable alsoKnown(fd);
        const Read met = readAround(fd, 0, 2048 * KiB);
        EXPECT_EQ(met.got.unreadable, before[0].got.unreadable);
        EXPECT_EQ(alsoKnown.within(0, 2048 * KiB), before[0].got.unreadable);
        std::vector<std::vector<Read>> byThread(8);
        std::vector<std::thread> threads;
        for (std::vector<Read>& reads : byThread)
            threads.emplace_back([&] {
                for (int round = 0; round < 20; ++round)
                    for (const Range& range : ranges) reads.push_back(readAround(fd, range.offset, range.count));
            });
        for (std::thread& thread : threads) thread.join();
        for (const std::vector<Read>& reads : byThread)
            for (std::size_t k = 0; k < reads.size(); ++k) {
                const Read& expected = before[k % ranges.size()];
                SCOPED_TRACE(ranges[k % ranges.size()].name);
                ASSERT_EQ(reads[k].got.bytesPlaced, expected.got.bytesPlaced);
                ASSERT_EQ(reads[k].got.bytesUnreadable, expected.got.bytesUnreadable);
                ASSERT_EQ(reads[k].got.unreadable, expected.got.unreadable);
                ASSERT_TRUE(reads[k].bytes == expected.bytes);
            }
        for (const auto& [sector, asks] : sectorAsks(options.log)) EXPECT_EQ(asks, 1) << "sector at " << sector;
        EXPECT_EQ(sectorAsks(options.log).size(), 10u);
    }
    // Once the record is gone, the source is asked again.
    std::filesystem::resize_file(options.log, 0);
    EXPECT_EQ(readAround(fd, first, 4096).got.bytesUnreadable, 4096u);
    EXPECT_EQ(sectorAsks(options.log).size(), 8u);
    close(fd);
}


// Every failing read of the log, in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> failingReads(const std::filesystem::path& log) {
    std::ifstream lines(log);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> failed;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string outcome;
    while (lines >> offset >> length >> outcome)
        if (outcome == "EIO") failed.emplace_back(offset, length);
    return failed;
}

// A 1 MiB file with one bad sector and a 64 KiB bad stretch, served with
// direct I/O so that every read reaches the server as asked and is logged.
class KnownUnreadableCard : public ::testing::Test {
protected:
    static constexpr std::uint64_t badSector = 300 * KiB + 1024;
    static constexpr std::uint64_t stretch = 600 * KiB;
    static constexpr std::uint64_t stretchBytes = 64 * KiB;

    void SetUp() override {
        if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
        std::string card(1024 * KiB, '\0');
        for (std::size_t i = 0; i < card.size(); ++i) card[i] = static_cast<char>(i * 7 + i / 512);
        std::ofstream(folder_ / "card.img", std::ios::binary) << card;
        options_.directIo = true;
        options_.failing = {{badSector, 512}, {stretch, stretchBytes}};
        options_.log = folder_ / "reads.log";
    }
    void mount(unsigned failDelayMs) {
        options_.failDelayMs = failDelayMs;
        std::filesystem::create_directories(folder_ / "mnt");
        mount_.emplace(folder_ / "card.img", folder_ / "mnt", options_);
        ASSERT_TRUE(mount_->ok()) << "lumbra-test-faultfs did not mount";
        fd_ = open(mount_->file().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
    }

    ScratchFolder folder_;
    lumbra::testsupport::FaultFsOptions options_;
    std::optional<lumbra::testsupport::FaultFsMount> mount_;
    int fd_ = -1;
};

// Reads of a few bytes inside the bad sector and around it, one after the
// other: the first one asks the sector alone once after its own read fails
// (no step reads the same bytes again), the record then holds the whole
// sector, and no later read asks it at all.
TEST_F(KnownUnreadableCard, AFailedSectorIsKnownWholeAndAskedOnce) {
    mount(0);
    const Reader::KnownUnreadable known(fd_);
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::uint64_t count;
        std::uint64_t unreadable;
    };
    const Case cases[] = {
        {"a box header inside it", badSector + 100, 16, 16},
        {"its first bytes", badSector, 16, 16},
        {"its last bytes", badSector + 500, 12, 12},
        {"across its start", badSector - 100, 200, 100},
        {"the block around it", badSector / 4096 * 4096, 4096, 512},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Read read = readAround(fd_, test.offset, test.count);
        EXPECT_EQ(read.got.bytesPlaced, static_cast<std::int64_t>(test.count));
        EXPECT_EQ(read.got.bytesUnreadable, test.unreadable);
    }
    const auto failed = failingReads(options_.log);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0], (std::pair<std::uint64_t, std::uint64_t>{badSector + 100, 16}));
    EXPECT_EQ(failed[1], (std::pair<std::uint64_t, std::uint64_t>{badSector, 512}));
}

// Threads reading overlapping ranges over both bad places at the same
// moment, each failing read taking 30 ms: one of them asks each bad sector,
// once alone and never after, and every read gets the same bytes.
TEST_F(KnownUnreadableCard, ReadsAtTheSameMomentAskABadSectorOnce) {
    mount(30);
    const Reader::KnownUnreadable known(fd_);
    std::vector<Read> reads(4);
    std::vector<std::thread> threads;
    const std::uint64_t starts[] = {0, 256 * KiB, 296 * KiB, 512 * KiB};
    for (std::size_t k = 0; k < reads.size(); ++k)
        threads.emplace_back([&, k] { reads[k] = readAround(fd_, starts[k], 1024 * KiB - starts[k]); });
    for (std::thread& thread : threads) thread.join();
    for (std::size_t k = 0; k < reads.size(); ++k) {
        EXPECT_EQ(reads[k].got.bytesUnreadable, (starts[k] <= badSector ? 512 : 0) + stretchBytes) << k;
        EXPECT_TRUE(std::equal(reads[k].bytes.begin() + static_cast<std::ptrdiff_t>(stretch - starts[k]),
                               reads[k].bytes.begin() + static_cast<std::ptrdiff_t>(stretch + stretchBytes - starts[k]),
                               std::vector<std::uint8_t>(stretchBytes, 0).begin()));
    }
    std::map<std::uint64_t, int> alone;
    std::map<std::uint64_t, int> after;
    for (const auto& [offset, length] : failingReads(options_.log))
        for (std::uint64_t sector = 0; sector < 1024 * KiB; sector += 512) {
            if (!(sector < offset + length && offset < sector + 512)) continue;
            if (alone.contains(sector)) ++after[sector];
            if (offset == sector && length == 512) ++alone[sector];
        }
    EXPECT_EQ(alone.size(), 1 + stretchBytes / 512);
    for (const auto& [sector, asks] : alone) EXPECT_EQ(asks, 1) << "sector at " << sector;
    for (const auto& [sector, asks] : after) EXPECT_EQ(asks, 0) << "sector at " << sector << " asked once known";
}

// A stop request comes while the 64 KiB stretch is read again sector by
// sector, each failing read taking 100 ms (13 s for the stretch): the read
// ends at the next read instead of asking the other sectors, says it was stopped, keeps the bytes
// read before the stretch, and records only the sectors that did fail.
TEST_F(KnownUnreadableCard, AStopRequestEndsTheRetriesBetweenTwoReads) {
    mount(100);
    std::atomic<bool> stop{false};
    const Reader::KnownUnreadable known(fd_, [&] { return stop.load(); });
    std::thread stopper([&] {
        while (failingReads(options_.log).size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
    });
    const Read read = readAround(fd_, 512 * KiB, 512 * KiB);
    stopper.join();
    EXPECT_TRUE(read.got.stopped);
    EXPECT_GE(read.got.bytesPlaced, static_cast<std::int64_t>(stretch - 512 * KiB));
    EXPECT_LT(read.got.bytesPlaced, static_cast<std::int64_t>(stretch + stretchBytes - 512 * KiB));
    EXPECT_LT(failingReads(options_.log).size(), 8u);
    const auto recorded = known.within(stretch, stretchBytes);
    std::uint64_t recordedBytes = 0;
    for (const auto& range : recorded) recordedBytes += range.length;
    EXPECT_LT(recordedBytes, stretchBytes);

    // The readers still under way as the command ends (checks, digests, the
    // repeat check) do not ask again what is left of the stretch whose
    // retries the stop cut short: each gets no further than the stretch.
    const std::size_t asked = failingReads(options_.log).size();
    for (const std::uint64_t at : {stretch - 4 * KiB, stretch + stretchBytes / 2}) {
        const Read again = readAround(fd_, at, 64 * KiB);
        EXPECT_TRUE(again.got.stopped) << at;
        EXPECT_FALSE(Reader::readBytes(fd_, stretch + stretchBytes / 2, 512).has_value());
    }
    EXPECT_EQ(failingReads(options_.log).size(), asked) << "the stretch was asked again after the stop";
}

}  // namespace

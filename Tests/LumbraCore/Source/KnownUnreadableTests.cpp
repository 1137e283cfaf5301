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
#include <sstream>
#include <string>
#include <thread>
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

}  // namespace

// A block device keeps reading ahead after its bad blocks. The kernel cuts an
// open file's readahead window to a quarter on every failed buffered read; a
// reader that never advises the descriptor again is left, after a few bad
// blocks, reading the rest of the device one page per request. The device's
// own count of completed reads shows it. Needs root, loop devices and FUSE:
// a read-only loop device over a file served by lumbra-test-faultfs whose
// chosen blocks fail.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"
#include "Support/FaultFs.hpp"

namespace {

namespace Reader = lumbra::RawSourceReader;
using lumbra::testsupport::LoopDevice;
using lumbra::testsupport::ScratchFolder;

constexpr std::uint64_t MiB = 1'048'576;

// Reads completed by a block device so far (the first field of its sysfs stat).
std::uint64_t completedReads(const std::string& device) {
    std::ifstream stat("/sys/class/block/" + std::filesystem::path(device).filename().string() + "/stat");
    std::uint64_t reads = 0;
    stat >> reads;
    return reads;
}

TEST(ReadaheadAfterFailure, ABlockDeviceReadsAheadAgainAfterItsBadBlocks) {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0)
        GTEST_SKIP() << "needs root and loop devices to put a block device over the failing file";
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
    if (!lumbra::testsupport::toolExists("losetup")) GTEST_SKIP() << "needs losetup (util-linux)";

    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::filesystem::path image = folder / "card.img";
    lumbra::testsupport::makeSparseFile(image, 64 * MiB);
    // One bad 4 KiB block in each of the first six 4 MiB windows: more
    // failures than it takes the kernel to cut the window to nothing.
    constexpr int badBlocks = 6;
    lumbra::testsupport::FaultFsOptions options;
    options.directIo = true;
    for (int k = 0; k < badBlocks; ++k) options.failing.emplace_back(k * 4 * MiB + 1 * MiB + 12288, 4096);
    const std::filesystem::path mountpoint = folder / "mnt";
    std::filesystem::create_directories(mountpoint);
    const lumbra::testsupport::FaultFsMount mount(image, mountpoint, options);
    ASSERT_TRUE(mount.ok()) << "lumbra-test-faultfs did not mount";
    const LoopDevice loop(mount.file());
    if (loop.device().empty()) GTEST_SKIP() << "no free loop device";

    const int fd = open(loop.device().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int blockSize = Reader::blockSize(fd);
    const std::uint64_t size = Reader::measureByteSize(fd);
    ASSERT_EQ(size, 64 * MiB);
    std::vector<std::uint8_t> window(4 * MiB);
    // The windows of a scan over the bad blocks, each read around its bad block.
    for (int k = 0; k < badBlocks; ++k) {
        const Reader::RangeRead read = Reader::readAroundBadBlocks(
            fd, window.data(), static_cast<std::int64_t>(window.size()), k * 4 * MiB, blockSize, size);
        ASSERT_EQ(read.bytesPlaced, static_cast<std::int64_t>(window.size()));
        ASSERT_EQ(read.bytesUnreadable, 4096u) << "window " << k;
    }

    // Then 8 MiB that read well, as the scan's next windows read them, from
    // the device rather than its cache.
    ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    const std::uint64_t before = completedReads(loop.device());
    for (std::uint64_t offset = 32 * MiB; offset < 40 * MiB; offset += window.size())
        ASSERT_EQ(Reader::preadAligned(fd, window.data(), static_cast<std::int64_t>(window.size()), offset, blockSize),
                  static_cast<std::int64_t>(window.size()));
    const std::uint64_t requests = completedReads(loop.device()) - before;
    close(fd);
    // Read ahead, 8 MiB takes a few dozen requests; one page at a time, 2048.
    EXPECT_LT(requests, 256u) << "8 MiB took " << requests << " reads of the device";
}

// The requests the card was asked since the log was emptied: offset, length, failed.
struct Request {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool failed = false;
};

std::vector<Request> loggedRequests(const std::filesystem::path& log) {
    std::vector<Request> requests;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Request request;
        std::string outcome;
        if (fields >> request.offset >> request.length >> outcome) {
            request.failed = outcome == "EIO";
            requests.push_back(request);
        }
    }
    return requests;
}

// Once a bad block is known, the reads beside it reach the card as they were
// asked: the failed read that met it leaves no pages behind that the kernel
// would read again one at a time, and the block itself is not asked again.
TEST(ReadaheadAfterFailure, ReadsBesideAKnownBadBlockKeepTheirSize) {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0)
        GTEST_SKIP() << "needs root and loop devices to put a block device over the failing file";
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
    if (!lumbra::testsupport::toolExists("losetup")) GTEST_SKIP() << "needs losetup (util-linux)";

    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::filesystem::path image = folder / "card.img";
    lumbra::testsupport::makeSparseFile(image, 32 * MiB);
    constexpr std::uint64_t bad = 10 * MiB + 12288;
    lumbra::testsupport::FaultFsOptions options;
    options.directIo = true;
    options.failing.emplace_back(bad, 4096);
    options.log = folder / "reads.log";
    const std::filesystem::path mountpoint = folder / "mnt";
    std::filesystem::create_directories(mountpoint);
    const lumbra::testsupport::FaultFsMount mount(image, mountpoint, options);
    ASSERT_TRUE(mount.ok()) << "lumbra-test-faultfs did not mount";
    const LoopDevice loop(mount.file());
    if (loop.device().empty()) GTEST_SKIP() << "no free loop device";

    struct Case {
        const char* name;
        std::uint64_t offset;
        std::int64_t count;
        bool window;  // a window read around bad blocks, else a plain read of a check
    };
    const Case cases[] = {
        {"a check's read just before the block", bad - 64 * 1024, 64 * 1024, false},
        {"a check's read just after the block", bad + 4096, 64 * 1024, false},
        {"a window a little way before the block", bad - 2 * MiB, static_cast<std::int64_t>(MiB), true},
        {"a window a little way after the block", bad + 1536 * 1024, static_cast<std::int64_t>(MiB), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = open(loop.device().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        const int blockSize = Reader::blockSize(fd);
        const std::uint64_t size = Reader::measureByteSize(fd);
        Reader::adviseSequentialReads(fd);
        {
            const Reader::KnownUnreadable known(fd);
            // The scan's window over the block meets it and records it.
            std::vector<std::uint8_t> window(4 * MiB);
            const Reader::RangeRead first = Reader::readAroundBadBlocks(
                fd, window.data(), static_cast<std::int64_t>(window.size()), 8 * MiB, blockSize, size);
            ASSERT_EQ(first.bytesUnreadable, 4096u);
            std::filesystem::resize_file(options.log, 0);

            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.count));
            if (c.window) {
                const Reader::RangeRead read =
                    Reader::readAroundBadBlocks(fd, bytes.data(), c.count, c.offset, blockSize, size);
                EXPECT_EQ(read.bytesPlaced, c.count);
                EXPECT_EQ(read.bytesUnreadable, 0u);
            } else {
                const auto read = Reader::readBytes(fd, c.offset, c.count, true, blockSize);
                EXPECT_TRUE(read.has_value());
            }
        }
        close(fd);
        const std::vector<Request> requests = loggedRequests(options.log);
        int pages = 0;
        for (const Request& request : requests) {
            EXPECT_FALSE(request.failed) << "the known block was asked again at " << request.offset;
            if (request.length <= 4096) ++pages;
        }
        EXPECT_EQ(pages, 0) << "of " << requests.size() << " requests, " << pages
                            << " asked one page or less";
    }
}

}  // namespace

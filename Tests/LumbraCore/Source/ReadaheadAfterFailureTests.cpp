// A block device keeps reading ahead after its bad blocks. The kernel cuts an
// open file's readahead window to a quarter on every failed buffered read; a
// reader that never advises the descriptor again is left, after a few bad
// blocks, reading the rest of the device one page per request. The device's
// own count of completed reads shows it. Needs root, loop devices and FUSE:
// a read-only loop device over a file served by lumbra-test-faultfs whose
// chosen blocks fail.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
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

// Why a loop device over a file of lumbra-test-faultfs cannot be made here,
// or nothing when it can.
std::optional<std::string> failingLoopUnavailable() {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0)
        return "needs root and loop devices to put a block device over the failing file";
    if (auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) return reason;
    if (!lumbra::testsupport::toolExists("losetup")) return "needs losetup (util-linux)";
    return std::nullopt;
}

TEST(ReadaheadAfterFailure, ABlockDeviceReadsAheadAgainAfterItsBadBlocks) {
    if (const auto reason = failingLoopUnavailable()) GTEST_SKIP() << *reason;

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

// Waits (a few seconds at most) until the device has no read under way: the
// readahead a read started may still be reading when the read returns, and
// its requests belong to that read, not to the next.
void waitForReadsToSettle(const std::string& device) {
    const std::string inflight = "/sys/class/block/" + std::filesystem::path(device).filename().string() + "/inflight";
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::ifstream in(inflight);
        std::uint64_t reads = 1;
        if (!(in >> reads) || reads == 0) return;
        usleep(10'000);
    }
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

// The requests of `requests` that asked one page or less on their own: not
// counted is a small piece right before or after a larger request, which is
// a read the kernel cut in two because the pages of the reader's buffer lie
// apart in memory (a busy machine's memory is broken up, and a device takes
// only so many pieces of memory in one request); reads split page by page
// make runs of single pages.
std::vector<Request> pageRequests(const std::vector<Request>& requests) {
    std::set<std::uint64_t> largeStarts;
    std::set<std::uint64_t> largeEnds;
    for (const Request& request : requests) {
        if (request.length <= 4096) continue;
        largeStarts.insert(request.offset);
        largeEnds.insert(request.offset + request.length);
    }
    std::vector<Request> pages;
    for (const Request& request : requests)
        if (request.length <= 4096 && !largeEnds.contains(request.offset) &&
            !largeStarts.contains(request.offset + request.length))
            pages.push_back(request);
    return pages;
}

// Once a bad block is known, the reads beside it reach the card as they were
// asked: the failed read that met it leaves no pages behind that the kernel
// would read again one at a time, and the block itself is not asked again.
// A reader through the kernel's cache depends on how much of it the machine
// leaves it (on a loaded machine its readahead pages are dropped before they
// are read and then asked a page at a time); the reader under a record reads
// the device directly, and each of its requests reaches the card as made.
TEST(ReadaheadAfterFailure, ReadsBesideAKnownBadBlockKeepTheirSize) {
    if (const auto reason = failingLoopUnavailable()) GTEST_SKIP() << *reason;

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
        int reads = 1;  // read in turn, each behind the last
    };
    const Case cases[] = {
        {"a check's read just before the block", bad - 64 * 1024, 64 * 1024, false},
        {"a check's read just after the block", bad + 4096, 64 * 1024, false},
        {"a window a little way before the block", bad - 2 * MiB, static_cast<std::int64_t>(MiB), true},
        {"a window a little way after the block", bad + 1536 * 1024, static_cast<std::int64_t>(MiB), true},
        // Read in turn, the windows ramp the readahead up to its largest, which
        // a device doubles for sequential reads and reads a window ahead of.
        {"windows read in turn up to a little way before the block", bad - 10 * MiB, static_cast<std::int64_t>(MiB),
         true, 8},
        {"checks read in turn up to a little way before the block", bad - 10 * MiB, static_cast<std::int64_t>(MiB),
         false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's reads, from a cold cache, and the requests they made.
        const auto readTheCase = [&](std::vector<Request>& requests) {
            const int fd = open(loop.device().c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
            // A card reader's readahead as many systems set it (sectors of 512 bytes).
            ASSERT_EQ(ioctl(fd, BLKRASET, 5120L), 0);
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
                waitForReadsToSettle(loop.device());
                std::filesystem::resize_file(options.log, 0);

                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.count));
                for (int k = 0; k < c.reads; ++k) {
                    const std::uint64_t offset = c.offset + static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(c.count);
                    if (c.window) {
                        const Reader::RangeRead read =
                            Reader::readAroundBadBlocks(fd, bytes.data(), c.count, offset, blockSize, size);
                        EXPECT_EQ(read.bytesPlaced, c.count);
                        EXPECT_EQ(read.bytesUnreadable, 0u);
                    } else {
                        const auto read = Reader::readBytes(fd, offset, c.count, true, blockSize);
                        EXPECT_TRUE(read.has_value());
                    }
                }
            }
            close(fd);
            requests = loggedRequests(options.log);
        };
        // The record reads the device directly, so the machine's cache and
        // its pressure play no part in what reaches the card: every request
        // is one the reader made. Another program that probes the machine's
        // devices now and then may still read a page or two of it through
        // the cache, where reads split page by page make hundreds: a case is
        // read again, up to three times, until one reading is clean.
        int pages = 0;
        std::size_t asked = 0;
        std::string small;
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<Request> requests;
            readTheCase(requests);
            if (HasFatalFailure()) return;
            pages = 0;
            asked = requests.size();
            small.clear();
            for (const Request& request : requests)
                EXPECT_FALSE(request.failed) << "the known block was asked again at " << request.offset;
            for (const Request& page : pageRequests(requests)) {
                ++pages;
                small += " " + std::to_string(page.offset) + "+" + std::to_string(page.length);
            }
            if (pages == 0) break;
        }
        EXPECT_EQ(pages, 0) << "of " << asked << " requests, " << pages << " asked one page or less:" << small;
    }
}

// A file served by lumbra-test-faultfs with one failing 4 KiB block, logging
// every read, and a read-only loop device over it.
struct FailingLoopCard {
    static constexpr std::uint64_t size = 32 * MiB;
    static constexpr std::uint64_t bad = 10 * MiB + 12288;

    ScratchFolder folder;
    std::filesystem::path log = folder / "reads.log";
    std::unique_ptr<lumbra::testsupport::FaultFsMount> mount;
    std::unique_ptr<LoopDevice> loop;

    // Why the card cannot be made here, or nothing when it is ready.
    std::optional<std::string> make() {
        if (const auto reason = failingLoopUnavailable()) return reason;
        if (folder.path().empty()) return "no scratch folder";
        const std::filesystem::path image = folder / "card.img";
        lumbra::testsupport::makeSparseFile(image, size);
        lumbra::testsupport::FaultFsOptions options;
        options.directIo = true;
        options.failing.emplace_back(bad, 4096);
        options.log = log;
        const std::filesystem::path mountpoint = folder / "mnt";
        std::filesystem::create_directories(mountpoint);
        mount = std::make_unique<lumbra::testsupport::FaultFsMount>(image, mountpoint, options);
        if (!mount->ok()) return "lumbra-test-faultfs did not mount";
        loop = std::make_unique<LoopDevice>(mount->file());
        if (loop->device().empty()) return "no free loop device";
        return std::nullopt;
    }
};

// Opens of `path` an inotify watch has seen since it was set. Closes are
// watched too: the queue merges an event with an equal one right before it.
class OpenCount {
public:
    explicit OpenCount(const std::filesystem::path& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~OpenCount() {
        if (fd_ >= 0) close(fd_);
    }
    OpenCount(const OpenCount&) = delete;
    OpenCount& operator=(const OpenCount&) = delete;
    bool ok() const { return fd_ >= 0; }

    int count() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return opens_;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    int opens_ = 0;
};

// The reads near a known bad block are made without readahead, through a
// second descriptor opened for direct reads: a scan makes hundreds of them,
// and a device is opened by a child process. They share one such
// descriptor, opened at the first failure, not one each.
TEST(ReadaheadAfterFailure, ReadsNearAKnownBadBlockOpenTheSourceOnce) {
    FailingLoopCard card;
    if (const auto reason = card.make()) GTEST_SKIP() << *reason;
    const std::filesystem::path sources[] = {card.mount->file(), card.loop->device()};
    for (const std::filesystem::path& source : sources) {
        SCOPED_TRACE(source.string());
        // The watch sees every process's opens: another program that lists
        // the machine's devices now and then opens this one too, where
        // opening it for each read makes dozens. The reads are made again,
        // up to three times, until no other open came among them.
        int opened = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const int blockSize = Reader::blockSize(fd);
            OpenCount opens(source);
            ASSERT_TRUE(opens.ok());
            {
                const Reader::KnownUnreadable known(fd);
                std::vector<std::uint8_t> window(4 * MiB);
                const Reader::RangeRead first = Reader::readAroundBadBlocks(
                    fd, window.data(), static_cast<std::int64_t>(window.size()), 8 * MiB, blockSize, card.size);
                ASSERT_EQ(first.bytesUnreadable, 4096u);
                // The checks and windows beside it: pieces on both sides, and
                // small reads of headers.
                std::vector<std::uint8_t> piece(64 * 1024);
                for (int k = 1; k <= 8; ++k) {
                    for (const std::uint64_t offset : {card.bad - k * piece.size(), card.bad + 4096 + (k - 1) * piece.size()}) {
                        const Reader::RangeRead read = Reader::readAroundBadBlocks(
                            fd, piece.data(), static_cast<std::int64_t>(piece.size()), offset, blockSize, card.size);
                        EXPECT_EQ(read.bytesUnreadable, 0u);
                        EXPECT_TRUE(Reader::readBytes(fd, offset + 512, 16, true, blockSize).has_value());
                    }
                }
            }
            close(fd);
            opened = opens.count();
            if (HasFatalFailure() || opened <= 1) break;
        }
        EXPECT_LE(opened, 1);
    }
}

// The buffered read that first meets a bad block of a device ends short
// before it. The rest is then read as a failed piece, without the cache,
// which would ask the bad page once more and may read the pages after it one
// at a time.
TEST(ReadaheadAfterFailure, TheReadThatMeetsABadBlockReadsThePagesAfterItAtTheirSize) {
    FailingLoopCard card;
    if (const auto reason = card.make()) GTEST_SKIP() << *reason;
    // The failed 64 KiB piece around the block is read block by block; the
    // pages past it are not. The bad page is asked a page at a time twice:
    // once by the kernel itself inside the read that met it, once as the
    // failed piece's block. As above, read again (up to three times, from a
    // cold cache and a new record) until no stray page of a loaded machine
    // is among the requests.
    const std::uint64_t pieceEnd = (card.bad / 65536 + 1) * 65536;
    int pagesAfter = 0;
    int badPageAsks = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = open(card.loop->device().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        const int blockSize = Reader::blockSize(fd);
        Reader::adviseSequentialReads(fd);
        {
            const Reader::KnownUnreadable known(fd);
            std::filesystem::resize_file(card.log, 0);
            std::vector<std::uint8_t> window(4 * MiB);
            const Reader::RangeRead read = Reader::readAroundBadBlocks(
                fd, window.data(), static_cast<std::int64_t>(window.size()), 8 * MiB, blockSize, card.size);
            EXPECT_EQ(read.bytesPlaced, static_cast<std::int64_t>(window.size()));
            ASSERT_EQ(read.unreadable, (std::vector<Reader::UnreadableRange>{{card.bad, 4096}}));
        }
        close(fd);
        pagesAfter = 0;
        badPageAsks = 0;
        const std::vector<Request> requests = loggedRequests(card.log);
        for (const Request& page : pageRequests(requests))
            if (page.offset >= pieceEnd) ++pagesAfter;
        for (const Request& request : requests)
            if (request.failed && request.length == 4096) ++badPageAsks;
        if (pagesAfter == 0 && badPageAsks <= 2) break;
    }
    EXPECT_EQ(pagesAfter, 0);
    EXPECT_LE(badPageAsks, 2);
}

}  // namespace

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "Platform/Devices/DeviceChild.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace lumbra::RawSourceReader {

namespace {

constexpr std::int64_t hashChunkBytes = 131072;
constexpr std::int64_t zeroChunkBytes = 65536;
// The middle step between a failed large read and block-by-block reads: a
// readable stretch inside a failed window still costs few reads.
constexpr std::int64_t salvagePieceBytes = 65536;
// How far the kernel's readahead around a buffered read of a file may reach
// (its windows on a loop device over a failing file reach 512 KiB), with as
// much again to spare. A device's reach follows its readahead size.
constexpr std::uint64_t knownBlockReach = 1024 * 1024;
constexpr std::uint64_t knownBlockReachMost = 32 * 1024 * 1024;
// Plain bytes without a destructor: the workers that read them may still run
// while an exit() destroys the process's static objects.
constexpr std::array<std::uint8_t, static_cast<std::size_t>(zeroChunkBytes)> zeros{};

bool isPowerOfTwoInRange(std::int64_t value) {
    return value >= 512 && value <= 65536 && (value & (value - 1)) == 0;
}

ssize_t preadFully(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = pread(fd, into, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// Reads the aligned window [windowStart, windowStart + windowLength) and copies
// the asked part out. Returns the bytes placed, 0 or -1.
std::int64_t readThroughWindow(int fd, std::uint8_t* into, std::int64_t count, std::uint64_t offset,
                               std::uint64_t alignment) {
    const std::uint64_t lead = offset % alignment;
    const std::uint64_t windowStart = offset - lead;
    // lead < alignment <= 65536 and count fits a signed 64-bit value, so the
    // sum cannot overflow an unsigned 64-bit value.
    const std::uint64_t wanted = lead + static_cast<std::uint64_t>(count);
    std::uint64_t windowLength = (wanted + alignment - 1) / alignment * alignment;
    // Rounding up may reach past 2^63 - 1, which the kernel refuses; no source
    // holds bytes there, so the window simply stops short.
    windowLength = std::min(windowLength, maximumOffset - windowStart);
    if (windowLength > static_cast<std::uint64_t>(SSIZE_MAX)) return -1;
    // Left uninitialised: only the bytes pread returns are copied out.
    std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[windowLength]);
    if (!scratch) return -1;
    const ssize_t n = preadFully(fd, scratch.get(), windowLength, windowStart);
    if (n > 0 && static_cast<std::uint64_t>(n) > lead) {
        const std::uint64_t available = static_cast<std::uint64_t>(n) - lead;
        const std::uint64_t copied = std::min<std::uint64_t>(available, static_cast<std::uint64_t>(count));
        std::memcpy(into, scratch.get() + lead, copied);
        return static_cast<std::int64_t>(copied);
    }
    return n < 0 ? -1 : 0;
}

template <typename T>
T readLE(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < sizeof(T)) return 0;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[at + i]) << (8 * i));
    return value;
}

template <typename T>
T readBE(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < sizeof(T)) return 0;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | bytes[at + i]);
    return value;
}

}  // namespace

int blockSize(int fd) {
    int logical = 0;
    if (ioctl(fd, BLKSSZGET, &logical) == 0 && isPowerOfTwoInRange(logical)) return logical;
    struct stat info {};
    if (fstat(fd, &info) != 0) return 0;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return 4096;
    return 0;
}

std::uint64_t measureByteSize(int fd) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size > 0) return static_cast<std::uint64_t>(info.st_size);
    // BLKGETSIZE64 answers in bytes.
    std::uint64_t deviceBytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &deviceBytes) == 0 && deviceBytes > 0) return deviceBytes;
    const off_t end = lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

bool isDevice(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    return S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
}

namespace {

// How far from a read the kernel's readahead may ask a device: a window of
// twice its readahead size under sequential advice, and the next window its
// marker starts, so a read within that distance of a known bad block is made
// without readahead. knownBlockReach for a file.
std::uint64_t readaheadReach(int fd) {
    long sectors = 0;
    if (ioctl(fd, BLKRAGET, &sectors) != 0 || sectors <= 0) return knownBlockReach;
    const std::uint64_t window = std::min<std::uint64_t>(static_cast<std::uint64_t>(sectors), knownBlockReachMost / 512) * 512;
    return std::clamp<std::uint64_t>(4 * window, knownBlockReach, knownBlockReachMost);
}

std::int64_t readAligned(int fd, std::uint8_t* destination, std::int64_t count, std::uint64_t offset, int block) {
    if (block <= 0) {
        const ssize_t n = preadFully(fd, destination, static_cast<std::size_t>(count), offset);
        if (n >= 0 || errno != EINVAL) return n;
        return readThroughWindow(fd, destination, count, offset, 4096);
    }
    const auto alignment = static_cast<std::uint64_t>(block);
    if (offset % alignment == 0 && static_cast<std::uint64_t>(count) % alignment == 0) {
        return preadFully(fd, destination, static_cast<std::size_t>(count), offset);
    }
    return readThroughWindow(fd, destination, count, offset, alignment);
}

void restoreReadaheadAfterFailure(int fd);
void dropFailedPages(int fd, std::uint64_t offset, std::uint64_t count);

// A read through the kernel's cache of `fd`, as preadAligned makes it where
// the source has no direct reads of its own.
std::int64_t readBuffered(int fd, void* into, std::int64_t count, std::uint64_t offset,
                          std::optional<int> blockSizeValue) {
    if (count <= 0) return 0;
    if (offset > maximumOffset) return 0;
    // Never ask for bytes past 2^63 - 1: the kernel would refuse the whole read.
    count = static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), maximumOffset - offset));
    if (count == 0) return 0;
    const int block = blockSizeValue ? *blockSizeValue : blockSize(fd);
    const std::int64_t got = readAligned(fd, static_cast<std::uint8_t*>(into), count, offset, block);
    if (got < 0) {
        dropFailedPages(fd, offset, static_cast<std::uint64_t>(count));
        restoreReadaheadAfterFailure(fd);
    }
    return got;
}

// The read of a block device whose KnownUnreadable record reads it directly;
// -2 where the source is read through the cache.
std::int64_t readThroughRecord(int fd, std::uint8_t* into, std::int64_t count, std::uint64_t offset);

}  // namespace

std::int64_t preadAligned(int fd, void* into, std::int64_t count, std::uint64_t offset,
                          std::optional<int> blockSizeValue) {
    if (count > 0 && offset <= maximumOffset) {
        const std::int64_t direct = readThroughRecord(fd, static_cast<std::uint8_t*>(into), count, offset);
        if (direct != -2) return direct;
    }
    return readBuffered(fd, into, count, offset, blockSizeValue);
}

std::int64_t salvageBlockBytes(int blockSize) { return std::max<std::int64_t>(blockSize, 4096); }

namespace {

// The readahead advice of the open files retries switch readahead off on: the
// advice to put back, and how many RetryReads hold it off now. Keyed by
// descriptor; the file's identity tells a reused descriptor number apart.
struct ReadaheadState {
    int restore = POSIX_FADV_NORMAL;
    int holders = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

struct ReadaheadRegistry {
    std::mutex mutex;
    std::unordered_map<int, ReadaheadState> states;
};

// Never destroyed: readers on worker threads may still use it while exit()
// destroys the process's static objects.
ReadaheadRegistry& readaheadRegistry() {
    static auto* registry = new ReadaheadRegistry;
    return *registry;
}

// The entry of `fd`, started afresh when the descriptor now names another file.
ReadaheadState& readaheadStateOf(ReadaheadRegistry& registry, int fd) {
    struct stat info {};
    const bool known = fstat(fd, &info) == 0;
    ReadaheadState& state = registry.states[fd];
    if (known && (state.device != info.st_dev || state.inode != info.st_ino)) {
        if (state.holders == 0) state = ReadaheadState{};
        state.device = info.st_dev;
        state.inode = info.st_ino;
    }
    return state;
}

// Each failed buffered read makes the kernel cut the open file's readahead
// window to a quarter, so after a few bad blocks every later read of the
// source, a block device's above all, would be one page at a time. Advising
// the file again gives the window back. Skipped while retries hold readahead
// off: they put the advice back when they end. Keeps errno for the caller.
void restoreReadaheadAfterFailure(int fd) {
    const int failure = errno;
    ReadaheadRegistry& registry = readaheadRegistry();
    {
        std::lock_guard lock(registry.mutex);
        const ReadaheadState& state = readaheadStateOf(registry, fd);
        if (state.holders == 0) posix_fadvise(fd, 0, 0, state.restore);
    }
    errno = failure;
}

// How far past a failed buffered read the pages it left behind may lie when
// the readahead size cannot be asked, and at most.
constexpr std::uint64_t failedPagesReachDefault = 4 * 1024 * 1024;
constexpr std::uint64_t failedPagesReachMost = 16 * 1024 * 1024;

// A failed buffered read leaves the pages of the kernel's whole read batch in
// the cache, not read: every later read of one of them, however large, then
// reaches the source one page at a time, the bad block's page again among
// them. Dropping them from the cache (clean pages only; nothing is lost) lets
// the reads beside the bad block keep their size. The batch reaches as far as
// the readahead window, which sequential advice doubles. Keeps errno.
void dropFailedPages(int fd, std::uint64_t offset, std::uint64_t count) {
    const int failure = errno;
    std::uint64_t reach = failedPagesReachDefault;
    long sectors = 0;
    if (ioctl(fd, BLKRAGET, &sectors) == 0 && sectors > 0)
        reach = std::min(failedPagesReachMost,
                         std::max<std::uint64_t>(knownBlockReach, 2 * static_cast<std::uint64_t>(sectors) * 512));
    const std::uint64_t from = offset - std::min(offset, reach);
    const std::uint64_t to = std::min(maximumOffset, offset + std::min(count, maximumOffset - offset) +
                                                         std::min(reach, maximumOffset - offset));
    if (to > from) posix_fadvise(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_DONTNEED);
    errno = failure;
}

constexpr std::uint64_t memoryAlignment = 4096;

// A second descriptor of the file or device `fd` reads, opened for direct
// reads; -1 when the system does not allow it. A device's open waits on the
// device, so it runs in a child given up at a bound.
int openDirectly(int fd) {
    const int direct = platform::reopenDeviceBounded(fd, O_DIRECT, platform::deviceOpenSeconds).fd;
    if (direct < 0) return -1;
    struct stat original {}, reopened {};
    if (fstat(fd, &original) != 0 || fstat(direct, &reopened) != 0 || original.st_dev != reopened.st_dev ||
        original.st_ino != reopened.st_ino || original.st_rdev != reopened.st_rdev) {
        close(direct);
        return -1;
    }
    return direct;
}

// The offset alignment direct reads of `direct` need: the logical sector of
// a device, what the file system reports for a file, else one 512-byte sector
// (a refused read then falls back to buffered reads).
std::uint64_t directAlignmentOf(int direct, int blockSizeValue) {
    if (isDevice(direct)) return blockSizeValue > 0 ? static_cast<std::uint64_t>(blockSizeValue) : 512;
    struct statx info {};
    if (statx(direct, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 && (info.stx_mask & STATX_DIOALIGN) &&
        isPowerOfTwoInRange(info.stx_dio_offset_align) && info.stx_dio_mem_align <= memoryAlignment)
        return info.stx_dio_offset_align;
    return 512;
}

}  // namespace

// A second descriptor of a source, opened for direct reads; -1 when it could
// not be opened. Closed when its last reader lets it go.
struct DirectDescriptor {
    int fd = -1;
    // Set once the file system refused a direct read of it: its readers then
    // read buffered.
    std::atomic<bool> refused{false};

    DirectDescriptor() = default;
    DirectDescriptor(const DirectDescriptor&) = delete;
    DirectDescriptor& operator=(const DirectDescriptor&) = delete;
    ~DirectDescriptor() {
        if (fd >= 0) close(fd);
    }
};

namespace {

std::shared_ptr<DirectDescriptor> openDirectDescriptor(int fd) {
    auto direct = std::make_shared<DirectDescriptor>();
    direct->fd = openDirectly(fd);
    return direct;
}

// The direct descriptor of the KnownUnreadable record of `fd`, opened at its
// first use; null when `fd` has no record.
std::shared_ptr<DirectDescriptor> recordsDirectDescriptor(int fd);

}  // namespace

void adviseSequentialReads(int fd) {
    ReadaheadRegistry& registry = readaheadRegistry();
    std::lock_guard lock(registry.mutex);
    ReadaheadState& state = readaheadStateOf(registry, fd);
    state.restore = POSIX_FADV_SEQUENTIAL;
    if (state.holders == 0) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

RetryReads::RetryReads(int fd, int blockSizeValue) : fd_(fd), blockSize_(blockSizeValue) {}

RetryReads::~RetryReads() {
    std::free(bounce_);
    if (!readaheadHeld_) return;
    ReadaheadRegistry& registry = readaheadRegistry();
    std::lock_guard lock(registry.mutex);
    ReadaheadState& state = registry.states[fd_];
    if (--state.holders <= 0) {
        state.holders = 0;
        posix_fadvise(fd_, 0, 0, state.restore);
    }
}

void RetryReads::prepare() {
    if (prepared_) return;
    prepared_ = true;
    // A scan's readers near a bad block are many, and each would open the
    // source again; those of one record share one descriptor.
    direct_ = recordsDirectDescriptor(fd_);
    if (!direct_) direct_ = openDirectDescriptor(fd_);
    if (direct_->fd < 0 || direct_->refused.load(std::memory_order_acquire)) return;
    directFd_ = direct_->fd;
    directAlignment_ = directAlignmentOf(directFd_, blockSize_);
    directIsDevice_ = isDevice(directFd_);
}

void RetryReads::holdReadaheadOff() {
    if (readaheadHeld_) return;
    readaheadHeld_ = true;
    ReadaheadRegistry& registry = readaheadRegistry();
    std::lock_guard lock(registry.mutex);
    ReadaheadState& state = readaheadStateOf(registry, fd_);
    if (state.holders++ == 0) posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
}

std::int64_t RetryReads::sectorBytes() {
    prepare();
    if (directFd_ >= 0 && directAlignment_ < static_cast<std::uint64_t>(salvageBlockBytes(blockSize_)))
        return static_cast<std::int64_t>(directAlignment_);
    return salvageBlockBytes(blockSize_);
}

std::int64_t RetryReads::read(void* into, std::int64_t count, std::uint64_t offset) {
    if (count <= 0 || offset > maximumOffset) return 0;
    count = static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), maximumOffset - offset));
    // Reads finer than a page-cache block go direct: a buffered read gets a
    // whole block or nothing. On a device every retry does: its cache fails
    // a whole folio (up to 2 MiB) around a bad block, each read in it again.
    // Coarser reads of a file stay buffered, which costs nothing where the
    // bytes are cached already.
    prepare();
    if (count < salvageBlockBytes(blockSize_) || directIsDevice_) {
        prepare();
        if (directFd_ >= 0) {
            const std::int64_t got = readDirect(static_cast<std::uint8_t*>(into), count, offset);
            if (got != -2) return got;
            // The file system refuses direct reads of this size or place
            // after all: buffered reads from here on, for every reader of it.
            direct_->refused.store(true, std::memory_order_release);
            directFd_ = -1;
        }
    }
    holdReadaheadOff();
    return readBuffered(fd_, into, count, offset, blockSize_);
}

std::int64_t RetryReads::readDirectly(void* into, std::int64_t count, std::uint64_t offset) {
    if (count <= 0 || offset > maximumOffset) return 0;
    count = static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), maximumOffset - offset));
    prepare();
    if (directFd_ < 0) return -2;
    const std::int64_t got = readDirect(static_cast<std::uint8_t*>(into), count, offset);
    if (got == -2) {
        direct_->refused.store(true, std::memory_order_release);
        directFd_ = -1;
    }
    return got;
}

namespace {

std::atomic<bool> devicesReadDirectly{true};

/// Whether `fd` is a block device this process reads directly.
bool readsDeviceDirectly(int fd) {
    struct stat info {};
    return devicesReadDirectly.load(std::memory_order_relaxed) && fstat(fd, &info) == 0 && S_ISBLK(info.st_mode);
}

}  // namespace

void readBlockDevicesDirectly(bool directly) { devicesReadDirectly.store(directly, std::memory_order_relaxed); }

PassReads::PassReads(int fd, int blockSizeValue)
    : fd_(fd), blockSize_(blockSizeValue), device_(readsDeviceDirectly(fd)),
      direct_(fd, blockSizeValue) {}

std::int64_t PassReads::read(void* into, std::int64_t count, std::uint64_t offset) {
    if (device_) {
        const std::int64_t got = direct_.readDirectly(into, count, offset);
        if (got != -2) return got;
    }
    return preadAligned(fd_, into, count, offset, blockSize_);
}

// The covering aligned window read into an aligned buffer; -2 when the
// direct read is refused (EINVAL).
std::int64_t RetryReads::readDirect(std::uint8_t* into, std::int64_t count, std::uint64_t offset) {
    const std::uint64_t alignment = directAlignment_;
    const std::uint64_t lead = offset % alignment;
    const std::uint64_t windowStart = offset - lead;
    std::uint64_t windowLength = (lead + static_cast<std::uint64_t>(count) + alignment - 1) / alignment * alignment;
    windowLength = std::min(windowLength, (maximumOffset - windowStart) / alignment * alignment);
    if (windowLength <= lead || windowLength > static_cast<std::uint64_t>(SSIZE_MAX)) return -1;
    if (bounceBytes_ < windowLength) {
        std::free(bounce_);
        bounce_ = nullptr;
        bounceBytes_ = 0;
        void* memory = nullptr;
        if (posix_memalign(&memory, memoryAlignment, windowLength) != 0) return -1;
        bounce_ = static_cast<std::uint8_t*>(memory);
        bounceBytes_ = windowLength;
    }
    const ssize_t n = preadFully(directFd_, bounce_, windowLength, windowStart);
    if (n < 0) return errno == EINVAL ? -2 : -1;
    if (static_cast<std::uint64_t>(n) <= lead) return 0;
    const std::uint64_t copied = std::min<std::uint64_t>(static_cast<std::uint64_t>(n) - lead, static_cast<std::uint64_t>(count));
    std::memcpy(into, bounce_ + lead, copied);
    return static_cast<std::int64_t>(copied);
}

bool overlapsUnreadable(const RangeRead& read, std::uint64_t offset, std::uint64_t length) {
    return std::any_of(read.unreadable.begin(), read.unreadable.end(), [&](const UnreadableRange& bad) {
        return bad.offset < offset + length && offset < bad.offset + bad.length;
    });
}

void appendUnreadable(std::vector<UnreadableRange>& ranges, UnreadableRange range) {
    if (range.length == 0) return;
    if (!ranges.empty() && ranges.back().offset + ranges.back().length == range.offset) {
        ranges.back().length += range.length;
        return;
    }
    ranges.push_back(range);
}

namespace {

// Memory of the alignment direct reads need, a mapping of its own: given
// back to the system when freed. From the allocator, the megabyte chunks that
// the readers of a device free on every thread stayed in its arenas, held
// for later allocations of their threads: hundreds of MiB for a scan.
struct UnmapAligned {
    std::size_t bytes = 0;
    void operator()(std::uint8_t* memory) const { ::munmap(memory, bytes); }
};
using AlignedBytes = std::unique_ptr<std::uint8_t, UnmapAligned>;

AlignedBytes allocateAligned(std::uint64_t bytes) {
    static_assert(memoryAlignment <= 4096, "mappings are aligned to pages");
    if (bytes == 0 || bytes > static_cast<std::uint64_t>(SSIZE_MAX)) return AlignedBytes(nullptr, UnmapAligned{});
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return AlignedBytes(nullptr, UnmapAligned{});
    return AlignedBytes(static_cast<std::uint8_t*>(memory), UnmapAligned{static_cast<std::size_t>(bytes)});
}

// One direct read of a sector-aligned window around [offset, offset +
// count) of `direct`, a descriptor opened with O_DIRECT, copied out: the bytes
// placed, 0 at the end, -1 on a read error, -2 when the read is refused
// (EINVAL: the device takes no direct reads of that size or place).
std::int64_t readDirectWindow(int direct, std::uint64_t alignment, std::uint8_t* into, std::int64_t count,
                              std::uint64_t offset) {
    const std::uint64_t lead = offset % alignment;
    const std::uint64_t windowStart = offset - lead;
    std::uint64_t windowLength = (lead + static_cast<std::uint64_t>(count) + alignment - 1) / alignment * alignment;
    windowLength = std::min(windowLength, (maximumOffset - windowStart) / alignment * alignment);
    if (windowLength <= lead) return 0;
    const AlignedBytes bounce = allocateAligned(windowLength);
    if (!bounce) return -1;
    const ssize_t n = preadFully(direct, bounce.get(), windowLength, windowStart);
    if (n < 0) return errno == EINVAL ? -2 : -1;
    if (static_cast<std::uint64_t>(n) <= lead) return 0;
    const std::uint64_t copied = std::min<std::uint64_t>(static_cast<std::uint64_t>(n) - lead, static_cast<std::uint64_t>(count));
    std::memcpy(into, bounce.get() + lead, copied);
    return static_cast<std::int64_t>(copied);
}

}  // namespace

// A block device read by its record's readers: its bytes come in whole
// chunks read with O_DIRECT into aligned buffers, the last few kept for the
// readers that come next, and the chunks a reader will want next read ahead
// on a thread of the record's own. The kernel's cache is never asked: its
// readahead over a failed page retries the window a page at a time inside
// one read, which no stop request can end; here one failing request is one
// failing read, and a stop is seen between any two.
struct DeviceChunks {
    static constexpr std::uint64_t chunkBytes = 1024 * 1024;
    // 64 MiB: the scan's window and the one read ahead, the reads of the
    // checks and digests that it keeps within half of that behind it
    // (directlyKeptBytes), and room to spare.
    static constexpr std::size_t chunksKept = 64;
    // The chunks one read of a run of them asks for, at most.
    static constexpr std::size_t mostRunChunks = 64;

    struct Chunk {
        AlignedBytes bytes;       // null: the read ahead that covered it failed
        std::uint64_t valid = 0;  // bytes the device had (fewer at its end)
        std::uint64_t lastUse = 0;
    };
    struct Ahead {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::uint64_t flight = 0;
    };

    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<Chunk>> chunks;  // by offset
    // The buffers of chunks let go of, for the next reads: mapping and
    // faulting in a fresh megabyte for every chunk read cost as much as the
    // read.
    std::vector<AlignedBytes> spare;
    std::uint64_t uses = 0;
    std::condition_variable wake;
    std::deque<Ahead> queue;
    bool ending = false;
    std::thread worker;

    static std::uint64_t chunkStart(std::uint64_t offset) { return offset / chunkBytes * chunkBytes; }
    static std::uint64_t chunkEnd(std::uint64_t end) {
        const std::uint64_t rounded = std::min(end, maximumOffset / chunkBytes * chunkBytes);
        return rounded % chunkBytes == 0 ? rounded : chunkStart(rounded) + chunkBytes;
    }

    // Keeps what a read brought, the least recently used leaving first.
    // Called with `lock` held.
    void keep(std::uint64_t at, std::shared_ptr<Chunk> chunk) {
        chunk->lastUse = ++uses;
        if (const auto& kept = chunks[at]) letGo(kept);
        chunks[at] = std::move(chunk);
        while (chunks.size() > chunksKept) {
            auto oldest = chunks.begin();
            for (auto it = chunks.begin(); it != chunks.end(); ++it)
                if (it->second->lastUse < oldest->second->lastUse) oldest = it;
            letGo(oldest->second);
            chunks.erase(oldest);
        }
    }

    // A buffer for a chunk, one let go of where there is. Called with `lock` held.
    AlignedBytes buffer() {
        if (spare.empty()) return allocateAligned(chunkBytes);
        AlignedBytes taken = std::move(spare.back());
        spare.pop_back();
        return taken;
    }

    // Keeps the buffer of a chunk that leaves, while fewer are kept than a
    // read of a run takes, unless a copy holds the chunk (its holders are
    // counted up under `lock` only: a count over one is at worst a buffer
    // freed rather than kept). Called with `lock` held.
    void letGo(const std::shared_ptr<Chunk>& chunk) {
        if (chunk->bytes && chunk.use_count() == 1 && spare.size() < mostRunChunks)
            spare.push_back(std::move(chunk->bytes));
    }

    // Reads the chunks [from, to) that are not kept yet, in as few reads as
    // they allow. False when a read failed (nothing of it kept, and when
    // `markFailed`, its chunks kept as failed); errno EINVAL when the device
    // refused the read.
    bool fetch(int direct, std::uint64_t from, std::uint64_t to, bool markFailed) {
        std::uint64_t at = from;
        while (at < to) {
            {
                const std::lock_guard hold(lock);
                while (at < to && chunks.contains(at)) at += chunkBytes;
            }
            if (at >= to) break;
            std::uint64_t runEnd = at;
            std::vector<std::shared_ptr<Chunk>> run;
            std::vector<iovec> vectors;
            {
                const std::lock_guard hold(lock);
                while (runEnd < to && !chunks.contains(runEnd) && run.size() < mostRunChunks) {
                    auto chunk = std::make_shared<Chunk>();
                    chunk->bytes = buffer();
                    if (!chunk->bytes) {
                        for (const auto& taken : run) letGo(taken);
                        return false;
                    }
                    vectors.push_back({chunk->bytes.get(), chunkBytes});
                    run.push_back(std::move(chunk));
                    runEnd += chunkBytes;
                }
            }
            ssize_t n = -1;
            do n = preadv(direct, vectors.data(), static_cast<int>(vectors.size()), static_cast<off_t>(at));
            while (n < 0 && errno == EINTR);
            const int failure = errno;
            const std::lock_guard hold(lock);
            if (n < 0) {
                for (const auto& taken : run) letGo(taken);
                if (markFailed && failure != EINVAL)
                    for (std::uint64_t failed = at; failed < runEnd; failed += chunkBytes)
                        keep(failed, std::make_shared<Chunk>());
                errno = failure;
                return false;
            }
            for (std::size_t k = 0; k < run.size(); ++k) {
                const std::uint64_t chunkAt = k * chunkBytes;
                run[k]->valid = static_cast<std::uint64_t>(n) > chunkAt
                                    ? std::min(chunkBytes, static_cast<std::uint64_t>(n) - chunkAt)
                                    : 0;
                keep(at + chunkAt, std::move(run[k]));
            }
            // The device ends inside the run: nothing lies after it.
            if (static_cast<std::uint64_t>(n) < runEnd - at) break;
            at = runEnd;
        }
        return true;
    }

    bool holds(std::uint64_t at) {
        const std::lock_guard hold(lock);
        return chunks.contains(at);
    }

    // Copies [offset, end) out of the kept chunks where they hold all of it;
    // false where not. The copy is made outside `lock`, from chunks held for
    // it: a chunk read is never written again, and the buffer of one held
    // so is not given to another read (letGo).
    bool copyWhole(std::uint8_t* into, std::uint64_t offset, std::uint64_t end) {
        std::vector<std::shared_ptr<Chunk>> held;
        {
            const std::lock_guard hold(lock);
            for (std::uint64_t at = chunkStart(offset); at < end; at += chunkBytes) {
                const auto found = chunks.find(at);
                if (found == chunks.end() || !found->second->bytes ||
                    at + found->second->valid < std::min(end, at + chunkBytes))
                    return false;
                found->second->lastUse = ++uses;
                held.push_back(found->second);
            }
        }
        std::uint64_t position = offset;
        for (const std::shared_ptr<Chunk>& chunk : held) {
            const std::uint64_t at = chunkStart(position);
            const std::uint64_t take = std::min(at + chunkBytes, end) - position;
            std::memcpy(into + (position - offset), chunk->bytes.get() + (position - at), take);
            position += take;
        }
        return true;
    }

    // Copies [offset, offset + count) out of the kept chunks: the bytes
    // placed (fewer where the device ends), -1 when a chunk of it failed to
    // read ahead (that mark is then dropped: the reader reads it finer), -3
    // when a chunk is not kept.
    std::int64_t copyOut(std::uint8_t* into, std::int64_t count, std::uint64_t offset) {
        const std::lock_guard hold(lock);
        const std::uint64_t end = offset + static_cast<std::uint64_t>(count);
        for (std::uint64_t at = chunkStart(offset); at < end; at += chunkBytes) {
            const auto found = chunks.find(at);
            if (found == chunks.end()) return -3;
            if (!found->second->bytes) {
                // Failed chunks hold no buffer.
                for (std::uint64_t failed = chunkStart(offset); failed < end; failed += chunkBytes)
                    if (const auto mark = chunks.find(failed); mark != chunks.end() && !mark->second->bytes)
                        chunks.erase(mark);
                return -1;
            }
            if (found->second->valid < chunkBytes) break;
        }
        std::uint64_t position = offset;
        while (position < end) {
            const std::uint64_t at = chunkStart(position);
            Chunk& chunk = *chunks.at(at);
            chunk.lastUse = ++uses;
            const std::uint64_t within = position - at;
            if (chunk.valid <= within) break;
            const std::uint64_t take = std::min(chunk.valid - within, end - position);
            std::memcpy(into + (position - offset), chunk.bytes.get() + within, take);
            position += take;
            if (chunk.valid < chunkBytes) break;
        }
        return static_cast<std::int64_t>(position - offset);
    }
};

// Merged, disjoint stretches keyed by their start, the reads of the source
// under way, and what tells its readers to stop.
struct KnownUnreadable::Record {
    struct Flight {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::uint64_t id = 0;
    };

    mutable std::mutex lock;
    std::condition_variable landed;
    std::map<std::uint64_t, std::uint64_t> ends;
    std::atomic<bool> any{false};
    int holders = 0;
    std::vector<Flight> flights;
    std::uint64_t nextFlight = 0;
    std::vector<std::pair<const KnownUnreadable*, std::function<bool()>>> stops;
    std::atomic<int> stopQueries{0};
    // How far a read near a known block may lie: readaheadReach of the source.
    std::uint64_t nearReach = knownBlockReach;
    // The retries' direct descriptor, opened once for the record's life. Its
    // own lock: a device's open may take seconds, and the other readers of
    // the source go on meanwhile unless they need it too.
    std::mutex directLock;
    bool directOpened = false;
    std::shared_ptr<DirectDescriptor> direct;
    // A block device's reads, made directly; null for a file.
    std::unique_ptr<DeviceChunks> device;
    // The failed pieces whose finer reads a stop request cut short: once a
    // stop was asked, no read asks them again.
    std::vector<UnreadableRange> cutShort;
    std::atomic<bool> anyCutShort{false};

    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() {
        if (!device || !device->worker.joinable()) return;
        {
            const std::lock_guard hold(device->lock);
            device->ending = true;
        }
        device->wake.notify_all();
        device->worker.join();
    }

    std::shared_ptr<DirectDescriptor> directDescriptor(int fd) {
        const std::lock_guard hold(directLock);
        if (!directOpened) {
            directOpened = true;
            direct = openDirectDescriptor(fd);
        }
        return direct;
    }

    /// The direct descriptor of a block device read directly, else -1.
    int deviceDescriptor(int fd) {
        if (!device) return -1;
        const std::shared_ptr<DirectDescriptor> opened = directDescriptor(fd);
        return opened->fd >= 0 && !opened->refused.load(std::memory_order_acquire) ? opened->fd : -1;
    }

    void refuseDirectReads() {
        const std::lock_guard hold(directLock);
        if (direct) direct->refused.store(true, std::memory_order_release);
    }

    /// The stretch a read of [from, to) keeps others' reads from: on a
    /// device read in chunks, the chunks it may read.
    std::pair<std::uint64_t, std::uint64_t> flightSpan(std::uint64_t from, std::uint64_t to) const {
        if (!device) return {from, to};
        return {DeviceChunks::chunkStart(from), std::max(to, DeviceChunks::chunkEnd(to))};
    }

    /// A read of a block device read directly: from the chunks kept or read
    /// now, or, where a chunk holds a known stretch or the read is large,
    /// exactly the sectors asked. When the chunks' read fails and
    /// `exactAfterFailure`, the sectors asked are read once more alone (a
    /// reader that does not read finer itself). -2 where the device is read
    /// through the cache.
    std::int64_t readDirect(int fd, std::uint8_t* into, std::int64_t count, std::uint64_t offset,
                            bool exactAfterFailure) {
        const int directFd = deviceDescriptor(fd);
        if (directFd < 0) return -2;
        count = static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), maximumOffset - offset));
        if (count <= 0) return 0;
        const std::uint64_t end = offset + static_cast<std::uint64_t>(count);
        const std::uint64_t from = DeviceChunks::chunkStart(offset);
        const std::uint64_t to = DeviceChunks::chunkEnd(end);
        const bool inChunks = to - from <= DeviceChunks::chunksKept / 2 * DeviceChunks::chunkBytes &&
                              !firstWithin(from, to).has_value();
        if (inChunks) {
            std::int64_t got = device->copyOut(into, count, offset);
            if (got == -3) {
                if (device->fetch(directFd, from, to, false)) {
                    got = device->copyOut(into, count, offset);
                } else if (errno == EINVAL) {
                    refuseDirectReads();
                    return -2;
                } else {
                    got = -1;
                }
            }
            if (got != -3 && (got >= 0 || !exactAfterFailure || (from == offset && to == end))) return got;
        }
        const int block = blockSize(fd);
        const std::int64_t got = readDirectWindow(directFd, static_cast<std::uint64_t>(std::max(block, 512)), into,
                                                  count, offset);
        if (got == -2) refuseDirectReads();
        return got;
    }

    /// A read of a block device read directly that the kept chunks hold
    /// whole, copied out without waiting on the reads under way: it asks the
    /// device nothing, so it meets no block of theirs. False where they do
    /// not hold it, a known stretch lies near it or a stop cut a piece of it
    /// short: it is then read as any other.
    bool copyKept(std::uint8_t* into, std::uint64_t offset, std::uint64_t end) {
        if (!device || offset >= end || near(offset, end) || stoppedBefore(offset, end)) return false;
        return device->copyWhole(into, offset, end);
    }

    /// Starts reading [offset, offset + length) of a block device read
    /// directly, on the record's own thread, unless a stop was asked, a read
    /// of it is under way or a known stretch lies in its chunks. False where
    /// the device is read through the cache.
    bool readAhead(int fd, std::uint64_t offset, std::uint64_t length) {
        const int directFd = deviceDescriptor(fd);
        if (directFd < 0) return false;
        if (length == 0 || offset >= maximumOffset || stopRequested()) return true;
        const std::uint64_t from = DeviceChunks::chunkStart(offset);
        const std::uint64_t to = DeviceChunks::chunkEnd(offset + std::min(length, maximumOffset - offset));
        if (firstWithin(from, to)) return true;
        // The chunks kept or read already at its start are left out, so
        // that the reads ahead of two windows, which share a chunk, both go
        // on, each one read.
        for (std::uint64_t at = from; at < to; at += DeviceChunks::chunkBytes) {
            if (device->holds(at)) continue;
            const std::optional<std::uint64_t> flight = tryTakeOff(at, to);
            if (!flight) continue;
            {
                const std::lock_guard hold(device->lock);
                device->queue.push_back({at, to, *flight});
                if (!device->worker.joinable())
                    device->worker = std::thread([this, directFd] { readAheadLoop(directFd); });
            }
            device->wake.notify_one();
            break;
        }
        return true;
    }

    void readAheadLoop(int directFd) {
        for (;;) {
            DeviceChunks::Ahead ahead;
            {
                std::unique_lock hold(device->lock);
                device->wake.wait(hold, [&] { return device->ending || !device->queue.empty(); });
                if (device->queue.empty()) return;
                ahead = device->queue.front();
                device->queue.pop_front();
                if (device->ending) {
                    hold.unlock();
                    land(ahead.flight);
                    continue;
                }
            }
            if (!stopRequested()) device->fetch(directFd, ahead.from, ahead.to, true);
            land(ahead.flight);
        }
    }

    /// Notes the rest of a failed piece whose finer reads a stop cut short.
    void addCutShort(UnreadableRange rest) {
        if (rest.length == 0) return;
        const std::lock_guard hold(lock);
        cutShort.push_back(rest);
        anyCutShort.store(true, std::memory_order_release);
    }

    /// Whether a stop was asked and [offset, end) touches a piece it cut short.
    bool stoppedBefore(std::uint64_t offset, std::uint64_t end) const {
        if (!anyCutShort.load(std::memory_order_acquire) || !stopRequested()) return false;
        const std::lock_guard hold(lock);
        return std::any_of(cutShort.begin(), cutShort.end(), [&](const UnreadableRange& rest) {
            return rest.offset < end && offset < rest.offset + rest.length;
        });
    }

    std::vector<UnreadableRange> within(std::uint64_t offset, std::uint64_t end) const {
        std::vector<UnreadableRange> found;
        if (!any.load(std::memory_order_acquire)) return found;
        const std::lock_guard hold(lock);
        auto at = ends.upper_bound(offset);
        if (at != ends.begin()) --at;
        for (; at != ends.end() && at->first < end; ++at) {
            const std::uint64_t from = std::max(at->first, offset);
            const std::uint64_t to = std::min(at->second, end);
            if (from < to) found.push_back({from, to - from});
        }
        return found;
    }

    /// Whether a known stretch lies within nearReach of [offset, end).
    bool near(std::uint64_t offset, std::uint64_t end) const {
        return firstWithin(offset - std::min(offset, nearReach), end + std::min(nearReach, UINT64_MAX - end)).has_value();
    }

    /// The first known stretch that reaches into [offset, end), clipped to it.
    std::optional<UnreadableRange> firstWithin(std::uint64_t offset, std::uint64_t end) const {
        if (!any.load(std::memory_order_acquire)) return std::nullopt;
        const std::lock_guard hold(lock);
        auto at = ends.upper_bound(offset);
        if (at != ends.begin() && std::prev(at)->second > offset) --at;
        if (at == ends.end() || at->first >= end) return std::nullopt;
        const std::uint64_t from = std::max(at->first, offset);
        return UnreadableRange{from, std::min(at->second, end) - from};
    }

    void add(UnreadableRange bad) {
        if (bad.length == 0) return;
        const std::lock_guard hold(lock);
        std::uint64_t from = bad.offset;
        std::uint64_t to = bad.offset + bad.length;
        auto at = ends.upper_bound(from);
        if (at != ends.begin() && std::prev(at)->second >= from) --at;
        while (at != ends.end() && at->first <= to) {
            from = std::min(from, at->first);
            to = std::max(to, at->second);
            at = ends.erase(at);
        }
        ends.emplace(from, to);
        any.store(true, std::memory_order_release);
    }

    bool stopRequested() const {
        if (stopQueries.load(std::memory_order_acquire) == 0) return false;
        const std::lock_guard hold(lock);
        return std::any_of(stops.begin(), stops.end(), [](const auto& stop) { return stop.second(); });
    }

    // Waits until no read under way overlaps [from, to), then counts this
    // one in: two reads never ask the source for one block at once, so the
    // later one finds what the earlier one met in the record. A read waits
    // holding no flight, so readers never wait on each other in a circle.
    std::uint64_t takeOff(std::uint64_t from, std::uint64_t to) {
        std::unique_lock hold(lock);
        landed.wait(hold, [&] {
            return std::none_of(flights.begin(), flights.end(),
                                [&](const Flight& flight) { return flight.from < to && from < flight.to; });
        });
        const std::uint64_t id = nextFlight++;
        flights.push_back({from, to, id});
        return id;
    }

    // As takeOff, but none when a read under way overlaps [from, to).
    std::optional<std::uint64_t> tryTakeOff(std::uint64_t from, std::uint64_t to) {
        const std::lock_guard hold(lock);
        if (std::any_of(flights.begin(), flights.end(),
                        [&](const Flight& flight) { return flight.from < to && from < flight.to; }))
            return std::nullopt;
        const std::uint64_t id = nextFlight++;
        flights.push_back({from, to, id});
        return id;
    }

    void land(std::uint64_t id) {
        {
            const std::lock_guard hold(lock);
            std::erase_if(flights, [&](const Flight& flight) { return flight.id == id; });
        }
        landed.notify_all();
    }
};

namespace {

// The records of the descriptors that have one. Most processes never make
// one, so a read asks the table only while some record lives.
std::atomic<int> recordsLiving{0};
std::mutex recordsLock;
std::unordered_map<int, std::shared_ptr<KnownUnreadable::Record>>& records() {
    // Never destroyed: a worker may still read while exit() runs.
    static auto* table = new std::unordered_map<int, std::shared_ptr<KnownUnreadable::Record>>();
    return *table;
}

std::shared_ptr<KnownUnreadable::Record> recordOf(int fd) {
    if (recordsLiving.load(std::memory_order_acquire) == 0) return nullptr;
    const std::lock_guard hold(recordsLock);
    const auto found = records().find(fd);
    return found == records().end() ? nullptr : found->second;
}

std::shared_ptr<DirectDescriptor> recordsDirectDescriptor(int fd) {
    const std::shared_ptr<KnownUnreadable::Record> record = recordOf(fd);
    return record ? record->directDescriptor(fd) : nullptr;
}

std::int64_t readThroughRecord(int fd, std::uint8_t* into, std::int64_t count, std::uint64_t offset) {
    const std::shared_ptr<KnownUnreadable::Record> record = recordOf(fd);
    if (!record || !record->device) return -2;
    return record->readDirect(fd, into, count, offset, true);
}

// A read of the source under way, from its take-off to its landing.
struct Landing {
    KnownUnreadable::Record& record;
    std::uint64_t id;
    ~Landing() { record.land(id); }
};

// One readAroundBadBlocks call. Reads go from coarse to fine: the whole
// range, then 64 KiB pieces, then single blocks, then single sectors where
// retries read finer than a block; only a failed read is read again finer,
// and only at a step that splits it (the same bytes are never asked twice
// in a row), so readable bytes are read once and a bad sector once at each
// step finer than the read that met it. Every read after the first goes
// through RetryReads, without readahead. Pieces end on multiples of their
// size, so a bad stretch reported is made of whole blocks or sectors of the
// device. With a record of the source, every piece looks there first and
// leaves out what is known to fail, each failing sector or block is written
// there the moment it fails (the whole of it, whatever part was asked), and
// a stop request ends the read between two of its reads.
class AroundReader {
public:
    AroundReader(int fd, std::uint8_t* into, std::uint64_t offset, std::uint64_t end, int blockSize,
                 std::uint64_t expectedSize, KnownUnreadable::Record* record)
        : fd_(fd), into_(into), offset_(offset), limit_(end), blockSize_(blockSize), expectedSize_(expectedSize),
          retry_(fd, blockSize), record_(record) {}

    RangeRead run() {
        // A read near a block known to fail is made as the retries are, without
        // readahead: the kernel's window around a buffered read would ask that
        // block again, and a device's cache fails a whole folio around it.
        if (record_)
            nearKnown_ = record_->near(offset_, limit_);
        const std::uint64_t reached = readSpan(offset_, limit_, 0);
        result_.bytesPlaced = static_cast<std::int64_t>(std::min(reached, limit_) - offset_);
        return std::move(result_);
    }

private:
    // The read size of each level; the finest level is known once a read failed.
    const std::vector<std::int64_t>& steps() {
        if (steps_.size() == 1) {
            const std::int64_t block = salvageBlockBytes(blockSize_);
            steps_.push_back(salvagePieceBytes);
            steps_.push_back(block);
            if (const std::int64_t sector = retry_.sectorBytes(); sector < block) steps_.push_back(sector);
        }
        return steps_;
    }

    static bool splits(std::uint64_t from, std::uint64_t to, std::int64_t step) {
        const auto size = static_cast<std::uint64_t>(step);
        return from / size != (to - 1) / size;
    }

    void markUnreadable(std::uint64_t from, std::uint64_t to) {
        std::memset(into_ + (from - offset_), 0, to - from);
        appendUnreadable(result_.unreadable, {from, to - from});
        result_.bytesUnreadable += to - from;
    }

    // Reads [from, to) with the step of `level`; returns where reading
    // stopped (`to`, the source's end, or where a stop request came).
    std::uint64_t readSpan(std::uint64_t from, std::uint64_t to, std::size_t level) {
        std::uint64_t position = from;
        while (position < std::min(to, limit_)) {
            const std::uint64_t stop = std::min(to, limit_);
            std::uint64_t want = stop - position;
            if (const auto step = static_cast<std::uint64_t>(steps_[level]); step > 0)
                want = std::min(want, (position / step + 1) * step - position);
            if (record_) {
                if (const auto known = record_->firstWithin(position, position + want)) {
                    if (known->offset == position) {
                        markUnreadable(position, position + known->length);
                        position += known->length;
                        continue;
                    }
                    want = known->offset - position;
                }
                // The first read is made whatever a stop asks, so a reader
                // always gets on, unless it would ask again a piece whose
                // finer reads a stop cut short.
                if ((readsMade_ > 0 && record_->stopRequested()) ||
                    (readsMade_ == 0 && record_->stoppedBefore(position, position + want))) {
                    // A failed piece read finer is left part read: what is
                    // left of it is not asked again after the stop.
                    if (level > 0) record_->addCutShort({position, std::min(to, limit_) - position});
                    result_.stopped = true;
                    return position;
                }
            }
            auto* const destination = into_ + (position - offset_);
            ++readsMade_;
            bool direct = level > 0 || nearKnown_;
            std::int64_t got = -2;
            if (!direct && record_) {
                // A block device its record reads directly: a failing read
                // ends at once and is read again finer below.
                got = record_->readDirect(fd_, destination, static_cast<std::int64_t>(want), position, false);
                direct = got != -2;
            }
            if (got == -2)
                got = level == 0 && !nearKnown_
                          ? readBuffered(fd_, destination, static_cast<std::int64_t>(want), position, blockSize_)
                          : retry_.read(destination, static_cast<std::int64_t>(want), position);
            if (got > 0) {
                // A short read: the next piece starts right behind it.
                position += static_cast<std::uint64_t>(got);
                if (direct || blockSize_ <= 0 || static_cast<std::uint64_t>(got) >= want) continue;
                // A device's buffered read ends short at a page it could not
                // read (or at the device's end). Asked through the cache
                // again, the rest would reach the device a page at a time,
                // the failed page once more among them: it is read as a
                // failed piece is, and the pages the failed batch left
                // unread leave the cache.
                want -= static_cast<std::uint64_t>(got);
                dropFailedPages(fd_, position, want);
                restoreReadaheadAfterFailure(fd_);
            } else if (got == 0) {
                // Nothing at all: the source ends here, whether it shrank or
                // was shorter than the range from the start.
                remeasure();
                limit_ = std::min(limit_, position);
                return position;
            }
            if (remeasure() && position >= limit_) return position;
            const std::uint64_t pieceEnd = std::min(position + want, limit_);
            // The next step that reads the failed piece in more than one
            // read; the finest step reads it once more only when the failed
            // read was the first, made with readahead.
            const std::size_t finest = steps().size() - 1;
            std::size_t next = level + 1;
            while (next < finest && !splits(position, pieceEnd, steps_[next])) ++next;
            if (level < finest && (level == 0 || splits(position, pieceEnd, steps_[next]))) {
                const std::uint64_t reached = readSpan(position, pieceEnd, next);
                if (reached < pieceEnd) {
                    // Stopped, or the source ended: after a stop, the rest of
                    // the failed piece is not asked again.
                    if (result_.stopped && record_) record_->addCutShort({reached, pieceEnd - reached});
                    return reached;
                }
            } else {
                markUnreadable(position, pieceEnd);
                if (record_) {
                    // The whole sector or block failed, not only the bytes asked.
                    const auto unit = static_cast<std::uint64_t>(steps_[finest]);
                    const std::uint64_t unitStart = position / unit * unit;
                    const std::uint64_t unitEnd = ((pieceEnd - 1) / unit + 1) * unit;
                    record_->add({unitStart, unitEnd - unitStart});
                }
            }
            position = pieceEnd;
        }
        return std::min(position, limit_);
    }

    // Measures the source once per call; true when it is shorter than it was.
    bool remeasure() {
        if (!measured_) {
            measured_ = true;
            const std::uint64_t now = measureByteSize(fd_);
            if (now < expectedSize_) {
                result_.sourceNowEndsAt = now;
                limit_ = std::min(limit_, std::max(now, offset_));
            }
        }
        return result_.sourceNowEndsAt.has_value();
    }

    int fd_;
    std::uint8_t* into_;
    std::uint64_t offset_;
    std::uint64_t limit_;
    int blockSize_;
    std::uint64_t expectedSize_;
    RetryReads retry_;
    KnownUnreadable::Record* record_;
    std::vector<std::int64_t> steps_{0};
    bool measured_ = false;
    bool nearKnown_ = false;
    std::uint64_t readsMade_ = 0;
    RangeRead result_;
};

}  // namespace

KnownUnreadable::KnownUnreadable(int fd, std::function<bool()> shouldStop) : fd_(fd) {
    const std::lock_guard hold(recordsLock);
    std::shared_ptr<Record>& record = records()[fd];
    if (!record) {
        record = std::make_shared<Record>();
        record->nearReach = readaheadReach(fd);
        if (readsDeviceDirectly(fd)) record->device = std::make_unique<DeviceChunks>();
        recordsLiving.fetch_add(1, std::memory_order_release);
    }
    ++record->holders;
    record_ = record;
    if (shouldStop) {
        const std::lock_guard holdRecord(record_->lock);
        record_->stops.emplace_back(this, std::move(shouldStop));
        record_->stopQueries.fetch_add(1, std::memory_order_release);
    }
}

KnownUnreadable::~KnownUnreadable() {
    {
        const std::lock_guard holdRecord(record_->lock);
        const auto before = record_->stops.size();
        std::erase_if(record_->stops, [&](const auto& stop) { return stop.first == this; });
        if (record_->stops.size() < before) record_->stopQueries.fetch_sub(1, std::memory_order_release);
    }
    const std::lock_guard hold(recordsLock);
    if (--record_->holders == 0) {
        records().erase(fd_);
        recordsLiving.fetch_sub(1, std::memory_order_release);
    }
}

std::vector<UnreadableRange> KnownUnreadable::within(std::uint64_t offset, std::uint64_t length) const {
    return record_->within(offset, offset + std::min(length, UINT64_MAX - offset));
}

RangeRead readAroundBadBlocks(int fd, void* into, std::int64_t count, std::uint64_t offset, int blockSizeValue,
                              std::uint64_t expectedSize) {
    if (count <= 0 || offset >= maximumOffset) return {};
    const std::uint64_t length = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), maximumOffset - offset);
    const std::uint64_t end = offset + length;
    auto* const bytes = static_cast<std::uint8_t*>(into);
    const std::shared_ptr<KnownUnreadable::Record> record = recordOf(fd);
    if (!record) return AroundReader(fd, bytes, offset, end, blockSizeValue, expectedSize, nullptr).run();
    if (record->copyKept(bytes, offset, end)) {
        RangeRead kept;
        kept.bytesPlaced = static_cast<std::int64_t>(length);
        return kept;
    }
    const auto [flightFrom, flightTo] = record->flightSpan(offset, end);
    const Landing landing{*record, record->takeOff(flightFrom, flightTo)};
    return AroundReader(fd, bytes, offset, end, blockSizeValue, expectedSize, record.get()).run();
}

std::optional<std::vector<std::uint8_t>> readBytes(int fd, std::uint64_t offset, std::int64_t count, bool exact,
                                                   std::optional<int> blockSizeValue) {
    if (count <= 0) return std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> bytes;
    try {
        bytes.assign(static_cast<std::size_t>(count), 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const std::shared_ptr<KnownUnreadable::Record> record = recordOf(fd);
    std::int64_t got = 0;
    if (!record) {
        got = preadAligned(fd, bytes.data(), count, offset, blockSizeValue);
    } else {
        const std::uint64_t end = offset + std::min<std::uint64_t>(static_cast<std::uint64_t>(count), UINT64_MAX - offset);
        if (record->copyKept(bytes.data(), offset, end)) return bytes;
        const auto [flightFrom, flightTo] = record->flightSpan(offset, end);
        const Landing landing{*record, record->takeOff(flightFrom, flightTo)};
        // A block known to fail is not asked again: the read stops before it.
        if (const auto known = record->firstWithin(offset, end)) {
            if (exact || known->offset == offset) return std::nullopt;
            count = static_cast<std::int64_t>(known->offset - offset);
        }
        // Nor, once a stop was asked, a piece whose finer reads it cut short.
        if (record->stoppedBefore(offset, offset + static_cast<std::uint64_t>(count))) return std::nullopt;
        // Near one, the read is made as the retries are, without readahead,
        // which would ask the block again; a block device its record reads
        // directly is read so everywhere.
        const int block = blockSizeValue ? *blockSizeValue : blockSize(fd);
        if (record->near(offset, end))
            got = RetryReads(fd, block).read(bytes.data(), count, offset);
        else if (got = record->readDirect(fd, bytes.data(), count, offset, true); got == -2)
            got = readBuffered(fd, bytes.data(), count, offset, block);
    }
    if (exact) {
        if (got != count) return std::nullopt;
        return bytes;
    }
    if (got <= 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

bool readAheadDirectly(int fd, std::uint64_t offset, std::uint64_t length) {
    const std::shared_ptr<KnownUnreadable::Record> record = recordOf(fd);
    return record && record->readAhead(fd, offset, length);
}

std::optional<std::uint64_t> directlyKeptBytes(int fd) {
    const std::shared_ptr<KnownUnreadable::Record> record = recordOf(fd);
    if (!record || record->deviceDescriptor(fd) < 0) return std::nullopt;
    return DeviceChunks::chunksKept * DeviceChunks::chunkBytes;
}

ExtentDigest computeRangeDigest(int fd, std::uint64_t offset, std::int64_t length, std::int64_t maxBytes,
                                std::optional<int> blockSizeValue) {
    const int block = blockSizeValue ? *blockSizeValue : blockSize(fd);
    ivra::Sha256Stream hash;
    ExtentDigest result;
    std::int64_t budget = (length < 0 || maxBytes < 0) ? 0 : std::min(length, maxBytes);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(hashChunkBytes));
    std::uint64_t position = offset;
    while (budget > 0) {
        const std::int64_t want = std::min(budget, hashChunkBytes);
        // The size is not known here: any shrink reads as the source's end.
        const RangeRead got = readAroundBadBlocks(fd, buffer.data(), want, position, block, UINT64_MAX);
        if (got.bytesUnreadable > 0) result.hadReadFailure = true;
        if (got.bytesPlaced < 1) break;
        hash.update(buffer.data(), static_cast<std::size_t>(got.bytesPlaced));
        position += static_cast<std::uint64_t>(got.bytesPlaced);
        budget -= got.bytesPlaced;
        if (got.bytesPlaced < want) break;
    }
    result.sha256 = hash.hexDigest();
    return result;
}

std::string computeSHA256(int fd, std::uint64_t offset, std::int64_t length, std::int64_t maxBytes,
                          std::optional<int> blockSizeValue) {
    return computeRangeDigest(fd, offset, length, maxBytes, blockSizeValue).sha256;
}

ExtentDigest computeExtentDigest(int fd, const std::vector<FileByteExtent>& extents, std::int64_t maxBytes,
                                 std::optional<int> blockSizeValue) {
    const int block = blockSizeValue ? *blockSizeValue : blockSize(fd);
    ivra::Sha256Stream hash;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(hashChunkBytes));
    std::int64_t budget = std::max<std::int64_t>(0, maxBytes);
    ExtentDigest result;
    auto feedZeros = [&](std::int64_t count) {
        while (count > 0) {
            const std::int64_t piece = std::min(count, zeroChunkBytes);
            hash.update(zeros.data(), static_cast<std::size_t>(piece));
            count -= piece;
        }
    };
    for (const FileByteExtent& extent : extents) {
        if (budget < 1) break;
        if (extent.length <= 0) continue;
        std::int64_t share = std::min(budget, extent.length);
        budget -= share;
        if (extent.isSparse) {
            feedZeros(share);
            continue;
        }
        std::uint64_t position = extent.offset;
        while (share > 0) {
            const std::int64_t want = std::min(share, hashChunkBytes);
            // Unreadable blocks come back as zeros, as the recovery copy writes them.
            const RangeRead got = readAroundBadBlocks(fd, buffer.data(), want, position, block, UINT64_MAX);
            if (got.bytesUnreadable > 0) result.hadReadFailure = true;
            if (got.bytesPlaced < 1) {
                // The source ends inside this run: the copy fills the rest of
                // the run with zeros and goes on with the next run.
                result.hadReadFailure = true;
                feedZeros(share);
                break;
            }
            hash.update(buffer.data(), static_cast<std::size_t>(got.bytesPlaced));
            position += static_cast<std::uint64_t>(got.bytesPlaced);
            share -= got.bytesPlaced;
        }
    }
    result.sha256 = hash.hexDigest();
    return result;
}

std::string computeSHA256(int fd, const std::vector<FileByteExtent>& extents, std::int64_t maxBytes,
                          std::optional<int> blockSizeValue) {
    return computeExtentDigest(fd, extents, maxBytes, blockSizeValue).sha256;
}

std::uint16_t readUInt16LE(std::span<const std::uint8_t> bytes, std::size_t at) { return readLE<std::uint16_t>(bytes, at); }
std::uint32_t readUInt32LE(std::span<const std::uint8_t> bytes, std::size_t at) { return readLE<std::uint32_t>(bytes, at); }
std::uint64_t readUInt64LE(std::span<const std::uint8_t> bytes, std::size_t at) { return readLE<std::uint64_t>(bytes, at); }
std::uint16_t readUInt16BE(std::span<const std::uint8_t> bytes, std::size_t at) { return readBE<std::uint16_t>(bytes, at); }
std::uint32_t readUInt32BE(std::span<const std::uint8_t> bytes, std::size_t at) { return readBE<std::uint32_t>(bytes, at); }

std::string formatHexDump(std::span<const std::uint8_t> bytes, std::uint64_t baseOffset, std::size_t maxBytes) {
    const std::size_t count = std::min(bytes.size(), maxBytes);
    if (count == 0) return {};
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    // Offset (8+ digits), two blanks, 16 cells of 3, the extra blank, "  |", 16 characters, "|", line feed.
    constexpr std::size_t lineBytes = 8 + 2 + 48 + 1 + 3 + 16 + 1 + 1;
    std::string text;
    text.reserve((count + 15) / 16 * lineBytes);
    char offsetText[24];
    for (std::size_t lineStart = 0; lineStart < count; lineStart += 16) {
        if (lineStart > 0) text.push_back('\n');
        std::snprintf(offsetText, sizeof offsetText, "%08llX", static_cast<unsigned long long>(baseOffset + lineStart));
        text += offsetText;
        text += "  ";
        for (std::size_t i = 0; i < 16; ++i) {
            if (i == 8) text.push_back(' ');
            if (lineStart + i < count) {
                const std::uint8_t byte = bytes[lineStart + i];
                text.push_back(hexDigits[byte >> 4]);
                text.push_back(hexDigits[byte & 0xF]);
            } else {
                text += "  ";
            }
            if (i < 15) text.push_back(' ');
        }
        text += "  |";
        for (std::size_t i = 0; i < 16; ++i) {
            if (lineStart + i < count) {
                const std::uint8_t byte = bytes[lineStart + i];
                text.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
            } else {
                text.push_back(' ');
            }
        }
        text.push_back('|');
    }
    return text;
}

}  // namespace lumbra::RawSourceReader

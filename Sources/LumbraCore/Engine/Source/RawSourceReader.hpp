#pragma once
// The one place where the recovery engines touch the bytes of a source: a disk
// image, a block device, or a descriptor handed over by the privileged open.
// The caller owns the descriptor; the only state kept is the readahead advice
// of the descriptors that were advised, failed a read or had readahead
// switched off by retries. Nothing here writes to the source, moves the
// descriptor's file position (except the size probe's seek back to 0) or
// throws.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::RawSourceReader {

/// Offsets at or above 2^63 cannot be passed to the kernel; they count as past the end.
inline constexpr std::uint64_t maximumOffset = 0x7FFF'FFFF'FFFF'FFFFULL;

/// The device's logical block size when it is a power of two in 512...65536;
/// 4096 for another block or character device; 0 for a regular file or when
/// the descriptor cannot be examined.
int blockSize(int fd);

/// Size in bytes: the file size, else the device size, else the end found by
/// seeking (the position is set back to 0); 0 when nothing works.
std::uint64_t measureByteSize(int fd);

/// True when the descriptor is a character or block device.
bool isDevice(int fd);

/// One positioned read of `count` bytes at `offset` into `into`, reading the
/// covering block-aligned window when the device needs aligned transfers.
/// Returns the bytes placed (fewer near the end), 0 when the source ends at or
/// before `offset`, -1 on a read error. `blockSize` absent: asks blockSize(fd).
/// A failed read puts the descriptor's readahead advice back (the kernel
/// shrinks the window on each failure), unless retries hold it off.
std::int64_t preadAligned(int fd, void* into, std::int64_t count, std::uint64_t offset,
                          std::optional<int> blockSize = std::nullopt);

/// A stretch of the source that could not be read.
struct UnreadableRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const UnreadableRange&, const UnreadableRange&) = default;
};

/// What readAroundBadBlocks got of a range.
struct RangeRead {
    /// Bytes of `into`, from its start, that stand for the source: readable
    /// bytes and the zeros of unreadable blocks, up to the source's end.
    std::int64_t bytesPlaced = 0;
    /// The blocks that failed, ascending, adjacent ones merged; their bytes
    /// in `into` are zeros.
    std::vector<UnreadableRange> unreadable;
    std::uint64_t bytesUnreadable = 0;
    /// Set when the source turned out shorter than the size it was opened
    /// with: its size now. Bytes past it are neither placed nor unreadable.
    std::optional<std::uint64_t> sourceNowEndsAt;
    /// Set when a stop request of the source's KnownUnreadable record ended
    /// the read between two of its reads: `bytesPlaced` then counts only the
    /// bytes read before it, and what follows is neither read nor unreadable.
    bool stopped = false;
};

/// The size of the block reads a failing stretch is read in: the source's
/// block size, at least 4 KiB.
std::int64_t salvageBlockBytes(int blockSize);

/// Tells the kernel that `fd` is read front to back, so it reads ahead
/// generously. RetryReads switches readahead off while it retries and puts
/// this advice back afterwards. Advice only: never fails.
void adviseSequentialReads(int fd);

/// The reads that retry a range whose read failed. They are made without
/// readahead: a buffered read of a block device or file pulls in the window
/// around it, which fails as a whole when one block in it is bad. Where the
/// file or device can be opened a second time for direct reads, reads finer
/// than a block (salvageBlockBytes), which the page cache cannot give, and
/// every read of a device (whose cache fails a whole folio around a bad
/// block) go through that descriptor, exact to the logical sector. The other
/// reads go through `fd` with readahead switched off on its open file for as
/// long as this object lives, the earlier advice put back after; so do all of
/// them where no second descriptor can be opened (one handed over by the
/// privileged open: its retries stop at the block). Nothing is opened or
/// advised before it is needed. Where the descriptor has a KnownUnreadable
/// record, the second descriptor is the record's, opened once for all the
/// source's readers while the record lives (a device's open runs in a
/// child process, which costs milliseconds); else each object opens its own.
/// Not thread-safe; several objects over one descriptor may live at once.
struct DirectDescriptor;

class RetryReads {
public:
    RetryReads(int fd, int blockSize);
    ~RetryReads();
    RetryReads(const RetryReads&) = delete;
    RetryReads& operator=(const RetryReads&) = delete;

    /// As preadAligned: the bytes placed, 0 at the end, -1 on a read error.
    std::int64_t read(void* into, std::int64_t count, std::uint64_t offset);
    /// The finest read worth retrying a failed block in: the logical sector
    /// (512 bytes for a file) when reads go direct, else salvageBlockBytes.
    std::int64_t sectorBytes();
    /// As read, through the direct descriptor only: -2 where there is none
    /// (or the file system refuses direct reads).
    std::int64_t readDirectly(void* into, std::int64_t count, std::uint64_t offset);

private:
    void prepare();
    std::int64_t readDirect(std::uint8_t* into, std::int64_t count, std::uint64_t offset);
    void holdReadaheadOff();

    int fd_;
    int blockSize_;
    bool prepared_ = false;
    std::shared_ptr<DirectDescriptor> direct_;
    int directFd_ = -1;
    std::uint64_t directAlignment_ = 0;
    bool directIsDevice_ = false;
    bool readaheadHeld_ = false;
    std::uint8_t* bounce_ = nullptr;
    std::size_t bounceBytes_ = 0;
};

/// Whether this process reads block devices directly (KnownUnreadable's
/// chunks, PassReads), which it does unless told otherwise before its first
/// read. A direct read waits for the device where no signal ends it, not even
/// the one that ends the process, while a read through the kernel's cache
/// waits where that signal ends it: the studio, whose quit must end the
/// process while a device holds a read, reads devices through the cache (and
/// directly only near a known bad block); a command-line run, which a stop
/// request must reach between any two failing reads, directly.
void readBlockDevicesDirectly(bool directly);

/// The reads of a pass over a source front to back in large blocks (a
/// clone's first pass): a block device is read directly, through RetryReads'
/// second descriptor, so a failing block is one failing read of the device
/// and a stop is seen after it, rather than the kernel's retries of its
/// readahead a page at a time inside one read; a file, or a device that
/// cannot be opened so, through preadAligned.
class PassReads {
public:
    PassReads(int fd, int blockSize);
    /// As preadAligned.
    std::int64_t read(void* into, std::int64_t count, std::uint64_t offset);

private:
    int fd_;
    int blockSize_;
    bool device_;
    RetryReads direct_;
};

/// Reads `count` bytes at `offset` the way a failing disk must be read: one
/// read of the whole range first; when it fails, the range again in 64 KiB
/// pieces, a piece that fails block by block (salvageBlockBytes), and a
/// block that fails sector by sector where RetryReads reads finer, so every
/// sector that reads is returned and a bad stretch costs one attempt per
/// step (a step that would read a failed piece whole again is passed over).
/// Every read after the first is a RetryReads read, without readahead.
/// Failed stretches are left as zeros in `into` and listed. When the
/// source ends, or a read fails, its size is measured again: a source that
/// is now shorter than `expectedSize` (the size the caller opened it with)
/// ends the read at its new end. Where the descriptor has a KnownUnreadable
/// record, every read of the range, retries included, leaves out the
/// stretches it knows (a read within reach of one, 1 MiB for a file and
/// four times its readahead size for a device, is made without readahead,
/// which would ask it again), each sector or block that fails goes into the
/// record at once, reads of the source that overlap wait for each other
/// rather than ask one block twice, and a stop request of the record ends
/// the read between two of its reads (`stopped`). Never throws.
RangeRead readAroundBadBlocks(int fd, void* into, std::int64_t count, std::uint64_t offset, int blockSize,
                              std::uint64_t expectedSize);

/// The unreadable stretches of one source that its readers in this process
/// have met, while an object of this class lives: readAroundBadBlocks on that
/// descriptor places zeros for a stretch met before and lists it as
/// unreadable, exactly as a failed read of it does, without asking the source
/// again, and records each stretch it meets. A failing disk may take seconds
/// for every read of a bad block, and a scan's walks, checks, digests and
/// windows all read the same blocks. An object made for a descriptor that has
/// one already shares its record. A block device is read directly while it
/// has a record (O_DIRECT through the record's second descriptor, where it
/// can be opened so): in whole 1 MiB chunks into aligned buffers, the last
/// 64 kept, the next ones read ahead on the record's own thread when its
/// readers ask (readAheadDirectly), and exactly the sectors asked where a
/// chunk holds a known stretch. The kernel's cache, whose readahead over a
/// failed page asks the device again a page at a time inside one read, is
/// never asked, so one failing request is one failing read and a stop is seen
/// between any two. A read overlapping another read of the
/// source under way waits for it, so the two never ask one bad block
/// each. `shouldStop`, when given, is asked between any two reads of a
/// read of the source (its retries above all, which may take seconds each
/// on a failing card) while the object lives: once it answers true, the
/// read ends there, `stopped`; the rest of a failed piece whose finer reads
/// a stop cut short is not asked again by any read after it. readBytes
/// leaves out known stretches too.
/// Safe to use from any thread; the descriptor must stay open while the
/// object lives.
class KnownUnreadable {
public:
    explicit KnownUnreadable(int fd, std::function<bool()> shouldStop = {});
    ~KnownUnreadable();
    KnownUnreadable(const KnownUnreadable&) = delete;
    KnownUnreadable& operator=(const KnownUnreadable&) = delete;

    /// The known stretches that overlap [offset, offset + length), clipped
    /// to it, ascending.
    std::vector<UnreadableRange> within(std::uint64_t offset, std::uint64_t length) const;

    struct Record;

private:
    int fd_;
    std::shared_ptr<Record> record_;
};

/// Starts reading [offset, offset + length) ahead where `fd` is a block
/// device that its KnownUnreadable record reads directly (see that class),
/// and returns at once; false where the kernel's cache serves the source and
/// the caller may ask the kernel to read ahead instead.
bool readAheadDirectly(int fd, std::uint64_t offset, std::uint64_t length);

/// Where `fd` is a block device that its KnownUnreadable record reads
/// directly: the bytes of it the record keeps, the last read, for readers
/// that come back to them (the system's cache keeps a file's); nullopt where
/// the kernel's cache serves the source.
std::optional<std::uint64_t> directlyKeptBytes(int fd);

/// Whether [offset, offset + length) touches a block the read could not get.
bool overlapsUnreadable(const RangeRead& read, std::uint64_t offset, std::uint64_t length);

/// Adds `range` to `ranges` (ascending), merging it with the last one when
/// they touch.
void appendUnreadable(std::vector<UnreadableRange>& ranges, UnreadableRange range);

/// count <= 0: an empty array. Otherwise one preadAligned call. Exact: the
/// array only when all `count` bytes arrived. Not exact: absent when nothing
/// arrived, else the bytes that did. A stretch the descriptor's
/// KnownUnreadable record holds is not asked: the bytes end before it; the
/// read waits for a read of the source under way that overlaps it, and
/// within reach of a known stretch it is made without readahead, as
/// readAroundBadBlocks makes its reads.
std::optional<std::vector<std::uint8_t>> readBytes(int fd, std::uint64_t offset, std::int64_t count,
                                                   bool exact = false, std::optional<int> blockSize = std::nullopt);

/// Result of hashing byte runs: the digest, and whether some stored bytes could
/// not be read (they were hashed as zeros so later bytes keep their positions).
struct ExtentDigest {
    std::string sha256;
    bool hadReadFailure = false;
};

/// SHA-256 (64 lower-case hex characters) of min(length, maxBytes) bytes from
/// `offset`. Blocks that cannot be read are hashed as zeros, as the recovery
/// copy writes them, so the digest describes the bytes a copy gets; the hash
/// stops where the source ends.
std::string computeSHA256(int fd, std::uint64_t offset, std::int64_t length, std::int64_t maxBytes,
                          std::optional<int> blockSize = std::nullopt);
/// The same, telling whether some block could not be read.
ExtentDigest computeRangeDigest(int fd, std::uint64_t offset, std::int64_t length, std::int64_t maxBytes,
                                std::optional<int> blockSize = std::nullopt);

/// SHA-256 of the runs' bytes in order, at most `maxBytes` of them. Sparse runs
/// contribute zeros. An unreadable block of a stored run contributes zeros and
/// the run goes on after it; a run the source ends inside contributes zeros for
/// the rest of its share: exactly what the recovery copy writes.
std::string computeSHA256(int fd, const std::vector<FileByteExtent>& extents, std::int64_t maxBytes,
                          std::optional<int> blockSize = std::nullopt);
ExtentDigest computeExtentDigest(int fd, const std::vector<FileByteExtent>& extents, std::int64_t maxBytes,
                                 std::optional<int> blockSize = std::nullopt);

// Integer readers. They check their bounds: a value that does not lie wholly
// inside `bytes` reads as 0.
std::uint16_t readUInt16LE(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t readUInt32LE(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint64_t readUInt64LE(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint16_t readUInt16BE(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t readUInt32BE(std::span<const std::uint8_t> bytes, std::size_t at);

/// Classic 16-bytes-per-line hex dump of at most `maxBytes` bytes:
/// "00000010  41 42 43 44 45 46 47 48  00 0A 20 7E 7F 61 62 63  |ABCDEFGH.. ~.abc|".
std::string formatHexDump(std::span<const std::uint8_t> bytes, std::uint64_t baseOffset, std::size_t maxBytes);

}  // namespace lumbra::RawSourceReader

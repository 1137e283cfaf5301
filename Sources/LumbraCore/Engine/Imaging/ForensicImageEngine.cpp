#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"

#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

#include "IvraKit/Formatting/IvraChecksum.hpp"
#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "IvraKit/Localization/IvraSystemErrorText.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <array>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/CheckedArithmetic.hpp"
#include "LumbraCore/Engine/FileCarvingError.hpp"
#include "LumbraCore/Engine/Imaging/DataCachePolicy.hpp"
#include "LumbraCore/Engine/Imaging/DestinationFolder.hpp"
#include "LumbraCore/Engine/ProgressThrottle.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t digestChunkBytes = 1'048'576;
/// A resume reads what a stopped clone had not read in the fast blocks both
/// programs clone with.
constexpr int resumeFastBlockBytes = 1'048'576;

/// Map dates are stored in whole seconds; the returned map says the same.
ivra::Date wholeSecondsNow() { return ivra::wholeSeconds(std::chrono::system_clock::now()); }

/// SHA-256 of the image as pass 1 writes it, computed on a helper thread that
/// reads the freshly written bytes back from the image (from memory: the file
/// system still holds them) a little behind the copy. Hashing costs more than
/// the copy itself, so the copy runs ahead, never waits for the hasher while
/// it is less than `maxLagBytes` behind, and the final fsync overlaps the
/// hasher catching up. The lag bound keeps what is read back recent enough
/// to still be cached. The thread ends before the object does, on every way out.
class TrailingImageDigest {
public:
    static constexpr std::uint64_t maxLagBytes = 512ull << 20;

    explicit TrailingImageDigest(int imageFd) : imageFd_(imageFd), worker_([this] { run(); }) {}
    ~TrailingImageDigest() { abandon(); }
    TrailingImageDigest(const TrailingImageDigest&) = delete;
    TrailingImageDigest& operator=(const TrailingImageDigest&) = delete;

    /// The image holds the copied bytes [0, `end`) without gaps. Waits while
    /// the hasher is more than `maxLagBytes` behind.
    void wrote(std::uint64_t end) {
        std::unique_lock lock(mutex_);
        written_ = end;
        changed_.notify_all();
        changed_.wait(lock, [&] { return stopping_ || failed_ || written_ - hashed_ <= maxLagBytes; });
    }
    /// Stops hashing for good (the image will be hashed from the file later).
    void abandon() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }
    /// Waits until everything written has been hashed; the digest, or nothing
    /// when the image could not be read back or hashing was abandoned first.
    std::optional<std::string> finish() {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || failed_ || hashed_ == written_; });
        }
        abandon();
        if (failed_ || hashed_ != written_) return std::nullopt;
        return digest_.hexDigest();
    }

private:
    void run() {
        std::vector<std::uint8_t> chunk(digestChunkBytes);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || hashed_ < written_; });
            if (stopping_) return;
            const std::uint64_t offset = hashed_;
            const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), written_ - offset));
            lock.unlock();
            const ssize_t n = pread(imageFd_, chunk.data(), length, static_cast<off_t>(offset));
            const bool readFailed = n < 0 && errno != EINTR;
            if (n > 0) digest_.update(chunk.data(), static_cast<std::size_t>(n));
            lock.lock();
            if (n == 0 || readFailed) failed_ = true;  // the image cannot be shorter than what was written
            if (n > 0) hashed_ += static_cast<std::uint64_t>(n);
            changed_.notify_all();
            if (failed_) return;
        }
    }

    const int imageFd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t written_ = 0;
    std::uint64_t hashed_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
    ivra::Sha256Stream digest_;
    std::thread worker_;  // last: starts once everything above is in place
};

/// Starts the disk writing what pass 1 wrote, a window at a time, so the disk
/// works while the next blocks are read and hashed and the final fsync finds
/// little left to do. Windows of many blocks let the kernel send large
/// requests; one request per block keeps a disk busier for the same bytes.
class WritebackKicker {
public:
    static constexpr std::uint64_t windowBytes = 32ull << 20;

    /// The image now holds everything before `end` that is to be written.
    void wrote(int fd, std::uint64_t end) {
        if (end - kicked_ < windowBytes) return;
        sync_file_range(fd, static_cast<off_t>(kicked_), static_cast<off_t>(end - kicked_), SYNC_FILE_RANGE_WRITE);
        // The window kicked one call ago is mostly written back and hashed by
        // now: its pages leave the cache; any still dirty the kernel keeps.
        dropFromCache(fd, previous_, kicked_ - previous_);
        previous_ = kicked_;
        kicked_ = end;
    }

private:
    std::uint64_t previous_ = 0;
    std::uint64_t kicked_ = 0;
};

/// Closes the descriptor this code opened on every way out.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

/// The image's digest read back from the file; nothing when it cannot be read.
std::optional<std::string> sha256OfFile(int fd) {
    try {
        return ivra::IvraChecksum::sha256(fd, digestChunkBytes);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

/// The finished image's digest read back from the file, with a stop asked
/// between chunks: hashing a large image takes minutes. Nothing when the
/// image cannot be read, or when a stop was asked (`stopped` is then set).
std::optional<std::string> sha256OfImage(int fd, const std::function<bool()>& shouldCancel, bool& stopped) {
    ivra::Sha256Stream digest;
    std::vector<std::uint8_t> chunk(digestChunkBytes);
    std::uint64_t offset = 0;
    for (;;) {
        if (shouldCancel && shouldCancel()) {
            stopped = true;
            return std::nullopt;
        }
        const ssize_t n = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return digest.hexDigest();
        digest.update(chunk.data(), static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

/// Writes the whole run at `offset`; 0 on success, else the errno (5 when a
/// call wrote nothing without saying why).
int writeRun(int fd, const std::uint8_t* bytes, std::uint64_t length, std::uint64_t offset) {
    while (length > 0) {
        const ssize_t n = pwrite(fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) return n == 0 ? EIO : errno;
        bytes += n;
        length -= static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

std::string passOneLabel() { return ivra::ivraText("Pass 1: Fast Sector Copy", "1. Geçiş: Hızlı Sektör Kopyalama"); }
std::string passTwoLabel() {
    return ivra::ivraText("Pass 2: Fine 4 KiB Bad-Sector Salvage", "2. Geçiş: 4 KiB Bozuk Sektör Kurtarma");
}

double secondsSince(Clock::time_point start) {
    return std::max(0.001, std::chrono::duration<double>(Clock::now() - start).count());
}

enum class StopReason { none, cancelled, writeFailed };

using Range = ForensicBadBlockRange;

/// Where a run's map is written: the folder it was read from or the image
/// was made in, held open since, and its name there.
struct MapPlace {
    const DestinationFolder& folder;
    std::string name;
    std::string shownPath;  ///< for messages
};

void storeMap(const MapPlace& place, const ForensicImageMap& map);

/// How often a running clone or resume brings its map up to date.
constexpr auto mapRefreshInterval = std::chrono::seconds(5);

/// Keeps the map of a running clone or resume current on disk, every few
/// seconds and at the end of a pass, so that whatever ends the process (a
/// kill, a crash, a closed terminal) leaves a map a resume continues.
class MapKeeper {
public:
    MapKeeper(const MapPlace& place, int imageFd) : place_(place), imageFd_(imageFd), stored_(Clock::now()) {}
    bool due() const { return Clock::now() - stored_ >= mapRefreshInterval; }
    /// Stores `map` (without a digest) once the image holds on the disk every
    /// byte it counts as read.
    void store(ForensicImageMap map);

private:
    const MapPlace& place_;
    int imageFd_;
    Clock::time_point stored_;
};

/// What a pass reads from and writes into, and whom it answers to.
struct PassContext {
    int sourceFd;
    int imageFd;
    int blockSize;
    std::uint64_t totalBytes;
    Clock::time_point start;
    const ForensicImageEngine::ShouldCancel& shouldCancel;
    const ForensicImageEngine::OnProgress& onProgress;
    const MapPlace& mapPlace;
    MapKeeper* keeper = nullptr;

    /// Asked before every read: a stop request is seen between any two reads
    /// of a pass, however long each failing read takes.
    bool stopAsked() const { return shouldCancel && shouldCancel(); }
    /// Whether the map on disk is due to be brought up to date.
    bool mapDue() const { return keeper && keeper->due(); }
};

/// Adds `range` behind the last of `ranges`, as one range with it when they
/// touch: a stretch of bad blocks is one entry of the map, not one per block.
void appendMerged(std::vector<Range>& ranges, Range range) {
    if (range.length == 0) return;
    if (!ranges.empty() && ranges.back().offset + ranges.back().length == range.offset) {
        ranges.back().length += range.length;
        return;
    }
    ranges.push_back(range);
}

/// Two ascending lists of ranges that do not overlap, as one ascending list,
/// touching ranges merged.
std::vector<Range> mergedInOrder(const std::vector<Range>& a, const std::vector<Range>& b) {
    std::vector<Range> merged;
    merged.reserve(a.size() + b.size());
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i].offset < b[j].offset))
            appendMerged(merged, a[i++]);
        else
            appendMerged(merged, b[j++]);
    }
    return merged;
}

/// Whether `ranges` ascend without overlapping, each inside a source of `totalBytes`.
bool rangesFit(const std::vector<Range>& ranges, std::uint64_t totalBytes) {
    std::uint64_t previousEnd = 0;
    for (const Range& range : ranges) {
        if (range.offset < previousEnd || range.offset >= totalBytes || range.length > totalBytes - range.offset)
            return false;
        previousEnd = range.offset + range.length;
    }
    return true;
}

std::uint64_t sumOfLengths(const std::vector<Range>& ranges) {
    std::uint64_t sum = 0;
    for (const auto& range : ranges) sum += range.length;
    return sum;
}

/// The rest of `ranges` from `from` inside the range at `index` on.
std::vector<Range> restOf(const std::vector<Range>& ranges, std::size_t index, std::uint64_t from) {
    std::vector<Range> rest;
    appendMerged(rest, {from, ranges[index].offset + ranges[index].length - from});
    for (std::size_t later = index + 1; later < ranges.size(); ++later) appendMerged(rest, ranges[later]);
    return rest;
}

struct CopyOutcome {
    std::vector<Range> failed;   ///< fast blocks that did not read, zeros in the image
    std::vector<Range> pending;  ///< not read before a stop
    std::vector<Range> pastEnd;  ///< not read because the source ended before them
    std::uint64_t rescued = 0;
    StopReason stop = StopReason::none;
    int writeErrno = 0;
    std::optional<std::uint64_t> sourceNow;  ///< the source's size, when it ended early
};

/// The first pass over `ranges` (ascending): each is copied in blocks of
/// `fastBlockBytes`; a block that does not read is written as zeros and
/// listed as failed, a short read moves the next block right behind the
/// bytes it gave. `settledBefore` bytes of the source (rescued or bad) and
/// `badCountBefore` bad ranges were settled before this pass. `digest`, when
/// given, hashes the image as it is written, until the first failed block.
/// `keep` is handed the outcome so far, what is not read yet as pending,
/// whenever the map is due.
CopyOutcome copyInFastBlocks(const PassContext& pass, const std::vector<Range>& ranges, std::uint64_t fastBlockBytes,
                             std::uint64_t rescuedBefore, std::uint64_t settledBefore, std::size_t badCountBefore,
                             TrailingImageDigest* digest, const std::function<void(const CopyOutcome&)>& keep) {
    CopyOutcome outcome;
    outcome.rescued = rescuedBefore;
    std::vector<std::uint8_t> buffer(fastBlockBytes);
    const std::vector<std::uint8_t> zeros(fastBlockBytes, 0);
    // A device is read directly: a failing block is one failing read, and a
    // stop is seen right after it.
    RawSourceReader::PassReads reads(pass.sourceFd, pass.blockSize);
    ProgressThrottle throttle;
    WritebackKicker writeback;
    const std::string label = passOneLabel();
    std::uint64_t walked = 0;
    for (std::size_t index = 0; index < ranges.size(); ++index) {
        const std::uint64_t rangeEnd = ranges[index].offset + ranges[index].length;
        std::uint64_t offset = ranges[index].offset;
        while (offset < rangeEnd) {
            if (pass.stopAsked()) outcome.stop = StopReason::cancelled;
            const std::uint64_t length = std::min(fastBlockBytes, rangeEnd - offset);
            std::uint64_t next = offset;
            if (outcome.stop == StopReason::none) {
                const std::int64_t n = reads.read(buffer.data(), static_cast<std::int64_t>(length), offset);
                if (n < 1) {
                    // Nothing where the source used to have bytes: when it is now
                    // shorter, this is its new end, not a bad sector.
                    if (const std::uint64_t now = RawSourceReader::measureByteSize(pass.sourceFd);
                        now < pass.totalBytes && offset >= now) {
                        outcome.sourceNow = now;
                        outcome.pastEnd = restOf(ranges, index, offset);
                        return outcome;
                    }
                    outcome.writeErrno = writeRun(pass.imageFd, zeros.data(), length, offset);
                    if (outcome.writeErrno == 0) {
                        // The image is hashed from the file once the retries have filled what they can.
                        if (digest && outcome.failed.empty()) digest->abandon();
                        appendMerged(outcome.failed, {offset, length});
                        next = offset + length;
                    }
                } else {
                    const auto got = static_cast<std::uint64_t>(n);
                    dropFromCache(pass.sourceFd, offset, got);
                    outcome.writeErrno = writeRun(pass.imageFd, buffer.data(), got, offset);
                    if (outcome.writeErrno == 0) {
                        writeback.wrote(pass.imageFd, offset + got);
                        if (digest && outcome.failed.empty()) digest->wrote(offset + got);
                        outcome.rescued += got;
                        next = offset + got;
                    }
                }
                if (outcome.writeErrno != 0) outcome.stop = StopReason::writeFailed;
            }
            // A stop, or a block whose bytes did not reach the image, leaves
            // that block and everything after it to be read again.
            if (outcome.stop != StopReason::none) {
                outcome.pending = restOf(ranges, index, offset);
                return outcome;
            }
            walked += next - offset;
            offset = next;
            if (keep && pass.mapDue()) {
                outcome.pending = restOf(ranges, index, offset);
                keep(outcome);
                outcome.pending.clear();
            }
            const bool last = offset >= rangeEnd && index + 1 == ranges.size();
            if (pass.onProgress && throttle.due(last)) {
                ForensicCloneProgress progress;
                progress.totalBytes = pass.totalBytes;
                progress.bytesProcessed = std::min(pass.totalBytes, settledBefore + walked);
                progress.rescuedBytes = outcome.rescued;
                progress.badBytes =
                    progress.bytesProcessed > outcome.rescued ? progress.bytesProcessed - outcome.rescued : 0;
                progress.badBlockCount = static_cast<std::int64_t>(badCountBefore + outcome.failed.size());
                progress.throughputBytesPerSec = static_cast<double>(walked) / secondsSince(pass.start);
                progress.passLabel = label;
                pass.onProgress(progress);
            }
        }
    }
    return outcome;
}

struct RetryOutcome {
    std::vector<Range> stillBad;   ///< ranges retried and still unreadable
    std::vector<Range> untouched;  ///< failed ranges not retried before a stop
    /// A stop among the sector reads of a block whose whole read failed: the
    /// end of that block, whose rest is to be read sector by sector.
    std::optional<std::uint64_t> sectorsBefore;
    std::uint64_t rescued = 0;
    StopReason stop = StopReason::none;
    int writeErrno = 0;
};

/// Retries `ranges` in blocks of `retryBlockBytes`, and a block that fails
/// again sector by sector where the retry reads are finer; what reads is
/// written into the image, what does not is listed. The blocks lie on
/// multiples of their size wherever a range starts, so a range retried in
/// parts (a resume after a stop) ends as one retried at once. The reads are
/// made without readahead, so a bad sector costs that sector, not the window
/// the kernel would read around it. A stop is seen before every read, the
/// sector reads of a failed block included. Shared by pass 2 and resume.
/// Before `sectorsBefore` the ranges lie in a block whose whole read failed
/// before a stop: they are read sector by sector at once. `keep` is handed
/// the outcome so far, what is not retried yet as untouched, whenever the map
/// is due.
RetryOutcome retryRanges(const PassContext& pass, const std::vector<Range>& ranges, std::uint64_t retryBlockBytes,
                         std::uint64_t rescuedBefore, std::uint64_t sectorsBefore,
                         const std::function<void(const RetryOutcome&)>& keep) {
    RetryOutcome outcome;
    outcome.rescued = rescuedBefore;
    std::vector<std::uint8_t> buffer(retryBlockBytes);
    RawSourceReader::RetryReads retry(pass.sourceFd, pass.blockSize);
    ProgressThrottle throttle;
    std::uint64_t stillBadBytes = 0;
    std::uint64_t retried = 0;
    const std::string label = passTwoLabel();
    // Reads [position, position + length) once, unless a stop was asked: the
    // bytes read (0 when the read failed), or 0 with outcome.stop set.
    const auto copyOnce = [&](std::uint64_t position, std::uint64_t length) -> std::uint64_t {
        if (pass.stopAsked()) {
            outcome.stop = StopReason::cancelled;
            return 0;
        }
        const std::int64_t n = retry.read(buffer.data(), static_cast<std::int64_t>(length), position);
        if (n < 1) return 0;
        const auto got = static_cast<std::uint64_t>(n);
        dropFromCache(pass.sourceFd, position, got);
        outcome.writeErrno = writeRun(pass.imageFd, buffer.data(), got, position);
        if (outcome.writeErrno != 0) {
            outcome.stop = StopReason::writeFailed;
            return 0;
        }
        return got;
    };
    for (std::size_t index = 0; index < ranges.size(); ++index) {
        const Range& range = ranges[index];
        const std::uint64_t rangeEnd = range.offset + range.length;
        std::uint64_t position = range.offset;
        while (position < rangeEnd) {
            std::uint64_t length = std::min(retryBlockBytes - position % retryBlockBytes, rangeEnd - position);
            const bool failedBefore = position < sectorsBefore;
            if (failedBefore) length = std::min(sectorsBefore, rangeEnd) - position;
            const std::uint64_t got = failedBefore ? 0 : copyOnce(position, length);
            // A stop leaves the rest of the range and the later ranges as they were.
            if (outcome.stop != StopReason::none) {
                outcome.untouched = restOf(ranges, index, position);
                return outcome;
            }
            if (got > 0) {
                length = got;
                outcome.rescued += got;
            } else if (const auto sector = static_cast<std::uint64_t>(retry.sectorBytes());
                       failedBefore || sector < length) {
                // The block failed as a whole: its sectors that read are kept.
                // A short read moves the next sector read right behind it.
                for (std::uint64_t at = position; at < position + length;) {
                    const std::uint64_t piece = std::min(sector - at % sector, position + length - at);
                    const std::uint64_t copied = copyOnce(at, piece);
                    if (outcome.stop != StopReason::none) {
                        outcome.untouched = restOf(ranges, index, at);
                        outcome.sectorsBefore = position + length;
                        return outcome;
                    }
                    if (copied > 0) {
                        outcome.rescued += copied;
                        at += copied;
                    } else {
                        appendMerged(outcome.stillBad, {at, piece});
                        stillBadBytes += piece;
                        at += piece;
                    }
                }
            } else {
                appendMerged(outcome.stillBad, {position, length});
                stillBadBytes += length;
            }
            retried += length;
            position += length;
            if (keep && pass.mapDue()) {
                outcome.untouched = restOf(ranges, index, position);
                keep(outcome);
                outcome.untouched.clear();
            }
            if (pass.onProgress && throttle.due(position >= rangeEnd)) {
                ForensicCloneProgress progress;
                progress.totalBytes = pass.totalBytes;
                progress.bytesProcessed = std::min(outcome.rescued + stillBadBytes, pass.totalBytes);
                progress.rescuedBytes = outcome.rescued;
                progress.badBytes = stillBadBytes;
                progress.badBlockCount = static_cast<std::int64_t>(outcome.stillBad.size());
                progress.throughputBytesPerSec = static_cast<double>(retried) / secondsSince(pass.start);
                progress.passLabel = label;
                pass.onProgress(progress);
            }
        }
    }
    return outcome;
}

/// The bad ranges of a retry that stopped: those retried and still bad, then
/// those not retried yet (a read of them failed, at a coarser size).
std::vector<Range> badAfterStop(const RetryOutcome& outcome) {
    return mergedInOrder(outcome.stillBad, outcome.untouched);
}

/// Writes the map beside the image, through the folder held; a failure is
/// reported as a write failure of the map, since a clone without its map
/// cannot be resumed.
void storeMap(const MapPlace& place, const ForensicImageMap& map) {
    std::string text;
    try {
        text = encodeForensicImageMap(map);
    } catch (const ivra::json::JsonError&) {
        throw ForensicCloneError::writeFailed(place.shownPath, EINVAL);
    }
    if (const int error = place.folder.replaceWith(place.name, text, 0644); error != 0)
        throw ForensicCloneError::writeFailed(place.shownPath, error);
}

/// Stores the map of a run under way once the image's bytes are on the disk:
/// a map never counts as read bytes that a crash could still take from the
/// image. When the image cannot be flushed, the map stored before, which
/// counts less, stays, and the failure is a write failure of the image.
void storeAfterImage(ForensicImageMap map, const MapPlace& place, int imageFd) {
    if (fdatasync(imageFd) != 0) throw ForensicCloneError::writeFailed(map.outputImagePath, errno != 0 ? errno : EIO);
    map.badBytes = sumOfLengths(map.badRanges);
    map.sha256.reset();
    map.updatedAt = wholeSecondsNow();
    storeMap(place, map);
}

void MapKeeper::store(ForensicImageMap map) {
    storeAfterImage(std::move(map), place_, imageFd_);
    stored_ = Clock::now();
}

/// The map of a run that stopped early: what was read, what failed and what
/// was not read yet (pending), and the image extended to full length so the
/// bytes not read read as zeros and a resume finds an image of the source's size.
[[noreturn]] void stopWithMap(ForensicImageMap map, const MapPlace& place, int imageFd, StopReason stop,
                              int writeErrno) {
    // Should this fail too, the map still tells what is missing; a resume
    // then refuses the short image rather than trusting it.
    (void)ftruncate(imageFd, static_cast<off_t>(map.totalBytes));
    storeAfterImage(map, place, imageFd);
    if (stop == StopReason::writeFailed) throw ForensicCloneError::writeFailed(map.outputImagePath, writeErrno);
    throw FileCarvingError::cancelled();
}

/// What settling a map's ranges found, besides the map itself.
struct Settled {
    bool fastReadFailed = false;             ///< a fast block failed: the image is hashed from the file
    std::optional<std::uint64_t> sourceNow;  ///< the source's size, when it ended early
};

/// Settles what `map` leaves open: its pending ranges are read in fast
/// blocks, then every range that failed, before or now, is retried finely,
/// from where an earlier run's retries stopped (`retriedBefore`). The map
/// then holds what was read and what stays bad, `retriedBefore` at the end of
/// what was retried until the image has its digest. The map on disk is kept
/// up to date while the passes run (`pass.keeper`). A stop stores the map of
/// what is settled so far, with what was not read yet as pending and where
/// the retries stopped, and throws. The bytes past the end of a source that
/// ended early stay listed as bad, so the map still accounts for the whole
/// source and a resume can fetch them should the source come back whole; the
/// image keeps the source's length.
Settled settle(const PassContext& pass, ForensicImageMap& map, std::uint64_t fastBlockBytes,
               std::uint64_t retryBlockBytes, TrailingImageDigest* digest) {
    Settled settled;
    const bool readsPending = !map.pendingRanges.empty();
    const std::uint64_t settledBefore = pass.totalBytes - sumOfLengths(map.pendingRanges);
    const auto keepCopy = [&](const CopyOutcome& now) {
        ForensicImageMap kept = map;
        kept.rescuedBytes = now.rescued;
        kept.badRanges = mergedInOrder(map.badRanges, now.failed);
        kept.pendingRanges = now.pending;
        kept.retriedBefore.reset();
        kept.sectorRetriesBefore.reset();
        pass.keeper->store(std::move(kept));
    };
    const CopyOutcome copy = copyInFastBlocks(pass, map.pendingRanges, fastBlockBytes, map.rescuedBytes,
                                              settledBefore, map.badRanges.size(), digest, keepCopy);
    map.rescuedBytes = copy.rescued;
    map.badRanges = mergedInOrder(map.badRanges, copy.failed);
    map.pendingRanges = copy.pending;
    if (readsPending) {
        // New failures anywhere: the retries start from the beginning.
        map.retriedBefore.reset();
        map.sectorRetriesBefore.reset();
    }
    if (copy.stop != StopReason::none)
        stopWithMap(std::move(map), pass.mapPlace, pass.imageFd, copy.stop, copy.writeErrno);
    settled.fastReadFailed = !copy.failed.empty();
    settled.sourceNow = copy.sourceNow;

    // The retries go on from where an earlier run's stopped: the bad ranges
    // before that were retried already.
    const std::uint64_t retryFrom = std::min(map.retriedBefore.value_or(0), pass.totalBytes);
    std::vector<Range> retried, toRetry;
    for (const Range& range : map.badRanges) {
        const std::uint64_t end = range.offset + range.length;
        if (end <= retryFrom)
            retried.push_back(range);
        else if (range.offset >= retryFrom)
            toRetry.push_back(range);
        else {
            retried.push_back({range.offset, retryFrom - range.offset});
            toRetry.push_back({retryFrom, end - retryFrom});
        }
    }
    // Only the rest of the one block whose sectors were being read.
    std::uint64_t sectorsBefore = 0;
    if (map.sectorRetriesBefore)
        sectorsBefore = std::min(*map.sectorRetriesBefore, retryFrom - retryFrom % retryBlockBytes + retryBlockBytes);
    const auto badAfter = [&](const RetryOutcome& now) {
        return mergedInOrder(mergedInOrder(retried, badAfterStop(now)), copy.pastEnd);
    };
    // Where a later resume goes on from, should this run end now.
    const auto noteRetriedBefore = [&](ForensicImageMap& noted, const RetryOutcome& now) {
        noted.retriedBefore = !now.untouched.empty() ? now.untouched.front().offset
                              : !copy.pastEnd.empty() ? copy.pastEnd.front().offset
                                                      : pass.totalBytes;
        noted.sectorRetriesBefore = now.sectorsBefore;
    };
    if (readsPending && pass.keeper) {
        // The first pass is over: the map says so before the retries start.
        ForensicImageMap kept = map;
        kept.badRanges = mergedInOrder(map.badRanges, copy.pastEnd);
        pass.keeper->store(std::move(kept));
    }
    const auto keepRetry = [&](const RetryOutcome& now) {
        ForensicImageMap kept = map;
        kept.rescuedBytes = now.rescued;
        kept.badRanges = badAfter(now);
        noteRetriedBefore(kept, now);
        pass.keeper->store(std::move(kept));
    };
    const RetryOutcome retry =
        retryRanges(pass, toRetry, retryBlockBytes, map.rescuedBytes, sectorsBefore, keepRetry);
    map.rescuedBytes = retry.rescued;
    map.badRanges = badAfter(retry);
    noteRetriedBefore(map, retry);
    if (retry.stop != StopReason::none)
        stopWithMap(std::move(map), pass.mapPlace, pass.imageFd, retry.stop, retry.writeErrno);
    map.badBytes = sumOfLengths(map.badRanges);
    if (settled.sourceNow && ftruncate(pass.imageFd, static_cast<off_t>(pass.totalBytes)) != 0)
        throw ForensicCloneError::writeFailed(map.outputImagePath, errno);
    return settled;
}

/// Flushes the finished image to the disk. When that fails the image may not
/// hold what was written: the map stored last, which counts only what was
/// flushed before, stays for a resume, and the failure is reported as a
/// write failure.
void flushImage(const ForensicImageMap& map, int imageFd) {
    if (fsync(imageFd) != 0) throw ForensicCloneError::writeFailed(map.outputImagePath, errno != 0 ? errno : EIO);
}

/// Throws, through `refused` (the reason in English and Turkish), when the
/// map's own figures do not hold together. A map is outside input: its
/// ranges decide where source bytes are written, its counts what a resume
/// takes as done.
template <typename Refused>
void refuseInconsistentMap(const ForensicImageMap& map, const Refused& refused) {
    const std::string total = std::to_string(map.totalBytes);
    if (!rangesFit(map.badRanges, map.totalBytes) || !rangesFit(map.pendingRanges, map.totalBytes) ||
        !rangesFit(mergedInOrder(map.badRanges, map.pendingRanges), map.totalBytes))
        throw refused("its bad or pending ranges overlap, are out of order or reach past its totalBytes (" + total + ")",
                      "bozuk ya da bekleyen aralıkları çakışıyor, sırasız ya da totalBytes (" + total +
                          ") değerinin ötesine uzanıyor");
    // Inside the source, so these sums cannot wrap.
    const std::uint64_t bad = sumOfLengths(map.badRanges);
    const std::uint64_t pending = sumOfLengths(map.pendingRanges);
    if (map.badBytes != bad)
        throw refused("its badBytes (" + std::to_string(map.badBytes) + ") is not the length of its bad ranges (" +
                          std::to_string(bad) + ")",
                      "badBytes (" + std::to_string(map.badBytes) + ") değeri bozuk aralıklarının uzunluğu (" +
                          std::to_string(bad) + ") değil");
    const auto accounted = checked::add(map.rescuedBytes, bad + pending);
    if (!accounted || *accounted != map.totalBytes)
        throw refused("its rescued (" + std::to_string(map.rescuedBytes) + "), bad (" + std::to_string(bad) +
                          ") and pending (" + std::to_string(pending) + ") bytes do not add up to its totalBytes (" +
                          total + ")",
                      "kurtarılan (" + std::to_string(map.rescuedBytes) + "), bozuk (" + std::to_string(bad) +
                          ") ve bekleyen (" + std::to_string(pending) + ") baytlarının toplamı totalBytes (" + total +
                          ") değil");
    if (map.retriedBefore && (*map.retriedBefore > map.totalBytes || !map.pendingRanges.empty()))
        throw refused("its retriedBefore lies past its totalBytes (" + total + ") or comes with pending ranges",
                      "retriedBefore değeri totalBytes (" + total + ") ötesinde ya da bekleyen aralıklarla birlikte");
    if (map.sectorRetriesBefore &&
        (!map.retriedBefore || *map.sectorRetriesBefore <= *map.retriedBefore || *map.sectorRetriesBefore > map.totalBytes))
        throw refused("its sectorRetriesBefore does not lie after its retriedBefore, inside the source",
                      "sectorRetriesBefore değeri, kaynağın içinde retriedBefore değerinden sonra değil");
}

/// A finished image's map: a resume retries all of its bad ranges again.
void forgetRetryPosition(ForensicImageMap& map) {
    map.retriedBefore.reset();
    map.sectorRetriesBefore.reset();
}

bool isSameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// True when `path` names (through links) the file `source` describes.
bool pathIsFile(const std::string& path, const struct stat& source) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && isSameFile(info, source);
}

std::string absoluteNormal(const std::string& path) {
    std::error_code error;
    return RecoverySafetyGuard::standardizedPath(path, error);
}

std::string containingFolder(const std::string& path) {
    return std::filesystem::path(absoluteNormal(path)).parent_path().string();
}

bool startsWithDev(const std::string& path) { return path.rfind("/dev/", 0) == 0; }

/// The last name of `path` made absolute and normal; empty when it ends in
/// no name a file could have.
std::string lastName(const std::string& path) {
    const std::string name = std::filesystem::path(absoluteNormal(path)).filename().string();
    return name == "." || name == ".." ? std::string() : name;
}

/// The device or file `fd` reads, as its descriptor shows it; nothing for
/// anything else, or when it cannot be told.
std::optional<ForensicSourceIdentity> sourceIdentityOf(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::nullopt;
    ForensicSourceIdentity identity;
    if (S_ISBLK(info.st_mode)) {
        identity.kind = ForensicSourceIdentity::Kind::blockDevice;
        identity.deviceNumber = static_cast<std::uint64_t>(info.st_rdev);
        return identity;
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    identity.kind = ForensicSourceIdentity::Kind::file;
    identity.fileSystem = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    struct statfs volume {};
    if (fstatfs(fd, &volume) == 0) {
        std::uint64_t id = 0;
        static_assert(sizeof volume.f_fsid <= sizeof id);
        std::memcpy(&id, &volume.f_fsid, sizeof volume.f_fsid);
        identity.fileSystemId = id;
    }
    return identity;
}

std::string deviceNumberText(std::uint64_t number) {
    const auto device = static_cast<dev_t>(number);
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

/// How the source opened now differs from the one the clone read; nothing
/// when it is that one. A file is the same inode on the same file system,
/// known by its device number or, where both give one, the file system's id
/// (a device number a file system gets at each mount may differ after a restart).
std::optional<std::string> sourceDifference(const ForensicSourceIdentity& read, const std::optional<ForensicSourceIdentity>& now) {
    using Kind = ForensicSourceIdentity::Kind;
    const auto describe = [](const ForensicSourceIdentity& identity) {
        if (identity.kind == Kind::blockDevice) return "the device " + deviceNumberText(identity.deviceNumber);
        return "the file of inode " + std::to_string(identity.inode) + " on the file system of device " +
               deviceNumberText(identity.fileSystem);
    };
    if (!now) return "the clone read " + describe(read) + "; this is neither a block device nor a regular file";
    bool same = read.kind == now->kind;
    if (same && read.kind == Kind::blockDevice) same = read.deviceNumber == now->deviceNumber;
    if (same && read.kind == Kind::file)
        same = read.inode == now->inode &&
               (read.fileSystem == now->fileSystem || (read.fileSystemId != 0 && read.fileSystemId == now->fileSystemId));
    if (same) return std::nullopt;
    return "the clone read " + describe(read) + "; this is " + describe(*now);
}

/// The user `uid` as messages name him.
std::string userNamed(uid_t uid) {
    if (const passwd* account = getpwuid(uid)) return std::string(account->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

/// The folder of `path` for a run, or the refusal or failure it met.
DestinationFolder openFolderOf(const std::string& path, const std::string& errorPath, bool create) {
    const std::string folderPath = containingFolder(path);
    DestinationFolder folder = DestinationFolder::open(folderPath, create);
    if (!folder.foreignLink().empty())
        throw ForensicCloneError::foreignLink(errorPath, folderPath, folder.foreignLink(), folder.foreignLinkOwner());
    return folder;
}

/// The refusal of a map that could not be read, saying why.
ForensicCloneError unreadableMap(const std::string& mapPath, int error) {
    return ForensicCloneError::invalidMapFile(mapPath, ivra::ivraSystemErrorText(error, ivra::IvraLanguage::en),
                                              ivra::ivraSystemErrorText(error, ivra::IvraLanguage::tr));
}

/// The text of the map `name` in `folder`: a regular file of this user's, in
/// a folder that no other user may change, of at most forensicMapByteLimit.
std::string readOwnMap(const DestinationFolder& folder, const std::string& name, const std::string& mapPath) {
    if (folder.othersMayChangeNames())
        throw ForensicCloneError::sharedFolder(mapPath, folder.path(), folder.info().st_uid, folder.info().st_mode);
    struct stat seen {};
    Descriptor file;
    file.fd = folder.openRegularFile(name, O_RDONLY | O_NONBLOCK, seen);
    if (file.fd < 0) {
        const int error = errno != 0 ? errno : EIO;
        if (error == EINVAL || error == ELOOP)
            throw ForensicCloneError::invalidMapFile(mapPath, "it is not a regular file", "normal bir dosya değil");
        throw unreadableMap(mapPath, error);
    }
    if (seen.st_uid != geteuid()) throw ForensicCloneError::notYours(mapPath, mapPath, seen.st_uid);
    if (static_cast<std::uint64_t>(seen.st_size) > forensicMapByteLimit)
        throw ForensicCloneError::mapFileTooLarge(mapPath);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw unreadableMap(mapPath, errno != 0 ? errno : EIO);
        if (n == 0) return text;
        if (text.size() + static_cast<std::size_t>(n) > forensicMapByteLimit)
            throw ForensicCloneError::mapFileTooLarge(mapPath);
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

/// The image `name` beside the map in `folder`, opened for writing: the
/// file the map's `outputImagePath` names (its folder reached through no
/// other user's link), a regular file of this user's. `info` is what was opened.
int openOwnImage(const DestinationFolder& folder, const std::string& name, const ForensicImageMap& map,
                 const std::string& mapPath, const std::string& imageBesideMap, struct stat& info) {
    const std::string& named = map.outputImagePath;
    const std::string namedName = lastName(named);
    const DestinationFolder namedFolder = openFolderOf(named, mapPath, false);
    struct stat namedInfo {};
    if (!namedFolder.isOpen() || namedName.empty() ||
        fstatat(namedFolder.fd(), namedName.c_str(), &namedInfo, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = !namedFolder.isOpen() ? namedFolder.error() : namedName.empty() ? EISDIR : errno;
        if (error == ENOENT || error == ENOTDIR)
            throw ForensicCloneError::imageNotFound(mapPath, named, imageBesideMap, error);
        throw RecoverySafetyError::destinationNotWritable(named);
    }
    struct stat beside {};
    if (fstatat(folder.fd(), name.c_str(), &beside, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(beside.st_mode) ||
        !isSameFile(namedInfo, beside))
        throw ForensicCloneError::imageNotFound(mapPath, named, imageBesideMap, 0);
    const int fd = folder.openRegularFile(name, O_RDWR | O_NONBLOCK, info);
    if (fd < 0 || !isSameFile(info, beside)) {
        if (fd >= 0) close(fd);
        throw ForensicCloneError::imageNotFound(mapPath, named, imageBesideMap, 0);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (info.st_uid != geteuid()) {
        close(fd);
        throw ForensicCloneError::notYours(mapPath, imageBesideMap, info.st_uid);
    }
    return fd;
}

}  // namespace

double ForensicCloneProgress::fractionCompleted() const {
    if (totalBytes == 0) return 0;
    return std::clamp(static_cast<double>(bytesProcessed) / static_cast<double>(totalBytes), 0.0, 1.0);
}

std::optional<double> ForensicCloneProgress::estimatedRemainingSeconds() const {
    if (bytesProcessed >= totalBytes || !(throughputBytesPerSec > 1024)) return std::nullopt;
    const double seconds = static_cast<double>(totalBytes - bytesProcessed) / throughputBytesPerSec;
    if (!std::isfinite(seconds) || seconds >= 1'209'600) return std::nullopt;
    return seconds;
}

ForensicCloneError ForensicCloneError::writeFailed(const std::string& path, int errnoValue) {
    // "No space left on device" is the usual reason: worded in the message's language.
    const std::string reason = ivra::ivraSystemErrorText(errnoValue);
    return {Kind::writeFailed,
            ivra::ivraText("Failed writing forensic image (" + path + "): " + reason +
                               ". Check free disk space on the destination volume.",
                           "Adli disk imajı yazılırken hata oluştu (" + path + "): " + reason +
                               ". Hedef diskteki boş alanı kontrol edin."),
            path, errnoValue};
}

ForensicCloneError ForensicCloneError::sourceEnded(const std::string& path, std::uint64_t bytesNow,
                                                   std::uint64_t bytesBefore) {
    return {Kind::sourceEnded,
            FileCarvingEngine::sourceEndedMessage(bytesNow, bytesBefore) +
                ivra::ivraText(" The image and its map list the bytes past the new end as unreadable.",
                               " İmaj ve haritası yeni sonun ötesindeki baytları okunamaz olarak listeler."),
            path, 0};
}

ForensicCloneError ForensicCloneError::invalidMapFile(const std::string& path) {
    return {Kind::invalidMapFile,
            ivra::ivraText("Could not read or decode forensic map file: " + path,
                           "Adli imaj harita dosyası okunamadı veya geçersiz: " + path),
            path, 0};
}

ForensicCloneError ForensicCloneError::invalidMapFile(const std::string& path, const std::string& reason,
                                                      const std::string& reasonTr) {
    return {Kind::invalidMapFile,
            ivra::ivraText("Could not read or decode forensic map file: " + path + ": " + reason,
                           "Adli imaj harita dosyası okunamadı veya geçersiz: " + path + ": " + reasonTr),
            path, 0};
}

ForensicCloneError ForensicCloneError::imageNotFound(const std::string& mapPath, const std::string& imagePath,
                                                     const std::string& imageBesideMap, int errnoValue) {
    // A relative path is the folder the clone ran in, which the resume may not share.
    std::string shown = imagePath;
    std::string shownTr = imagePath;
    if (!imagePath.starts_with('/')) {
        std::error_code error;
        const std::string here = std::filesystem::current_path(error).string();
        shown += " (taken from the current folder " + here + ": the map keeps the image path the clone was given)";
        shownTr += " (geçerli klasör " + here + " içinde: harita, klona verilen imaj yolunu saklar)";
    }
    if (errnoValue != 0)
        return {Kind::invalidMapFile,
                ivra::ivraText("Cannot resume " + mapPath + ": its image was looked for at " + shown + ": " +
                                   ivra::ivraSystemErrorText(errnoValue, ivra::IvraLanguage::en) + ".",
                               mapPath + " sürdürülemiyor: imajı " + shownTr + " konumunda arandı: " +
                                   ivra::ivraSystemErrorText(errnoValue, ivra::IvraLanguage::tr) + "."),
                mapPath, errnoValue};
    return {Kind::invalidMapFile,
            ivra::ivraText("Cannot resume " + mapPath + ": its image was looked for at " + shown +
                               ", and what is there is not " + imageBesideMap + ", the image beside the map.",
                           mapPath + " sürdürülemiyor: imajı " + shownTr + " konumunda arandı; oradaki dosya, " +
                               "haritanın yanındaki imaj olan " + imageBesideMap + " değil."),
            mapPath, 0};
}

ForensicCloneError ForensicCloneError::mapFileTooLarge(const std::string& path) {
    const std::string limit = std::to_string(forensicMapByteLimit / (1024 * 1024)) + " MiB";
    return {Kind::invalidMapFile,
            ivra::ivraText("The forensic map file is larger than " + limit + " and was not read: " + path,
                           "Adli imaj harita dosyası " + limit + " boyutundan büyük, okunmadı: " + path),
            path, 0};
}

ForensicCloneError ForensicCloneError::notYours(const std::string& mapPath, const std::string& file, unsigned owner) {
    const std::string ownerName = userNamed(owner);
    const std::string me = userNamed(geteuid());
    return {Kind::refused,
            ivra::ivraText("Cannot resume " + mapPath + ": " + file + " belongs to " + ownerName + ", not to " + me +
                               ". A map says which bytes are missing, never whose rights read them. Resume it as its "
                               "owner, or clone afresh.",
                           mapPath + " sürdürülemiyor: " + file + " " + me + " kullanıcısının değil, " + ownerName +
                               " kullanıcısının. Harita hangi baytların eksik olduğunu söyler, kimin yetkisiyle "
                               "okunacağını değil. Sahibi olarak sürdürün ya da baştan klonlayın."),
            mapPath, 0};
}

ForensicCloneError ForensicCloneError::sharedFolder(const std::string& mapPath, const std::string& folder,
                                                    unsigned owner, unsigned mode) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
    const std::string how = "owner " + userNamed(owner) + ", mode " + octal;
    return {Kind::refused,
            ivra::ivraText("Cannot resume " + mapPath + ": its folder " + folder + " can be changed by another user (" +
                               how + "), who could put another map or image there. Resume it as the folder's owner, "
                               "or clone afresh into a folder only you may change.",
                           mapPath + " sürdürülemiyor: klasörü " + folder + " başka bir kullanıcı tarafından " +
                               "değiştirilebilir (" + how + "); oraya başka bir harita ya da imaj koyabilir. Klasörün " +
                               "sahibi olarak sürdürün ya da yalnızca sizin değiştirebileceğiniz bir klasöre baştan " +
                               "klonlayın."),
            mapPath, 0};
}

ForensicCloneError ForensicCloneError::foreignLink(const std::string& path, const std::string& folder,
                                                   const std::string& link, unsigned owner) {
    const std::string ownerName = userNamed(owner);
    return {Kind::refused,
            ivra::ivraText("Nothing was read or written for " + path + ": the way to its folder " + folder +
                               " goes through " + link + ", a symbolic link of " + ownerName +
                               ", who could turn it to any folder. Name the folder it leads to yourself, or use a "
                               "folder of your own.",
                           path + " için hiçbir şey okunmadı ya da yazılmadı: klasörü " + folder + " yolu, " +
                               ownerName + " kullanıcısının sembolik bağlantısı " + link +
                               " üzerinden geçiyor; bu bağlantı herhangi bir klasöre çevrilebilir. Bağlantının " +
                               "gösterdiği klasörü kendiniz belirtin ya da kendi klasörünüzü kullanın."),
            path, 0};
}

ForensicCloneError ForensicCloneError::otherSource(const std::string& mapPath, const std::string& sourcePath,
                                                   const std::string& detail) {
    return {Kind::refused,
            ivra::ivraText("Cannot resume " + mapPath + ": " + sourcePath + " is not the source the clone read (" +
                               detail + "). Connect the same drive or file at that name, or clone afresh.",
                           mapPath + " sürdürülemiyor: " + sourcePath + " klonun okuduğu kaynak değil (" + detail +
                               "). Aynı sürücüyü ya da dosyayı o adla bağlayın veya baştan klonlayın."),
            mapPath, 0};
}

ForensicCloneError ForensicCloneError::sourceUnproven(const std::string& mapPath, const std::string& sourcePath) {
    return {Kind::refused,
            ivra::ivraText("Cannot resume " + mapPath + " as root: the map was written by an earlier version that did "
                               "not record which device or file it cloned, so " + sourcePath +
                               " cannot be shown to be the one the clone read. Resume it as a user who may read " +
                               sourcePath + " himself, or clone afresh.",
                           mapPath + " root olarak sürdürülemiyor: harita, hangi aygıtı ya da dosyayı klonladığını " +
                               "kaydetmeyen eski bir sürümce yazılmış; bu yüzden " + sourcePath +
                               " kaynağının klonun okuduğu kaynak olduğu gösterilemiyor. " + sourcePath +
                               " kaynağını kendisi okuyabilen bir kullanıcı olarak sürdürün ya da baştan klonlayın."),
            mapPath, 0};
}

ForensicImageMap ForensicImageEngine::cloneImage(const std::string& sourcePath, std::optional<int> sourceFD,
                                                 const std::string& outputImagePath, int fastBlockSize,
                                                 int retryBlockSize, bool enforceSameVolumeGuard,
                                                 const ShouldCancel& shouldCancel,
                                                 const OnProgress& onProgress) const {
    const bool sourceIsImageFile = !startsWithDev(sourcePath);
    if (outputImagePath.empty()) throw RecoverySafetyError::invalidPath(outputImagePath);
    RecoverySafetyGuard::validate(sourcePath, containingFolder(outputImagePath), sourceIsImageFile,
                                  enforceSameVolumeGuard);

    const SourceDescriptor source(sourcePath, sourceFD);
    if (!source.isOpen()) throw FileCarvingError::cannotOpenSource(sourcePath, source.openErrno());
    switchOffDataCache(source.get());
    const int blockSize = RawSourceReader::blockSize(source.get());
    const std::uint64_t totalBytes = RawSourceReader::measureByteSize(source.get());
    // An empty regular file clones to an empty image (fully rescued); a
    // device that reports no bytes is unusable.
    struct stat sourceStat {};
    if (totalBytes == 0 && !(fstat(source.get(), &sourceStat) == 0 && S_ISREG(sourceStat.st_mode)))
        throw FileCarvingError::emptySource(sourcePath);

    // The image (or its map, which is replaced by rename) must never be the
    // source, whichever names lead there; nor may the image overwrite the
    // source's own map. These hold whatever the same-volume setting says.
    struct stat sourceInfo {};
    const bool sourceKnown = fstat(source.get(), &sourceInfo) == 0;
    const std::string mapPath = forensicMapPath(outputImagePath);
    const std::string sourceMapPath = forensicMapPath(sourcePath);
    struct stat sourceMapInfo {};
    const bool outputIsSourceMap =
        absoluteNormal(outputImagePath) == absoluteNormal(sourceMapPath) ||
        (stat(sourceMapPath.c_str(), &sourceMapInfo) == 0 && pathIsFile(outputImagePath, sourceMapInfo));
    if ((sourceKnown && (pathIsFile(outputImagePath, sourceInfo) || pathIsFile(mapPath, sourceInfo))) ||
        outputIsSourceMap)
        throw RecoverySafetyError::destinationInsideSourceDirectory(sourcePath, outputImagePath);
    struct stat existing {};
    if (lstat(outputImagePath.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        throw RecoverySafetyError::destinationNotWritable(outputImagePath);

    // The folder is opened once (and made where missing), never through
    // another user's link; the image and its map are made and replaced only
    // through it.
    const DestinationFolder folder = openFolderOf(outputImagePath, outputImagePath, true);
    if (!folder.isOpen()) throw RecoverySafetyError::destinationNotWritable(containingFolder(outputImagePath));
    const std::string imageName = lastName(outputImagePath);
    if (imageName.empty()) throw RecoverySafetyError::destinationNotWritable(outputImagePath);
    const MapPlace mapPlace{folder, imageName + std::string(forensicMapSuffix), mapPath};
    struct stat found {};
    if (fstatat(folder.fd(), imageName.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(found.st_mode)) throw RecoverySafetyError::destinationNotWritable(outputImagePath);
        if (sourceKnown && isSameFile(found, sourceInfo))
            throw RecoverySafetyError::destinationInsideSourceDirectory(sourcePath, outputImagePath);
    }
    if (sourceKnown && fstatat(folder.fd(), mapPlace.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        isSameFile(found, sourceInfo))
        throw RecoverySafetyError::destinationInsideSourceDirectory(sourcePath, outputImagePath);
    ForensicImageMap map;
    map.sourcePath = sourcePath;
    map.outputImagePath = outputImagePath;
    map.totalBytes = totalBytes;
    map.startedAt = wholeSecondsNow();
    map.updatedAt = map.startedAt;
    map.sourceIdentity = sourceIdentityOf(source.get());

    // Until it is read, the whole source is pending.
    if (totalBytes > 0) map.pendingRanges = {{0, totalBytes}};
    // A new file takes the image's name: whatever file had it (another name
    // of it included) keeps its bytes. It has the source's length, zeros
    // until read, before it takes the name, and the map that counts nothing
    // as read yet replaces one an earlier clone of the image left before it
    // does: from then on, whatever ends the run, the image under the name and
    // the map beside it agree, and the map counts only what the image holds.
    Descriptor image;
    struct stat imageInfo {};
    std::exception_ptr mapFailure;
    image.fd = folder.createReplacing(imageName, 0644, imageInfo, [&](int newImage) {
        if (ftruncate(newImage, static_cast<off_t>(totalBytes)) != 0) return errno != 0 ? errno : EIO;
        try {
            storeMap(mapPlace, map);
        } catch (...) {
            mapFailure = std::current_exception();
            return EIO;
        }
        return 0;
    });
    if (mapFailure) std::rethrow_exception(mapFailure);
    if (image.fd < 0) throw RecoverySafetyError::destinationNotWritable(outputImagePath);
    MapKeeper keeper(mapPlace, image.fd);
    const PassContext pass{source.get(), image.fd,   blockSize, totalBytes, Clock::now(),
                           shouldCancel, onProgress, mapPlace,  &keeper};
    const auto fastBlockBytes = static_cast<std::uint64_t>(std::max({4096, fastBlockSize, blockSize}));
    const auto retryBlockBytes = static_cast<std::uint64_t>(std::max({512, retryBlockSize, blockSize}));
    TrailingImageDigest streamDigest(image.fd);
    const Settled settled = settle(pass, map, fastBlockBytes, retryBlockBytes, &streamDigest);

    flushImage(map, image.fd);
    // Hashed while written, in order and without gaps, unless a block failed.
    std::optional<std::string> digest =
        !settled.fastReadFailed && !settled.sourceNow ? streamDigest.finish() : std::nullopt;
    bool stopped = false;
    map.sha256 = digest ? digest : sha256OfImage(image.fd, shouldCancel, stopped);
    if (map.sha256) forgetRetryPosition(map);
    // Written back and hashed: the image's pages need not crowd the cache.
    dropFromCache(image.fd, 0, map.totalBytes);
    map.updatedAt = wholeSecondsNow();
    storeMap(mapPlace, map);
    if (settled.sourceNow) throw ForensicCloneError::sourceEnded(sourcePath, *settled.sourceNow, totalBytes);
    if (stopped) throw FileCarvingError::cancelled();
    return map;
}

ForensicImageMap ForensicImageEngine::resumeBadBlocks(const std::string& fromMapPath, std::optional<int> sourceFD,
                                                      int retryBlockSize, const ShouldCancel& shouldCancel,
                                                      const OnProgress& onProgress,
                                                      bool enforceSameVolumeGuard) const {
    const auto refused = [&](const std::string& reason, const std::string& reasonTr) {
        return ForensicCloneError::invalidMapFile(fromMapPath, reason, reasonTr);
    };
    // The map is read, and written back, through its folder held open: it
    // must be this user's, in a folder no other user may change.
    const std::string mapName = lastName(fromMapPath);
    if (mapName.empty()) throw refused("it names a folder, not a file", "bir dosyayı değil, bir klasörü adlandırıyor");
    const DestinationFolder folder = openFolderOf(fromMapPath, fromMapPath, false);
    if (!folder.isOpen()) {
        const int error = folder.error() != 0 ? folder.error() : EIO;
        throw refused("its folder: " + ivra::ivraSystemErrorText(error, ivra::IvraLanguage::en),
                      "klasörü: " + ivra::ivraSystemErrorText(error, ivra::IvraLanguage::tr));
    }
    const std::string text = readOwnMap(folder, mapName, fromMapPath);
    ForensicImageMap map;
    try {
        map = decodeForensicImageMap(text);
    } catch (const ivra::json::JsonError& error) {
        throw refused(std::string("it is not a map: ") + error.what(), std::string("bir harita değil: ") + error.what());
    }
    refuseInconsistentMap(map, refused);
    // Nothing to read and nothing to retry: a finished map is returned as it is.
    const std::uint64_t retryFrom = map.retriedBefore.value_or(0);
    const bool retriesLeft = !map.badRanges.empty() && map.badRanges.back().offset + map.badRanges.back().length > retryFrom;
    const bool readsLeft = retriesLeft || !map.pendingRanges.empty();
    if (!readsLeft && map.sha256) return map;

    // The image written to is the one the map sits beside, never a path the
    // map's text alone chooses.
    if (mapName.size() <= forensicMapSuffix.size() || !mapName.ends_with(forensicMapSuffix))
        throw refused("a map is read from beside its image, under the image's name followed by " +
                          std::string(forensicMapSuffix),
                      "harita, imajının yanından, imajın adı ve ardından " + std::string(forensicMapSuffix) +
                          " adıyla okunur");
    if (map.outputImagePath.empty()) throw refused("it names no image", "bir imaj adı içermiyor");
    const std::string imageName = mapName.substr(0, mapName.size() - forensicMapSuffix.size());
    const std::string imageBesideMap = fromMapPath.substr(0, fromMapPath.size() - forensicMapSuffix.size());
    const MapPlace mapPlace{folder, mapName, fromMapPath};

    RecoverySafetyGuard::validate(map.sourcePath, containingFolder(map.outputImagePath),
                                  !startsWithDev(map.sourcePath), enforceSameVolumeGuard);

    Descriptor image;
    struct stat imageInfo {};
    image.fd = openOwnImage(folder, imageName, map, fromMapPath, imageBesideMap, imageInfo);
    if (static_cast<std::uint64_t>(imageInfo.st_size) != map.totalBytes)
        throw refused("the image is " + std::to_string(imageInfo.st_size) + " bytes, not the source's " +
                          std::to_string(map.totalBytes),
                      "imaj " + std::to_string(imageInfo.st_size) + " bayt, kaynağın " +
                          std::to_string(map.totalBytes) + " baytı değil");

    const SourceDescriptor source(map.sourcePath, sourceFD);
    if (!source.isOpen()) throw FileCarvingError::cannotOpenSource(map.sourcePath, source.openErrno());
    // Judged on the descriptor read from, never on what the path names.
    const auto identity = sourceIdentityOf(source.get());
    if (map.sourceIdentity) {
        if (const auto difference = sourceDifference(*map.sourceIdentity, identity))
            throw ForensicCloneError::otherSource(fromMapPath, map.sourcePath, *difference);
    } else if (geteuid() == 0) {
        throw ForensicCloneError::sourceUnproven(fromMapPath, map.sourcePath);
    }
    switchOffDataCache(source.get());
    const int blockSize = RawSourceReader::blockSize(source.get());
    if (const std::uint64_t sourceBytes = RawSourceReader::measureByteSize(source.get()); sourceBytes != map.totalBytes)
        throw refused("the source " + map.sourcePath + " now measures " + std::to_string(sourceBytes) +
                          " bytes; the map was made of " + std::to_string(map.totalBytes),
                      "kaynak " + map.sourcePath + " şimdi " + std::to_string(sourceBytes) +
                          " bayt; harita " + std::to_string(map.totalBytes) + " baytlık kaynaktan yapıldı");
    struct stat sourceInfo {}, mapInfo {};
    if (fstat(source.get(), &sourceInfo) == 0 &&
        (isSameFile(imageInfo, sourceInfo) ||
         (fstatat(folder.fd(), mapName.c_str(), &mapInfo, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(mapInfo, sourceInfo))))
        throw refused("its image or the image's map is its source " + map.sourcePath,
                      "imajı ya da imajın haritası, kaynağı olan " + map.sourcePath);

    MapKeeper keeper(mapPlace, image.fd);
    const PassContext pass{source.get(), image.fd,   blockSize, map.totalBytes, Clock::now(),
                           shouldCancel, onProgress, mapPlace,  &keeper};
    const auto fastBlockBytes = static_cast<std::uint64_t>(std::max<int>(resumeFastBlockBytes, blockSize));
    const auto retryBlockBytes = static_cast<std::uint64_t>(std::max({512, retryBlockSize, blockSize}));
    ForensicImageMap updated = map;
    // A map of an earlier version learns which source it is resumed from.
    if (!updated.sourceIdentity) updated.sourceIdentity = identity;
    if (readsLeft && updated.sha256) {
        // The image is about to change: its digest no longer speaks for it.
        updated.sha256.reset();
        updated.updatedAt = wholeSecondsNow();
        storeMap(mapPlace, updated);
    }
    const Settled settled = settle(pass, updated, fastBlockBytes, retryBlockBytes, nullptr);
    flushImage(updated, image.fd);
    bool stopped = false;
    updated.sha256 = sha256OfImage(image.fd, shouldCancel, stopped);
    if (updated.sha256) forgetRetryPosition(updated);
    dropFromCache(image.fd, 0, updated.totalBytes);
    updated.updatedAt = wholeSecondsNow();
    storeMap(mapPlace, updated);
    if (settled.sourceNow) throw ForensicCloneError::sourceEnded(map.sourcePath, *settled.sourceNow, map.totalBytes);
    if (stopped) throw FileCarvingError::cancelled();
    return updated;
}

ImageDigestCheck ForensicImageEngine::verifyImageDigest(const std::string& imagePath,
                                                        const std::string& expectedSHA256) {
    Descriptor image;
    image.fd = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (image.fd < 0) return {};
    ImageDigestCheck check;
    check.actualSHA256 = sha256OfFile(image.fd);
    if (!check.actualSHA256) return {};
    // The computed digest is lower-case; an empty expectation never matches.
    check.matches = !expectedSHA256.empty() && ivra::asciiLowercased(expectedSHA256) == *check.actualSHA256;
    return check;
}

}  // namespace lumbra

/*
 * Measures a folder's disk speed by writing and reading one temporary file there, first in 1 MiB
 * blocks from start to end, then in 4 KiB blocks at random offsets. The order of the phases
 * matters: the sequential write fills the file that the later phases read and overwrite.
 * TemporaryFile owns the descriptors and keeps the page cache out of the figures, while
 * runBenchmark does the timing, the progress reports and the check for cancellation before each
 * block. The results pass through cleanFigure and can be turned into JSON and back.
 */
#include "TessulCore/Benchmark/DiskBenchmarkEngine.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/System/ProcessError.hpp"
#include "TessulCore/Disks/DiskOperationError.hpp"

namespace tessul {
namespace {

constexpr std::size_t mebibyte = 1'048'576;
constexpr std::size_t randomBlock = 4096;

// NaN needs its own test because it compares false with everything. Positive infinity passes
// unchanged.
double cleanFigure(double value) { return std::isnan(value) || value < 0 ? 0 : value; }

// The steady clock does not jump when the system time is set, but only differences between two
// readings mean anything.
double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One xorshift step. Zero maps to zero, so the seed must not be zero; a nonzero state never
// becomes zero, because each of the three steps can be undone.
std::uint64_t nextState(std::uint64_t state) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state;
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

/// The benchmark's file: closed and removed on every way out.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {
        // O_EXCL refuses a path that already exists, and mode 0600 keeps the file to its owner.
        // When this constructor throws, the destructor does not run, so a file that was already
        // there is not unlinked.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A failed exclusive create made nothing: whatever is at the path is not ours.
        if (fd_ < 0) throwErrno(errno, path_.string());
    }
    ~TemporaryFile() {
        // The second descriptor exists only if the O_DIRECT open succeeded; in the fallback the
        // reader is fd_ itself, which must be closed just once.
        if (readFd_ >= 0) ::close(readFd_);
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    // A copy would close the same descriptors and unlink the path a second time.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    /// The figures are the device's, not the page cache's. Reads go through a
    /// second descriptor that bypasses the cache (O_DIRECT); where the file
    /// system refuses that, through the file's own without read-ahead, so that
    /// each read waits for its own blocks instead of finding them fetched in
    /// the background. Each write reaches the device before the next one
    /// starts, instead of the flush at the end handing the device the whole
    /// phase at once, sorted and merged.
    int openUncachedReader() {
        // Through the open descriptor: the same file, whatever the folder holds now.
        readFd_ = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        // The object keeps ownership of the returned descriptor, so callers must not close it.
        if (readFd_ >= 0) return readFd_;
        (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
        return fd_;
    }
    void writeThrough(off_t offset, std::size_t length) const {
        // The three flags wait for writes already under way in the range, start writing its dirty
        // pages, and wait for those. Neither file metadata nor the device's own write cache is
        // flushed, which is why a phase still ends with fsync.
        if (::sync_file_range(fd_, offset, static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0)
            return;
        // File systems without the call still get the flush at the end of the phase.
        if (errno == EINVAL || errno == ENOSYS || errno == ESPIPE || errno == EOPNOTSUPP) return;
        throwErrno(errno, "write " + path_.string());
    }
    void flushAndDropCache() const {
        // The fsync must come first: the advice to drop pages leaves dirty ones in the cache.
        if (::fsync(fd_) != 0) throwErrno(errno, "fsync " + path_.string());
        dropCache();
    }
    // This is only advice to the kernel, so its result is ignored.
    void dropCache() const { (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    int readFd_ = -1;
};

void checkCancellation(const std::shared_ptr<ivra::IvraProcessCancellation>& cancellation) {
    // A null token means that the run cannot be cancelled.
    if (cancellation && cancellation->isCancelled()) throw ivra::IvraProcessError::cancelled();
}

}  // namespace

// NaN is tested before the clamp, which would let it through. A fraction of 1.2 becomes 1. Inside
// the parentheses the names mean the parameters, not the fields.
DiskBenchmarkProgress::DiskBenchmarkProgress(double fraction, std::string phaseEN, std::string phaseTR,
                                             double currentMBps)
    : fraction(std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0)),
      phaseEN(std::move(phaseEN)),
      phaseTR(std::move(phaseTR)),
      currentMBps(cleanFigure(currentMBps)) {}

// Rates and the elapsed time are cleaned here, so a NaN or negative figure is held as 0; the
// sample size is taken as given.
DiskBenchmarkResult::DiskBenchmarkResult(ivra::Uuid id, std::string volumeName, std::string targetPath,
                                         std::int64_t sampleSizeMB, double sequentialWriteMBps,
                                         double sequentialReadMBps, double random4KWriteMBps,
                                         double random4KReadMBps, double random4KWriteIOPS, double random4KReadIOPS,
                                         double elapsedSeconds, std::chrono::system_clock::time_point timestamp)
    : id(id),
      volumeName(std::move(volumeName)),
      targetPath(std::move(targetPath)),
      sampleSizeMB(sampleSizeMB),
      sequentialWriteMBps(cleanFigure(sequentialWriteMBps)),
      sequentialReadMBps(cleanFigure(sequentialReadMBps)),
      random4KWriteMBps(cleanFigure(random4KWriteMBps)),
      random4KReadMBps(cleanFigure(random4KReadMBps)),
      random4KWriteIOPS(cleanFigure(random4KWriteIOPS)),
      random4KReadIOPS(cleanFigure(random4KReadIOPS)),
      elapsedSeconds(cleanFigure(elapsedSeconds)),
      timestamp(timestamp) {}

// The keys must match those in diskBenchmarkResultFromJson, which requires each of them when
// reading the result back.
ivra::json::Value toJson(const DiskBenchmarkResult& result) {
    ivra::json::Value object = ivra::json::Value::object();
    object["id"] = result.id.string();
    object["volumeName"] = result.volumeName;
    object["targetPath"] = result.targetPath;
    object["sampleSizeMB"] = result.sampleSizeMB;
    object["sequentialWriteMBps"] = result.sequentialWriteMBps;
    object["sequentialReadMBps"] = result.sequentialReadMBps;
    object["random4KWriteMBps"] = result.random4KWriteMBps;
    object["random4KReadMBps"] = result.random4KReadMBps;
    object["random4KWriteIOPS"] = result.random4KWriteIOPS;
    object["random4KReadIOPS"] = result.random4KReadIOPS;
    object["elapsedSeconds"] = result.elapsedSeconds;
    object["timestamp"] = ivra::formatIsoDate(result.timestamp);
    return object;
}

// The result is returned only after the last field has been read; an id or timestamp that does not
// parse throws JsonError. The figures are assigned directly and do not pass through cleanFigure.
DiskBenchmarkResult diskBenchmarkResultFromJson(const ivra::json::Value& value) {
    namespace json = ivra::json;
    const auto& object = json::requireObject(value, "DiskBenchmarkResult");
    DiskBenchmarkResult result;
    const auto id = ivra::Uuid::parse(json::requireString(object, "id"));
    if (!id) throw json::JsonError("id: expected a UUID");
    result.id = *id;
    result.volumeName = json::requireString(object, "volumeName");
    result.targetPath = json::requireString(object, "targetPath");
    result.sampleSizeMB = json::requireInt64(object, "sampleSizeMB");
    result.sequentialWriteMBps = json::requireDouble(object, "sequentialWriteMBps");
    result.sequentialReadMBps = json::requireDouble(object, "sequentialReadMBps");
    result.random4KWriteMBps = json::requireDouble(object, "random4KWriteMBps");
    result.random4KReadMBps = json::requireDouble(object, "random4KReadMBps");
    result.random4KWriteIOPS = json::requireDouble(object, "random4KWriteIOPS");
    result.random4KReadIOPS = json::requireDouble(object, "random4KReadIOPS");
    result.elapsedSeconds = json::requireDouble(object, "elapsedSeconds");
    const auto date = ivra::parseIsoDate(json::requireString(object, "timestamp"));
    if (!date) throw json::JsonError("timestamp: expected an ISO-8601 date");
    result.timestamp = *date;
    return result;
}

// runBenchmark asks for free space through capacity_, which starts out as the real statvfs query.
DiskBenchmarkEngine::DiskBenchmarkEngine() : capacity_(&DiskBenchmarkEngine::availableCapacity) {}

std::int64_t DiskBenchmarkEngine::availableCapacity(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) throwErrno(errno, folder.string());
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1,000,000
    // blocks of 4096 bytes are 4,096,000,000 bytes. The product is formed in 128 bits because it
    // could overflow 64, then capped at INT64_MAX.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
    return bytes > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

// Requests outside the range are moved to its nearest end: 1 becomes 8, and 10000 becomes 4096.
std::int64_t DiskBenchmarkEngine::effectiveSampleSize(std::int64_t requestedMB) {
    return std::clamp<std::int64_t>(requestedMB, 8, 4096);
}

// The steps join without a jump: 64 MiB gives 4 * 64 = 256 operations, the same as below it, 100
// gives 400, and 512 reaches the ceiling of 2048.
std::size_t DiskBenchmarkEngine::randomOperationCount(std::int64_t sampleSizeMB) {
    if (sampleSizeMB < 64) return 256;
    if (sampleSizeMB < 512) return static_cast<std::size_t>(4 * sampleSizeMB);
    return 2048;
}

DiskBenchmarkResult DiskBenchmarkEngine::runBenchmark(
    const std::filesystem::path& targetDirectory, const std::string& volumeName, std::int64_t sampleSizeMB,
    const std::shared_ptr<ivra::IvraProcessCancellation>& cancellation,
    const std::function<void(const DiskBenchmarkProgress&)>& onProgress) const {
    const std::int64_t size = effectiveSampleSize(sampleSizeMB);
    const std::int64_t available = capacity_(targetDirectory);
    // Asks for twice the sample, so the run does not fill the volume: 8 MiB needs 16,777,216 bytes
    // free. With size capped at 4096 the product stays far below the 64-bit limit.
    const std::int64_t needed = size * 2 * static_cast<std::int64_t>(mebibyte);
    // A capacity of zero or less skips this check, and a lack of space then surfaces as a write
    // error.
    if (available > 0 && available < needed)
        throw DiskOperationError::insufficientDiskSpace(needed, available);

    // The callback runs on the benchmark's own thread and inside the timed phases, so a slow one
    // lowers the figures.
    const auto report = [&](double fraction, const char* en, const char* tr, double rate) {
        if (onProgress) onProgress(DiskBenchmarkProgress(fraction, en, tr, rate));
    };
    const double runStart = secondsNow();
    std::vector<std::uint8_t> pattern(mebibyte);
    // The fixed seed gives the same bytes and offsets for a given size on every run. Pseudo-random
    // bytes hardly compress, so a compressing file system still has nearly the whole block to
    // write.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (auto& byte : pattern) {
        state = nextState(state);
        byte = static_cast<std::uint8_t>(state * 29);
    }

    // The file lies in the target folder so that its volume is the one measured. The random name
    // keeps parallel runs apart, as the exclusive create would fail on a shared one.
    TemporaryFile file(targetDirectory / (".tessul-bench-" + ivra::Uuid::random().string() + ".tmp"));
    const int fd = file.fd();
    const int readFd = file.openUncachedReader();
    // Spreads about a dozen reports over a phase: 100 blocks give an interval of 8. For 8 blocks
    // the division gives 0, and the lower bound of 1 prevents a modulo by zero.
    const std::int64_t interval = std::max<std::int64_t>(1, size / 12);
    const auto reportingBlock = [&](std::int64_t index) {
        return index == 0 || index % interval == 0 || index == size - 1;
    };

    // Sequential write.
    const char* writeEN = "Sequential Write (1 MiB)…";
    const char* writeTR = "Sıralı Yazma (1 MiB)…";
    report(0.05, writeEN, writeTR, 0);
    double phaseStart = secondsNow();
    for (std::int64_t block = 0; block < size; ++block) {
        checkCancellation(cancellation);
        // Each write advances the descriptor's offset by a full block, so block n lands at n MiB,
        // the offset passed to writeThrough below.
        const ssize_t written = ::write(fd, pattern.data(), pattern.size());
        if (written < 0) throwErrno(errno, "write " + file.path().string());
        // A short write sets no errno, so EIO is supplied.
        if (static_cast<std::size_t>(written) != pattern.size()) throwErrno(EIO, "short write " + file.path().string());
        file.writeThrough(static_cast<off_t>(block) * static_cast<off_t>(mebibyte), mebibyte);
        // This phase fills the bar from 0.05 to 0.40: after 50 of 100 blocks it would stand at
        // 0.225. The floor on the elapsed time prevents a division by zero.
        if (reportingBlock(block))
            report(0.05 + 0.35 * static_cast<double>(block + 1) / static_cast<double>(size), writeEN, writeTR,
                   static_cast<double>(block + 1) / std::max(secondsNow() - phaseStart, 0.001));
    }
    // The flush lies inside the timed span, so data still on its way to the device counts against
    // the write speed.
    file.flushAndDropCache();
    // Size is in MiB, so 100 blocks in 0.5 seconds give 200.
    const double sequentialWrite = static_cast<double>(size) / std::max(secondsNow() - phaseStart, 0.0005);

    // Sequential read.
    const char* readEN = "Sequential Read (1 MiB)…";
    const char* readTR = "Sıralı Okuma (1 MiB)…";
    report(0.42, readEN, readTR, 0);
    // In the fallback the reader is the writing descriptor, whose offset stands at the end of the
    // file; without the seek the first read would return nothing.
    if (::lseek(readFd, 0, SEEK_SET) < 0) throwErrno(errno, "lseek " + file.path().string());
    file.dropCache();
    // Uncached reads need a buffer aligned to the device's blocks.
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> readMemory(
        static_cast<std::uint8_t*>(std::aligned_alloc(randomBlock, mebibyte)), &std::free);
    if (!readMemory) throw std::bad_alloc();
    const std::span<std::uint8_t> readBuffer(readMemory.get(), mebibyte);
    // Touching the buffer before the clock starts keeps its first page faults out of the read
    // time.
    std::fill(readBuffer.begin(), readBuffer.end(), 0);
    std::uint64_t totalRead = 0;
    phaseStart = secondsNow();
    for (std::int64_t block = 0; block < size; ++block) {
        checkCancellation(cancellation);
        const ssize_t got = ::read(readFd, readBuffer.data(), readBuffer.size());
        if (got < 0) throwErrno(errno, "read " + file.path().string());
        // The end of the file stops the phase early. The rate rests on totalRead, the bytes
        // actually received, not on the number of blocks.
        if (got == 0) break;
        totalRead += static_cast<std::uint64_t>(got);
        if (reportingBlock(block))
            report(0.42 + 0.33 * static_cast<double>(block + 1) / static_cast<double>(size), readEN, readTR,
                   static_cast<double>(totalRead) / mebibyte / std::max(secondsNow() - phaseStart, 0.001));
    }
    const double sequentialRead =
        std::max(0.0, static_cast<double>(totalRead) / mebibyte / std::max(secondsNow() - phaseStart, 0.0005));

    // Random offsets continue the pattern's generator.
    const std::size_t operations = randomOperationCount(size);
    std::vector<off_t> offsets(operations);
    // One MiB holds 256 blocks of 4 KiB. For 8 MiB that is 2048 blocks, and the highest offset,
    // 2047 * 4096, leaves exactly one block before the end of the file.
    const auto blocksInFile = static_cast<std::uint64_t>(size) * 256;
    for (auto& offset : offsets) {
        state = nextState(state);
        // Multiples of 4096 keep the offsets aligned, as O_DIRECT reads require. The same offset
        // may come up more than once.
        offset = static_cast<off_t>((state % blocksInFile) * randomBlock);
    }

    report(0.78, "Random 4 KiB Write…", "Rastgele 4 KiB Yazma…", 0);
    double start = secondsNow();
    for (const off_t offset : offsets) {
        checkCancellation(cancellation);
        // The offsets lie within the file, so these writes replace existing blocks and do not make
        // it longer.
        const ssize_t written = ::pwrite(fd, pattern.data(), randomBlock, offset);
        if (written < 0) throwErrno(errno, "pwrite " + file.path().string());
        if (static_cast<std::size_t>(written) != randomBlock) throwErrno(EIO, "short pwrite " + file.path().string());
        file.writeThrough(offset, randomBlock);
    }
    // Besides completing the timed writes, this drops their pages, so that fallback reads of the
    // same offsets go to the device.
    file.flushAndDropCache();
    const double randomWriteTime = std::max(secondsNow() - start, 0.0005);

    report(0.9, "Random 4 KiB Read…", "Rastgele 4 KiB Okuma…", 0);
    start = secondsNow();
    for (const off_t offset : offsets) {
        checkCancellation(cancellation);
        // Reads the offsets just written, in the same order, into the start of the aligned buffer.
        // The reader's own position plays no part.
        const ssize_t got = ::pread(readFd, readBuffer.data(), randomBlock, offset);
        if (got < 0) throwErrno(errno, "pread " + file.path().string());
        // The offsets leave room for a whole block, so a short read here is an error and not the
        // end of the file.
        if (static_cast<std::size_t>(got) != randomBlock) throwErrno(EIO, "short pread " + file.path().string());
    }
    const double randomReadTime = std::max(secondsNow() - start, 0.0005);
    const double count = static_cast<double>(operations);
    // One block is 0.00390625 MiB: 400 operations in 0.1 seconds make 4000 per second, or 15.625
    // MiB per second.
    const double blockMiB = static_cast<double>(randomBlock) / mebibyte;
    // The total counts from before the pattern was built, so it also covers setup and the gaps
    // between phases.
    const double total = std::max(secondsNow() - runStart, 0.001);

    report(1.0, "Benchmark complete", "Hız testi tamamlandı", sequentialRead);
    // The result carries the clamped size that was really used, not the one requested.
    return DiskBenchmarkResult(ivra::Uuid::random(), volumeName, targetDirectory.string(), size, sequentialWrite,
                               sequentialRead, count * blockMiB / randomWriteTime, count * blockMiB / randomReadTime,
                               count / randomWriteTime, count / randomReadTime, total,
                               std::chrono::system_clock::now());
}

}  // namespace tessul

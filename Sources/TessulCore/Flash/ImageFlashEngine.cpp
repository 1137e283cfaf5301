/*
 * Decides whether a disk may be overwritten by an image, builds one shell line that does it, and
 * runs that line through pkexec. flashImage compares the caller's disk record with live sysfs
 * data, runs validateFlashTarget, opens the image once more, then has buildLine compose the
 * command. A dry run stores the disk's sequence number in pinnedSequence_ under lock_, and the
 * next real run demands that same number, so a disk swapped in between is refused by the shell
 * line itself.
 */
#include "TessulCore/Flash/ImageFlashEngine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/ProcessError.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Devices/SmallFiles.hpp"

namespace tessul {
namespace {

constexpr std::size_t hashChunk = 4 * 1024 * 1024;

/// An image opened read-only without blocking: a FIFO or device node would
/// otherwise hang the open or feed endless bytes.
class ImageFile {
public:
    explicit ImageFile(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path.string());
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            // errno is saved first because close may overwrite it. The destructor does not run for
            // a constructor that throws, so both failure paths here close the descriptor
            // themselves.
            const int error = errno;
            ::close(fd_);
            throw std::system_error(error, std::generic_category(), path.string());
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(fd_);
            throw DiskOperationError::vaultOperationFailed(
                ivra::ivraText("The image is not a regular file: " + path.string(),
                               "Kalıp normal bir dosya değil: " + path.string()));
        }
        size_ = info.st_size;
    }
    ~ImageFile() { ::close(fd_); }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    int fd() const { return fd_; }
    std::int64_t size() const { return size_; }

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

// Accepts digits alone, since buildLine puts the value unquoted into a shell command. The empty
// test is needed because all_of is true for an empty string.
std::optional<std::string> diskSequence(const platform::BlockTopology& topology, const std::string& name) {
    auto text = topology.attribute(name, "diskseq");
    if (!text || text->empty() || !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text;
}

std::optional<std::int64_t> liveSizeBytes(const platform::BlockTopology& topology, const std::string& name) {
    const auto text = topology.attribute(name, "size");
    // Fifteen digits at most keep stoll and the multiplication below in range: 999999999999999 *
    // 512 is about 5.1e17. sysfs counts in 512-byte units whatever the device's sector size, so
    // "2048" means 1048576 bytes.
    if (!text || text->empty() || text->size() > 15 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(*text) * 512;
}

}  // namespace

FlashImageInfo ImageFlashEngine::inspectImage(const std::filesystem::path& url,
                                              const std::optional<std::string>& expectedSHA256) const {
    struct stat info {};
    if (::stat(url.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), url.string());
    const ImageFile file(url);
    char header[512];
    // A failed read counts as an empty header, and a file shorter than 512 bytes passes on just
    // the bytes read, not the uninitialised rest of the buffer.
    ssize_t got = ::pread(file.fd(), header, sizeof header, 0);
    if (got < 0) got = 0;
    const auto format = detectDiskImageFormat(url, std::string_view(header, static_cast<std::size_t>(got)));
    return FlashImageInfo(url, url.filename().string(), std::max<std::int64_t>(file.size(), 0), format, std::nullopt,
                          expectedSHA256);
}

std::string ImageFlashEngine::computeSHA256(const std::filesystem::path& url,
                                            const std::shared_ptr<ivra::IvraProcessCancellation>& cancellation,
                                            const std::function<void(double)>& onProgress) const {
    const ImageFile file(url);
    // Sizes 0 and 1 both divide by 1.0, which avoids a division by zero. A 10 MiB file reports
    // 0.4, 0.8 and 1.0 when the reads fill the 4 MiB chunk.
    const double denominator = file.size() >= 2 ? static_cast<double>(file.size()) : 1.0;
    ivra::Sha256Stream digest;
    std::vector<std::uint8_t> chunk(hashChunk);
    std::uint64_t total = 0;
    while (true) {
        // Tested before each read, so a cancel waits for one chunk at most; a read interrupted by
        // a signal also comes back through here.
        if (cancellation && cancellation->isCancelled()) throw ivra::IvraProcessError::cancelled();
        const ssize_t got = ::read(file.fd(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), url.string());
        }
        if (got == 0) break;
        digest.update(chunk.data(), static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
        if (onProgress) onProgress(std::min(static_cast<double>(total) / denominator, 1.0));
    }
    return digest.hexDigest();
}

// Gathers all reasons instead of stopping at the first. It works from the given records alone,
// which is why flashImage compares the record with the live disk beforehand.
FlashSafetyAssessment ImageFlashEngine::validateFlashTarget(const PhysicalDiskInfo& disk,
                                                            const std::optional<FlashImageInfo>& image,
                                                            const std::set<std::string>& protectedDisks) {
    FlashSafetyAssessment assessment;
    const auto block = [&](std::string en, std::string tr) {
        assessment.blockingReasonsEN.push_back(std::move(en));
        assessment.blockingReasonsTR.push_back(std::move(tr));
    };
    const std::string name = platform::sanitizeKernelName(disk.id);
    if (name.empty() || protectedDisks.count(name) != 0)
        block("Primary internal controller is permanently blocked.",
              "Birincil dahili disk denetleyicisi kalıcı olarak korumalıdır.");
    if (disk.isInternal)
        block("Internal disks are hard-blocked from raw flashing.",
              "Dahili diskler ham yazdırmaya karşı donanımsal olarak kilitlidir.");
    if (disk.containsBootVolume)
        block("Disk hosts the active boot volume.", "Disk aktif başlangıç birimini barındırıyor.");
    if (disk.isDiskImage || disk.isVirtualAPFSContainer)
        block("Virtual APFS containers and disk images cannot be flashed.",
              "Sanal APFS konteynerlerine veya disk kalıplarına yazdırma yapılamaz.");
    // One of the four signs is enough: a USB drive that reports itself as neither removable nor
    // ejectable still passes by its bus.
    if (!disk.isRemovable && !disk.isEjectable && disk.busProtocol != DiskBusProtocol::usb &&
        disk.busProtocol != DiskBusProtocol::sdCard)
        block("Target is not detected as removable external media (USB / SD).",
              "Hedef çıkarılabilir harici medya (USB / SD) olarak algılanmadı.");
    if (image) {
        if (image->sizeBytes < 1) {
            block("Source image is empty (0 bytes).", "Kaynak disk kalıbı boş (0 bayt).");
        } else if (disk.sizeBytes >= 1 && disk.sizeBytes < image->sizeBytes) {
            const std::string imageSize = ivra::IvraByteFormatter::format(image->sizeBytes);
            const std::string diskSize = ivra::IvraByteFormatter::format(disk.sizeBytes);
            block("Image (" + imageSize + ") exceeds target capacity (" + diskSize + ").",
                  "Kalıp boyutu (" + imageSize + ") hedef disk kapasitesini (" + diskSize + ") aşıyor.");
        }
        if (image->checksumStatus() == ChecksumMatchStatus::mismatch)
            block("SHA-256 checksum mismatch — do not flash a corrupted image.",
                  "SHA-256 sağlama toplamı uyuşmuyor — bozuk kalıp yazdırılmamalı.");
    }
    assessment.isSafeToFlash = assessment.blockingReasonsEN.empty();
    return assessment;
}

std::string ImageFlashEngine::shellQuote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        // A single quote cannot be escaped inside single quotes, so the quoting closes, adds an
        // escaped quote and opens again: it's becomes 'it'\''s'. Other characters, $ and backslash
        // included, stay literal.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

std::string ImageFlashEngine::buildLine(const std::filesystem::path& imageURL, const PhysicalDiskInfo& targetDisk,
                                        const std::set<std::string>& protectedDisks, bool pin) const {
    // Size 1 gets past both the empty and the capacity test, so this verdict concerns the disk;
    // flashImage judges the real image before it calls here.
    const FlashImageInfo placeholder(imageURL, imageURL.filename().string(), 1, DiskImageFormatKind::iso9660,
                                     std::nullopt, std::nullopt);
    const auto verdict = validateFlashTarget(targetDisk, placeholder, protectedDisks);
    if (!verdict.isSafeToFlash) throw DiskOperationError::unsafeFlashTarget(verdict.blockingReasonsEN);
    const std::string name = platform::sanitizeKernelName(targetDisk.id);
    const auto environment = setup_.disks.environment();
    const auto current = diskSequence(environment.topology, name);
    if (!current) throw DiskOperationError::invalidDiskIdentifier(targetDisk.id);
    std::string sequence = *current;
    {
        // The lock guards the map alone. A dry run stores the current number; otherwise an earlier
        // pin replaces it. If the dry run saw 41 and the stick was plugged in again as 42, the
        // line still demands 41 and stops with exit 3.
        std::lock_guard guard(lock_);
        if (pin) pinnedSequence_[name] = *current;
        else if (const auto pinned = pinnedSequence_.find(name); pinned != pinnedSequence_.end()) sequence = pinned->second;
    }
    const auto sequenceFile = environment.topology.sysRoot() / "class" / "block" / name / "diskseq";
    const std::string changed = ivra::ivraText("The target disk changed since it was checked; nothing was written.",
                                               "Hedef disk denetlendikten sonra değişti; hiçbir şey yazılmadı.");
    // This test runs inside the privileged shell, so it also covers a change made while pkexec was
    // waiting for authorisation. If cat fails, the substitution is empty and cannot equal the
    // digits, so nothing after it runs.
    std::string line = "{ test \"$(" + setup_.catPath + " " + shellQuote(sequenceFile.string()) + ")\" = " +
                       sequence + " || { echo " + shellQuote(changed) + " >&2; exit 3; }; }";
    auto mounts = platform::mountsOnDisk(environment.mounts, name, environment.topology);
    // Inner mounts first, so a volume mounted inside another comes off before it.
    std::reverse(mounts.begin(), mounts.end());
    // The quotes carry mount points with spaces, and -- stops a leading dash from being read as an
    // option. A failed unmount breaks the && chain before dd starts.
    for (const auto& mount : mounts) line += " && " + setup_.disks.umountPath + " -- " + shellQuote(mount.mountPoint);
    // status=none keeps dd's statistics off standard error, which flashImage uses as the failure
    // message. sync comes before the eject so that data still in the page cache reaches the disk.
    line += " && " + setup_.ddPath + " if=" + shellQuote(imageURL.string()) + " of=/dev/" + name +
            " bs=4M status=none && " + setup_.syncPath + " && " + setup_.disks.ejectPath + " /dev/" + name;
    return line;
}

std::string ImageFlashEngine::buildFlashShellCommand(const std::filesystem::path& imageURL,
                                                     const PhysicalDiskInfo& targetDisk) const {
    return buildLine(imageURL, targetDisk, setup_.protectedDisks(), false);
}

std::string ImageFlashEngine::flashImage(const FlashImageInfo& image, const PhysicalDiskInfo& disk,
                                         bool dryRun) const {
    // The record may be old: the disk behind the name must still be the one
    // it describes, and must not have become part of the running system.
    const auto protectedDisks = setup_.protectedDisks();
    const std::string name = platform::sanitizeKernelName(disk.id);
    if (!name.empty()) {
        const auto environment = setup_.disks.environment();
        const auto liveSize = liveSizeBytes(environment.topology, name);
        // A disk swapped for one of another size, or one whose size cannot be read, is refused
        // here; a swap for one of the same size is left to the sequence number.
        if (!liveSize || *liveSize != disk.sizeBytes || protectedDisks.count(name) != 0)
            throw DiskOperationError::invalidDiskIdentifier(disk.id);
    }
    const auto verdict = validateFlashTarget(disk, image, protectedDisks);
    if (!verdict.isSafeToFlash) throw DiskOperationError::unsafeFlashTarget(verdict.blockingReasonsEN);
    { const ImageFile stillRegular(image.url); }
    const std::string line = buildLine(image.url, disk, protectedDisks, dryRun);
    if (dryRun) return "[DRY-RUN OK] " + line;
    {
        std::lock_guard guard(lock_);
        // The line already holds the number, so the pin can go. Removing it before the run makes
        // it serve a single attempt: after a failure, a retry without a new dry run takes the
        // disk's current number.
        pinnedSequence_.erase(name);
    }
    const auto result = setup_.disks.runner(setup_.pkexecPath, {setup_.shellPath, "-c", line});
    if (result.exitCode == 0) return platform::trimmed(result.standardOutput);
    std::string message = platform::trimmed(result.standardError);
    if (message.empty()) message = "Flash failed with exit " + std::to_string(result.exitCode) + ".";
    throw DiskOperationError::vaultOperationFailed(message);
}

}  // namespace tessul

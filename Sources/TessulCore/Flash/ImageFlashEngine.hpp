#pragma once
// Writing a whole disk image onto a removable USB or SD medium, behind hard
// guards: protected system disks, internal disks, disk images, anything not
// removable, empty or oversized images and digest mismatches are refused, and
// the target is checked again (size, protection, disk sequence number) when
// the write starts.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "IvraKit/System/ProcessCancellation.hpp"
#include "TessulCore/Disks/DiskDiscoveryEngine.hpp"
#include "TessulCore/Flash/FlashRecords.hpp"

namespace tessul {

/// The tools of the privileged write line and how it is run.
struct FlashToolSetup {
    /// runner (executes pkexec), environment (sysfs, mounts), umount and eject.
    DiskToolSetup disks;
    std::string pkexecPath = "/usr/bin/pkexec";
    std::string shellPath = "/bin/sh";
    std::string catPath = "/usr/bin/cat";
    std::string ddPath = "/usr/bin/dd";
    std::string syncPath = "/usr/bin/sync";
    /// The physical disks that hold the running system.
    std::function<std::set<std::string>()> protectedDisks = [] { return platform::protectedSystemDisks(); };
};

class ImageFlashEngine {
public:
    ImageFlashEngine() = default;
    explicit ImageFlashEngine(FlashToolSetup setup) : setup_(std::move(setup)) {}

    /// Size and kind of an image. Throws std::system_error for a stat or open
    /// failure and DiskOperationError::vaultOperationFailed when the path is not
    /// a regular file (a FIFO or device is refused at once, never waited on).
    FlashImageInfo inspectImage(const std::filesystem::path& url,
                                const std::optional<std::string>& expectedSHA256) const;

    /// Lower-case hex SHA-256, read in 4 MiB chunks; progress is a fraction
    /// 0...1. Throws like `inspectImage`, and IvraProcessError::cancelled.
    std::string computeSHA256(const std::filesystem::path& url,
                              const std::shared_ptr<ivra::IvraProcessCancellation>& cancellation = nullptr,
                              const std::function<void(double)>& onProgress = nullptr) const;

    /// The reasons that block `disk` (and `image`, when given), in English and
    /// Turkish; never throws.
    static FlashSafetyAssessment validateFlashTarget(const PhysicalDiskInfo& disk,
                                                     const std::optional<FlashImageInfo>& image,
                                                     const std::set<std::string>& protectedDisks);

    /// The privileged line: check the disk sequence number, unmount the
    /// disk's mounted volumes, dd, sync, eject. Throws
    /// DiskOperationError::unsafeFlashTarget for a blocked disk and
    /// invalidDiskIdentifier when the disk's sequence number cannot be read.
    /// The sequence number in the line is the one pinned by the last dry run
    /// for this disk, else the current one.
    std::string buildFlashShellCommand(const std::filesystem::path& imageURL, const PhysicalDiskInfo& targetDisk) const;

    /// `text` in single quotes for a POSIX shell.
    static std::string shellQuote(std::string_view text);

    /// Checks again, then either returns "[DRY-RUN OK] " + the line (and pins
    /// the disk's sequence number for the real run) or runs
    /// `pkexec /bin/sh -c <line>` and returns its trimmed output.
    std::string flashImage(const FlashImageInfo& image, const PhysicalDiskInfo& disk, bool dryRun) const;

private:
    std::string buildLine(const std::filesystem::path& imageURL, const PhysicalDiskInfo& targetDisk,
                          const std::set<std::string>& protectedDisks, bool pin) const;

    FlashToolSetup setup_;
    mutable std::mutex lock_;
    mutable std::map<std::string, std::string> pinnedSequence_;
};

}  // namespace tessul

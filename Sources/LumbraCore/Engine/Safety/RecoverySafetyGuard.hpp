#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Devices/DiskToolAdapter.hpp"

namespace lumbra {

/// Why a recovery destination was refused. `what()` is the message in the
/// current interface language.
class RecoverySafetyError : public std::runtime_error {
public:
    enum class Kind { destinationOnSameVolume, destinationInsideSourceDirectory, destinationNotWritable, invalidPath };

    static RecoverySafetyError destinationOnSameVolume(const std::string& sourceVolume,
                                                       const std::string& destinationVolume);
    static RecoverySafetyError destinationInsideSourceDirectory(const std::string& source,
                                                                const std::string& destination);
    static RecoverySafetyError destinationNotWritable(const std::string& path);
    static RecoverySafetyError invalidPath(const std::string& text);

    Kind kind() const { return kind_; }
    /// The case's texts in declaration order (sourceVolume, destinationVolume;
    /// source, destination; path; text).
    const std::vector<std::string>& payloads() const { return payloads_; }

    /// Compared by case and payloads, whatever language the message is in.
    friend bool operator==(const RecoverySafetyError& a, const RecoverySafetyError& b) {
        return a.kind_ == b.kind_ && a.payloads_ == b.payloads_;
    }

private:
    RecoverySafetyError(Kind kind, const std::string& message, std::vector<std::string> payloads)
        : std::runtime_error(message), kind_(kind), payloads_(std::move(payloads)) {}
    Kind kind_;
    std::vector<std::string> payloads_;
};

/// How a destination folder stands against a scanned source.
struct RecoveryDestinationAssessment {
    bool isSafe = true;
    std::optional<std::uint64_t> sourceDeviceID;       ///< st_dev of the source's nearest existing path
    std::optional<std::uint64_t> destinationDeviceID;  ///< st_dev of the destination's nearest existing path
    /// The source's mount point, or its standardized path when none is known,
    /// or "/dev/" + the shared physical disk after a same-disk finding.
    std::string sourceMountPoint;
    std::string destinationMountPoint;
    std::optional<std::string> warningEN;
    std::optional<std::string> warningTR;

    bool operator==(const RecoveryDestinationAssessment&) const = default;
};

namespace RecoverySafetyGuard {

/// `path` made absolute against the working folder, "." and ".." resolved
/// lexically, without a trailing "/" (symbolic links are kept). Throws
/// std::filesystem::filesystem_error when the working folder cannot be read.
std::string standardizedPath(const std::string& path);
/// The same, but when the working folder cannot be read `error` is set and
/// `path` is normalised as it stands.
std::string standardizedPath(const std::string& path, std::error_code& error);

/// Judges the destination; never fails (a lookup that fails makes its test
/// inconclusive, never unsafe). A device source is compared by the physical
/// disks under it and under the destination's volume, through partitions,
/// device-mapper, md and loop stacking.
RecoveryDestinationAssessment assess(const std::string& sourcePath, const std::string& destinationDirectory,
                                     bool sourceIsImageFile);
RecoveryDestinationAssessment assess(const std::string& sourcePath, const std::string& destinationDirectory,
                                     bool sourceIsImageFile, const platform::DeviceEnvironment& environment);

/// Throws RecoverySafetyError when `destinationDirectory` could overwrite what
/// is being rescued from `sourcePath`, or cannot be written. Creates nothing.
void validate(const std::string& sourcePath, const std::string& destinationDirectory, bool sourceIsImageFile,
              bool enforceSameVolumeGuard);
void validate(const std::string& sourcePath, const std::string& destinationDirectory, bool sourceIsImageFile,
              bool enforceSameVolumeGuard, const platform::DeviceEnvironment& environment);

}  // namespace RecoverySafetyGuard

}  // namespace lumbra

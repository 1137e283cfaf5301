/*
 * Declares plain value types that are compared member by member, plus the label and JSON functions
 * that store them. Enumerations are saved as text through rawValue and looked up again through the
 * arrays beside them, so an enumerator, its label and its array entry have to change together.
 */
#pragma once
// The records of image flashing: an inspected image, its digest status and
// the verdict on a target disk.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"

namespace tessul {

enum class DiskImageFormatKind { iso9660, rawImage, appleDMG, compressedArchive, unknown };
// The reverse lookup walks this array, so an enumerator missing here can be written but not read
// back. The size is spelled out and must grow with the list.
inline constexpr std::array<DiskImageFormatKind, 5> allDiskImageFormatKinds = {
    DiskImageFormatKind::iso9660, DiskImageFormatKind::rawImage, DiskImageFormatKind::appleDMG,
    DiskImageFormatKind::compressedArchive, DiskImageFormatKind::unknown};
std::string_view rawValue(DiskImageFormatKind kind);
std::optional<DiskImageFormatKind> diskImageFormatKindFromRawValue(std::string_view text);
/// gzip or xz magic first, then the lower-cased extension.
DiskImageFormatKind detectDiskImageFormat(const std::filesystem::path& url, std::string_view headerBytes);

// A result worked out by checksumStatus from the two digests; it is not a field of FlashImageInfo.
enum class ChecksumMatchStatus { notComputed, computedOnly, matched, mismatch };
inline constexpr std::array<ChecksumMatchStatus, 4> allChecksumMatchStatuses = {
    ChecksumMatchStatus::notComputed, ChecksumMatchStatus::computedOnly, ChecksumMatchStatus::matched,
    ChecksumMatchStatus::mismatch};
std::string_view rawValue(ChecksumMatchStatus status);
std::optional<ChecksumMatchStatus> checksumMatchStatusFromRawValue(std::string_view text);

struct FlashImageInfo {
    std::filesystem::path url;
    std::string fileName;
    std::int64_t sizeBytes = 0;
    DiskImageFormatKind format = DiskImageFormatKind::unknown;
    // Both digests keep their original spelling. Records that differ only in digest case are
    // therefore unequal under ==, even though checksumStatus ignores case.
    std::optional<std::string> sha256Hex;
    std::optional<std::string> expectedSHA256;

    FlashImageInfo() = default;
    /// A negative size is stored as 0.
    FlashImageInfo(std::filesystem::path url, std::string fileName, std::int64_t sizeBytes, DiskImageFormatKind format,
                   std::optional<std::string> sha256Hex, std::optional<std::string> expectedSHA256);

    // Depends on the path alone, so two records of one file share an id even when their digests
    // differ.
    std::string id() const { return url.string(); }
    /// Compares the trimmed, lower-cased digests.
    ChecksumMatchStatus checksumStatus() const;

    bool operator==(const FlashImageInfo&) const = default;
};

/// "file://" and the percent-encoded absolute path.
std::string fileUrlString(const std::filesystem::path& path);
ivra::json::Value toJson(const FlashImageInfo& image);
FlashImageInfo flashImageInfoFromJson(const ivra::json::Value& value);

struct FlashSafetyAssessment {
    // Starts as false, so a fresh assessment refuses the target until someone sets it. It is not
    // derived from the reason lists, so whoever fills the record must keep them consistent.
    bool isSafeToFlash = false;
    std::vector<std::string> blockingReasonsEN;
    std::vector<std::string> blockingReasonsTR;

    const std::vector<std::string>& localizedReasons(ivra::IvraLanguage language) const;
    bool operator==(const FlashSafetyAssessment&) const = default;
};

}  // namespace tessul

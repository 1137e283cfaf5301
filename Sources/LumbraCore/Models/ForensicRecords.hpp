#pragma once
// The bad-block map of a forensic image, the outcome of a recovery run and a
// partition found in a partition table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"

namespace lumbra {

using ivra::Date;

struct ForensicBadBlockRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const ForensicBadBlockRange&, const ForensicBadBlockRange&) = default;
};

struct ForensicImageMap {
    std::string sourcePath;
    std::string outputImagePath;
    std::uint64_t totalBytes = 0;
    std::uint64_t rescuedBytes = 0;
    std::uint64_t badBytes = 0;
    std::vector<ForensicBadBlockRange> badRanges;
    std::optional<std::string> sha256;
    Date startedAt{};
    Date updatedAt{};

    /// 100 when totalBytes is 0, else rescued / total * 100 clamped to 0...100.
    double rescuePercentage() const;

    friend bool operator==(const ForensicImageMap&, const ForensicImageMap&) = default;
};

struct RecoveryBatchResult {
    std::string destinationDirectory;
    std::int64_t recoveredCount = 0;
    std::int64_t skippedCount = 0;
    std::int64_t failedCount = 0;
    std::int64_t totalRecoveredBytes = 0;
    std::optional<std::string> manifestPath;
    std::optional<std::string> htmlReportPath;
    std::vector<std::string> errors;
    friend bool operator==(const RecoveryBatchResult&, const RecoveryBatchResult&) = default;
};

struct DiscoveredPartitionSlice {
    std::string id;
    std::string scheme;
    std::string name;
    std::uint64_t byteOffset = 0;
    std::uint64_t byteLength = 0;
    friend bool operator==(const DiscoveredPartitionSlice&, const DiscoveredPartitionSlice&) = default;
};

}  // namespace lumbra

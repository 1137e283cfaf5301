#pragma once
// Progress of a long scan, the sector map it carries, and one carving signature.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {

/// One cell of the coarse sector map; the integer is the persisted form.
enum class SectorCellState : int { pending = 0, empty = 1, scannedData = 2, hitFound = 3, badSector = 4 };

/// 0...4 give their case; anything else gives none.
std::optional<SectorCellState> sectorCellStateFromRawValue(std::int64_t value);

/// The cell of a map of `cellCount` cells that covers relative byte `offset` of a
/// range of `totalBytes` bytes: min(n - 1, floor(o / t * n)); cell 0 when t or n is 0.
std::size_t sectorCellIndex(std::uint64_t offset, std::uint64_t totalBytes, std::size_t cellCount);

/// A phase worded in both of the interface's own languages, so that a label
/// still showing it after a change of language can word it anew.
struct ScanPhaseText {
    std::string en;
    std::string tr;
    friend bool operator==(const ScanPhaseText&, const ScanPhaseText&) = default;
};

struct CarveScanProgress {
    std::uint64_t bytesScanned = 0;
    std::uint64_t totalBytes = 0;
    std::int64_t hitsFound = 0;
    double throughputBytesPerSec = 0;
    double elapsedSeconds = 0;
    std::vector<SectorCellState> sectorCells;
    /// The phase in the interface language of the moment it was reported.
    std::string currentPhase;
    /// Both wordings of the phase, when the scan gave them.
    std::optional<ScanPhaseText> currentPhaseTexts = std::nullopt;

    /// Sets the phase: `currentPhase` in the current interface language, and both wordings.
    void setPhase(std::string en, std::string tr);
    /// The phase in `language`: worded anew from both texts when given, else `currentPhase` as it came.
    std::string phase(ivra::IvraLanguage language) const;

    /// Share of the work done, within 0...1.
    double fractionCompleted() const;
    /// Seconds left, or nullopt when no trustworthy estimate exists.
    std::optional<double> estimatedRemainingSeconds() const;

    friend bool operator==(const CarveScanProgress&, const CarveScanProgress&) = default;
};

/// What a scan could not read of its source.
struct SourceReadSummary {
    /// Bytes inside the scanned range that stayed unreadable (each counted once).
    std::uint64_t bytesUnreadable = 0;
    /// The source's size when the scan opened it.
    std::uint64_t sourceBytesAtStart = 0;
    /// Set when the source ended early during the scan: its size then.
    std::optional<std::uint64_t> sourceBytesNow;

    bool sourceEndedEarly() const { return sourceBytesNow.has_value(); }
    friend bool operator==(const SourceReadSummary&, const SourceReadSummary&) = default;
};

struct FileSignatureSpec {
    std::string id;
    std::string displayName;
    std::string fileExtension;
    RescueFileCategory category = RescueFileCategory::other;
    std::vector<std::uint8_t> headerBytes;
    int headerOffset = 0;
    std::optional<std::vector<std::uint8_t>> footerBytes;
    std::int64_t maxBytes = 0;
    std::int64_t minBytes = 0;

    friend bool operator==(const FileSignatureSpec&, const FileSignatureSpec&) = default;
};

}  // namespace lumbra

template <>
struct std::hash<lumbra::FileSignatureSpec> {
    std::size_t operator()(const lumbra::FileSignatureSpec& spec) const noexcept;
};

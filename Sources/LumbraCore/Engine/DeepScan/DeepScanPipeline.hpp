#pragma once
// The deep scan of an image or a device, shared by the command-line tool and
// the app: the FAT32, exFAT, NTFS and ext4 deleted-entry scanners (when asked
// for), then the signature carver over the whole source or one partition.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"

namespace lumbra::DeepScanPipeline {

using ShouldCancel = std::function<bool()>;
using OnItemFound = std::function<void(const RecoverableFileItem&)>;
using OnProgress = std::function<void(const CarveScanProgress&)>;

inline constexpr int fatClusterLimit = 2048;
inline constexpr int exfatClusterLimit = 2048;
inline constexpr int ntfsRecordLimit = 8192;
inline constexpr int ext4DirectoryLimit = 512;
inline constexpr int sectorGridCells = 128;

struct Options {
    std::string sourcePath;
    /// Read instead of opening `sourcePath`; never closed here.
    std::optional<int> sourceFD;
    /// A partition's start: the scanners look only there and the carver starts there.
    std::optional<std::uint64_t> partitionOffset;
    /// The carver stops after this many bytes; absent or 0: at the end of the source.
    std::optional<std::uint64_t> maxLength;
    std::set<RescueFileCategory> enabledCategories{allRescueFileCategories.begin(), allRescueFileCategories.end()};
    bool deduplicateBySHA256 = true;
    bool scanFileSystems = true;
    bool preservePartialOnCancel = true;
};

/// Every scanner item in order, then the carved items. A carved item that is
/// a scanner's item found again (the same start, length and bytes) is
/// dropped; with de-duplication so is one known to repeat a kept item (see
/// RepeatedItems). Throws the carver's FileCarvingError. Callbacks run on the
/// calling thread; onItemFound has heard of every item, dropped ones too.
std::vector<RecoverableFileItem> run(const Options& options, const ShouldCancel& shouldCancel = {},
                                     const OnItemFound& onItemFound = {}, const OnProgress& onProgress = {});

struct Result {
    std::vector<RecoverableFileItem> items;
    /// What the carver, which reads the whole range, could not read of it.
    SourceReadSummary readSummary;
    /// The indexes in `items` of the carved items whose own walk proved where
    /// they end (FileCarvingEngine::ScanResult::endsWalked).
    std::set<std::size_t> endsWalked = {};
};

/// run, also telling what could not be read of the source.
Result runReportingReads(const Options& options, const ShouldCancel& shouldCancel = {},
                         const OnItemFound& onItemFound = {}, const OnProgress& onProgress = {});

}  // namespace lumbra::DeepScanPipeline

#pragma once
// The signature carver: finds files in the raw bytes of an image or device by
// their content alone, previews found items, and copies them to a destination
// with a manifest and an audit report.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumbraCore/Engine/FileCarvingError.hpp"
#include "LumbraCore/Models/ForensicRecords.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"

namespace lumbra {

class FileCarvingEngine final {
public:
    using ShouldCancel = std::function<bool()>;
    using OnItemFound = std::function<void(const RecoverableFileItem&)>;
    using OnProgress = std::function<void(const CarveScanProgress&)>;

    /// Bytes read per window: 4 MiB of positions plus a 4 KiB overlap, so a
    /// header that begins shortly before a window boundary is seen whole.
#ifdef LUMBRA_SMALL_SCAN_WINDOWS
    // The fuzz build's windows: small enough that fuzzed files cross their ends.
    static constexpr std::int64_t windowStepBytes = 4'096;
    static constexpr std::int64_t windowOverlapBytes = 512;
#else
    static constexpr std::int64_t windowStepBytes = 4'194'304;
    static constexpr std::int64_t windowOverlapBytes = 4'096;
#endif
    static constexpr std::int64_t windowBytes = windowStepBytes + windowOverlapBytes;
    /// Carved items carry a SHA-256 of at most this many leading bytes.
    static constexpr std::int64_t fingerprintBytes = 4'194'304;

    /// The found items and what could not be read of the source.
    struct ScanResult {
        std::vector<RecoverableFileItem> items;
        SourceReadSummary readSummary;
        /// The indexes in `items` of those whose own walk proved where they
        /// end: neither an end claimed nor one cut where the next file began
        /// past an unreadable block. Such an item is no longer copy of an
        /// item another finder lists from its start.
        std::set<std::size_t> endsWalked = {};
        /// The work the scan's end walks and content checks took, counted as
        /// their budgets count it (bytes read, decoded output and steps,
        /// priced as bytes), work done again after a going back included.
        std::int64_t workDone = 0;
    };

    FileCarvingEngine() = default;

    /// Runs every content check of the rules (decoding a photo's scans, say)
    /// on the scanning thread, where it is met, instead of beside the scan:
    /// the items are the same either way.
    bool contentChecksInLine = false;
    /// Runs on a check's thread before each content check that runs beside
    /// the scan: tests delay the checks with it, so that they answer at other
    /// moments than they would.
    std::function<void()> beforeEachCheck;

    /// "The source is now N bytes; it was M." in the current language.
    static std::string sourceEndedMessage(std::uint64_t bytesNow, std::uint64_t bytesBefore);
    /// "N bytes (…) could not be read." in the current language.
    static std::string unreadableBytesMessage(std::uint64_t bytesUnreadable);

    /// Scans [startOffset, startOffset + maxLength) of the source (absent or 0:
    /// to the end) and returns the accepted items in the order found.
    /// `sourceFD` absent or negative: `sourcePath` is opened read-only here and
    /// closed again; a descriptor passed in is used as is and never closed.
    /// Throws FileCarvingError (cannotOpenSource, emptySource, and cancelled
    /// unless `preservePartialOnCancel`). Closures run on the calling thread.
    std::vector<RecoverableFileItem> scan(const std::string& sourcePath, std::optional<int> sourceFD,
                                          std::uint64_t startOffset, std::optional<std::uint64_t> maxLength,
                                          const std::set<RescueFileCategory>& enabledCategories,
                                          bool deduplicateBySHA256, int sectorGridCount,
                                          bool preservePartialOnCancel, const ShouldCancel& shouldCancel = {},
                                          const OnItemFound& onItemFound = {},
                                          const OnProgress& onProgress = {}) const;

    /// scan, also telling what could not be read: a window that fails is read
    /// again block by block, every block that reads is scanned, and only the
    /// blocks that fail are marked bad and counted. An item is graded whole
    /// only once the scan has read all its bytes: one that reaches past the
    /// window being scanned is reported (with the items found after it) when
    /// the scan has read its end, Partial if a block of it failed. A source
    /// that turns out shorter than when the scan began ends the scan at its
    /// new end; the summary says so.
    ScanResult scanReportingReads(const std::string& sourcePath, std::optional<int> sourceFD,
                                  std::uint64_t startOffset, std::optional<std::uint64_t> maxLength,
                                  const std::set<RescueFileCategory>& enabledCategories, bool deduplicateBySHA256,
                                  int sectorGridCount, bool preservePartialOnCancel,
                                  const ShouldCancel& shouldCancel = {}, const OnItemFound& onItemFound = {},
                                  const OnProgress& onProgress = {}) const;

    /// The first min(byteLength, maxBytes) bytes of a raw-source item (through
    /// its byte runs), or the first maxBytes bytes of a file-based item; absent
    /// when nothing could be read. Never throws.
    std::optional<std::vector<std::uint8_t>> readPreviewData(const RecoverableFileItem& item,
                                                             std::optional<int> sourceFD, std::int64_t maxBytes) const;

    /// Writes the small synthetic memory-card image (six deleted files between
    /// stretches of zeros) to `at`, atomically, creating its folder. Returns
    /// `at`. Throws std::filesystem::filesystem_error when the folder or the
    /// file cannot be written; a failed write leaves no partial image.
    static std::filesystem::path createSyntheticDemoImage(const std::filesystem::path& at);

    /// The bytes of the demo image, as createSyntheticDemoImage writes them.
    static std::vector<std::uint8_t> syntheticDemoImageBytes();

    /// Copies `items` into `destination` (category folders, or "OriginalTree"
    /// when `preserveFolderStructure` and the item has an original path) and
    /// writes "Lumbra-Manifest.csv" and "Lumbra-Report.html" beside them.
    /// Throws RecoverySafetyError when the destination is refused, and
    /// std::filesystem::filesystem_error when the destination folder or the
    /// manifest cannot be written. Per-item failures are counted in the result.
    /// Each copy is written under a hidden name and takes its final name only
    /// when whole; each gets its manifest line at once, under a lock on the
    /// destination that runs sharing the folder wait for. When `shouldCancel`
    /// answers true the copy under way is removed, the items left are counted
    /// in `uncopiedCount`, and the records are still completed.
    RecoveryBatchResult recoverItems(const std::vector<RecoverableFileItem>& items, const std::string& destination,
                                     const std::string& sourcePath, std::optional<int> sourceFD,
                                     bool sourceIsImageFile, bool enforceSameVolumeGuard,
                                     bool preserveFolderStructure, const ShouldCancel& shouldCancel = {}) const;
};

}  // namespace lumbra

/*
 * Searches one folder for recoverable copies and for files worth attention, and returns them with
 * a report of counts. A walk of the tree hands regular, non-empty files to one inspection step,
 * which may offer a file as hidden or temporary, through its saved versions, as damaged media or
 * as an ordinary file. Editor history and trash follow, each given only the room left under the
 * item limit. What these stages find goes through one per-scan state object, which filters, counts
 * and announces it. Cancelling ends the work early but keeps what was recorded, and the result is
 * sorted last.
 */
#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/FileRescue/QuickScavengerEngine.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Services/FastDiskDiscoveryService.hpp"
#include "Platform/Files/DirectoryWalk.hpp"

namespace lumbra {

namespace {

using Clock = std::chrono::steady_clock;
using NameSet = std::set<std::string, std::less<>>;

// The map has a fixed number of cells whatever the folder's size, so a cell stands for a share of
// the scan and not for a place on the disk.
constexpr std::size_t progressCellCount = 64;
constexpr auto progressInterval = std::chrono::milliseconds(80);

// The state of one scan: the result so far, its counters and its progress map.
class ScanState {
public:
    // Options, categories and callbacks are held by reference, so the caller's arguments must
    // outlive this object; it is meant to live inside a single scan call.
    ScanState(const FolderScanOptions& options, const std::set<RescueFileCategory>& enabledCategories,
              const FolderRescueScanner::ItemCallback& onItemFound,
              const FolderRescueScanner::ProgressCallback& onProgress)
        : options_(options),
          enabledCategories_(enabledCategories),
          onItemFound_(onItemFound),
          onProgress_(onProgress),
          cells_(progressCellCount, SectorCellState::pending) {}

    std::vector<RecoverableFileItem> items;
    FolderScanReport report;
    std::uint64_t bytesInspected = 0;

    // A limit of zero or less counts as full from the start, so the walk stops at its first entry
    // and the later stages are skipped.
    bool isFull() const { return static_cast<std::int64_t>(items.size()) >= options_.maxItems; }
    std::int64_t room() const { return std::max<std::int64_t>(options_.maxItems - static_cast<std::int64_t>(items.size()), 0); }

    /// The only way into the result: the limit, the enabled categories and
    /// one entry per source kind, path and name.
    bool record(RecoverableFileItem item) {
        // The key is stored only after the limit and category tests, so an item refused by those
        // leaves no trace. Integrity and notes are not part of the key: the walk's own items share
        // one source kind, so a file yields at most one of them, the first recorded.
        if (isFull()) return false;
        if (!enabledCategories_.contains(item.category)) return false;
        std::string key = std::string(rawValue(item.sourceKind)) + "|" + item.sourcePath + "|" + item.displayName;
        if (!seenKeys_.insert(std::move(key)).second) return false;
        items.push_back(std::move(item));
        // The callback gets a reference into the vector, which a later push_back may move; a
        // receiver that keeps the item has to copy it.
        onItemFound_(items.back());
        // Marks by hit count, not by position: the first hit colours cell 1, the 64th cell 0, and
        // the 65th cell 1 again.
        cells_[items.size() % progressCellCount] = SectorCellState::hitFound;
        return true;
    }

    /// False while an unforced report would be dropped: the phase text (which
    /// looks up the language) need not be built then.
    bool progressDue() const { return !lastReport_ || Clock::now() - *lastReport_ >= progressInterval; }

    // A forced report also restarts the interval, so an ordinary one that follows within 80 ms is
    // dropped.
    void reportProgress(std::string phaseEN, std::string phaseTR, double fraction, bool force) {
        if (!force && !progressDue()) return;
        const auto now = Clock::now();
        lastReport_ = now;
        const double elapsed = std::chrono::duration<double>(now - started_).count();
        // At least one cell is filled even near zero. A fraction of 0.08 gives 5 of the 64 cells,
        // 0.75 gives 48.
        const long filled = std::clamp<long>(std::lround(fraction * static_cast<double>(progressCellCount)), 1,
                                             static_cast<long>(progressCellCount));
        for (long i = 0; i < filled; ++i) {
            // Only pending cells change, so a cell already marked as a hit keeps that mark as the
            // scan advances over it.
            if (cells_[static_cast<std::size_t>(i)] == SectorCellState::pending)
                cells_[static_cast<std::size_t>(i)] = SectorCellState::scannedData;
        }
        // The folder's full size is not known ahead, so the total is projected from the fraction:
        // 1000 bytes at 0.5 give 2000. The 0.05 floor keeps a tiny fraction from inflating it. The
        // total can therefore rise and fall between reports.
        const double estimate = static_cast<double>(std::max<std::uint64_t>(bytesInspected, 1)) / std::max(fraction, 0.05);
        // The projection passes through floating point and may round down; taking the maximum
        // keeps the total from falling below the bytes already inspected, and above zero.
        const std::uint64_t total = std::max<std::uint64_t>({static_cast<std::uint64_t>(estimate), 1, bytesInspected});
        CarveScanProgress progress;
        // At the end both figures are made equal, so a folder with nothing inspected still
        // finishes as 1 of 1 and not 0 of 1.
        progress.bytesScanned = fraction >= 1 ? total : bytesInspected;
        progress.totalBytes = total;
        progress.hitsFound = static_cast<std::int64_t>(items.size());
        progress.throughputBytesPerSec = static_cast<double>(bytesInspected) / std::max(elapsed, 0.001);
        progress.elapsedSeconds = std::max(elapsed, 0.001);
        progress.sectorCells = cells_;
        progress.setPhase(std::move(phaseEN), std::move(phaseTR));
        onProgress_(progress);
    }

    double elapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

private:
    const FolderScanOptions& options_;
    const std::set<RescueFileCategory>& enabledCategories_;
    const FolderRescueScanner::ItemCallback& onItemFound_;
    const FolderRescueScanner::ProgressCallback& onProgress_;
    std::vector<SectorCellState> cells_;
    std::unordered_set<std::string> seenKeys_;
    // Set when the state is built, so the elapsed time leaves out the path checks that come before
    // it.
    Clock::time_point started_ = Clock::now();
    // Absent until the first report, which makes that one due at once.
    std::optional<Clock::time_point> lastReport_;
};

// Borrows from the walk's current entry and is valid only during that callback; anything kept
// longer must be copied, as walkItem does.
struct InspectedFile {
    const std::string& path;
    std::string_view name;
    const platform::FileStatus& status;
};

// Gives every walked file the same source kind, ordinary files included. The duplicate check in
// record relies on this to see two findings on one file as the same item.
RecoverableFileItem walkItem(const InspectedFile& file, const std::string& extension, RescueFileCategory category,
                             const std::string& relativePath, RescueIntegrity integrity, std::string notes) {
    return RecoverableFileItem(Uuid::random(), std::string(file.name), extension, category,
                               RescueSourceKind::autoSaveCache, file.path, relativePath, 0, file.status.size,
                               std::nullopt, integrity, std::nullopt, file.status.modifiedAt, std::move(notes));
}

}  // namespace

FolderRescueScanner::FolderRescueScanner()
    : FolderRescueScanner(RescueLocations::current(), platform::DocumentVersionService::system()) {}

// A null version service is accepted; the walk then leaves out the saved-version step.
FolderRescueScanner::FolderRescueScanner(RescueLocations locations,
                                         std::shared_ptr<const platform::DocumentVersionService> versions)
    : locations_(std::move(locations)), versions_(std::move(versions)) {}

// Compared with the bare folder name, exactly and at any depth. The transparent comparator lets a
// string_view be looked up without building a string.
const NameSet& FolderRescueScanner::skippedDirectoryNames() {
    static const NameSet names = {".git", ".svn", ".hg", "node_modules", ".build", "DerivedData", ".Spotlight-V100",
                                  ".fseventsd", ".TemporaryItems"};
    return names;
}

// Whole names, matched exactly. They are filtered out before inspection, so they are neither
// counted nor offered as hidden files despite the leading dot.
const NameSet& FolderRescueScanner::ignoredSystemFilenames() {
    static const NameSet names = {".DS_Store", ".localized", ".CFUserTextEncoding",
                                  ".com.apple.timemachine.donotpresent"};
    return names;
}

const NameSet& FolderRescueScanner::tempBackupExtensions() {
    static const NameSet names = {"tmp",  "temp", "bak",  "backup",     "old",      "orig", "swp",
                                  "swo",  "autosave", "part", "crdownload", "download", "wbk",  "asd"};
    return names;
}

// Limits which files the version service is asked about, as that query is made once per matching
// file during the walk.
const NameSet& FolderRescueScanner::versionedDocumentExtensions() {
    static const NameSet names = {"pages", "numbers", "key",  "rtf",  "rtfd",     "txt",     "md",
                                  "pdf",   "docx",    "xlsx", "pptx", "doc",      "xls",     "ppt",
                                  "png",   "jpg",     "jpeg", "heic", "psd",      "sketch",  "afdesign",
                                  "afphoto", "swift", "json", "csv"};
    return names;
}

// The extension must already be lowercase, since the set is case-sensitive: "bak" matches, "BAK"
// does not. The name tests need no extension, so "notes.txt~" and "~$report.docx" both qualify.
bool FolderRescueScanner::isTempOrBackupFileName(std::string_view name, std::string_view extensionLower) {
    return name.starts_with("~$") || name.starts_with(".~") || name.starts_with("#") || name.ends_with("~") ||
           tempBackupExtensions().contains(extensionLower);
}

// Local time to the minute: 5 March 2024, 14:07 becomes "20240305-1407". The text has no colon or
// slash, so it can be part of a file name. Empty when the time cannot be converted.
std::string FolderRescueScanner::shortDate(Date date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return {};
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M", &local);
    return std::string(text, length);
}

std::vector<RecoverableFileItem> FolderRescueScanner::scan(const std::string& folderPath,
                                                           const FolderScanOptions& options,
                                                           const std::set<RescueFileCategory>& enabledCategories,
                                                           const CancelQuery& shouldCancel,
                                                           const ItemCallback& onItemFound,
                                                           const ProgressCallback& onProgress) const {
    return scanWithReport(folderPath, options, enabledCategories, shouldCancel, onItemFound, onProgress).items;
}

FolderScanResult FolderRescueScanner::scanWithReport(const std::string& folderPath, const FolderScanOptions& options,
                                                     const std::set<RescueFileCategory>& enabledCategories,
                                                     const CancelQuery& shouldCancel, const ItemCallback& onItemFound,
                                                     const ProgressCallback& onProgress) const {
    const std::string folder = standardizedPath(folderPath);
    std::error_code error;
    // The empty test looks at the path as given, before standardizing. With the error_code
    // overload a failed lookup reads as "not a directory" and ends in the same exception.
    if (folderPath.empty() || !std::filesystem::is_directory(folder, error))
        throw RecoverySafetyError::invalidPath(folderPath);

    // Tries to open the folder once, so that a refusal can be told apart from an empty folder.
    // Only a permission error counts as blocked; it skips the walk, while history and trash are
    // still searched.
    bool blocked = false;
    if (DIR* listing = ::opendir(folder.c_str())) ::closedir(listing);
    else blocked = errno == EPERM || errno == EACCES;

    ScanState state(options, enabledCategories, onItemFound, onProgress);
    state.report.folderPath = folder;
    state.report.folderPermissionBlocked = blocked;
    const std::string folderName = lastComponent(folder);
    // The root folder already ends in a slash; adding another would give "//", which no walked
    // path would match.
    const std::string prefix = folder == "/" ? folder : folder + "/";

    state.reportProgress("Scanning folder: " + folderName + "…", "Klasör taranıyor: " + folderName + "…", 0.08, true);

    // Order matters here: the first walk item recorded for a file wins, and the damage check has
    // to come before the ordinary-file step, which depends on its outcome.
    const auto inspect = [&](const InspectedFile& file) {
        ++state.report.filesInspected;
        state.bytesInspected += static_cast<std::uint64_t>(file.status.size);
        const std::string extension = lowercasedExtension(file.name);
        const RescueFileCategory category = FileSignatureCatalog::category(extension);
        const std::string relativePath =
            file.path.starts_with(prefix) ? file.path.substr(prefix.size()) : std::string(file.name);
        const bool hidden = file.name.starts_with(".");
        const bool temporary = isTempOrBackupFileName(file.name, extension);

        if (options.includeHiddenAndTempFiles && (temporary || hidden)) {
            std::string notes =
                temporary ? ivra::ivraText("Temporary / Backup file in " + folderName,
                                           folderName + " içinde geçici / yedek dosya")
                          : ivra::ivraText("Hidden file in " + folderName, folderName + " içinde gizli dosya");
            // Counters rise only when record accepts the item, so the report matches the result
            // and not the number of candidates.
            if (state.record(walkItem(file, extension, category, relativePath, RescueIntegrity::excellent,
                                      std::move(notes))))
                ++state.report.hiddenAndTempFound;
        }

        if (options.includeDocumentVersions && versions_ && versionedDocumentExtensions().contains(extension)) {
            const std::vector<platform::DocumentVersion> versions = versions_->otherVersions(file.path);
            // Cuts at the last dot only: "plan.final.docx" has the stem "plan.final", and its
            // version is named like "plan.final_rev_20240305-1407.docx".
            const std::string_view stem = extension.empty() ? file.name : file.name.substr(0, file.name.rfind('.'));
            for (std::size_t i = 0; i < versions.size(); ++i) {
                // Asked for each version, since one file may have many and the walk's own check
                // runs only between entries.
                if (shouldCancel() || state.isFull()) break;
                const platform::DocumentVersion& version = versions[i];
                // Recovery copies only regular files, so nothing else is offered.
                const auto status = platform::linkStatus(version.path);
                if (!status || !status->isRegular()) continue;
                const std::int64_t size = status->size;
                if (size <= 0) continue;
                // A version without a date borrows the live file's. If that is missing too, the
                // label is its place in the list, "v1" for the first, counting skipped versions.
                const std::optional<Date> date = version.modifiedAt ? version.modifiedAt : file.status.modifiedAt;
                const std::string label = date ? shortDate(*date) : "v" + std::to_string(i + 1);
                std::string name = std::string(stem) + "_rev_" + label;
                if (!extension.empty()) name += "." + extension;
                // The source path is the version's own storage, from which it can be copied, while
                // the relative path stays that of the live file it belongs to.
                RecoverableFileItem item(
                    Uuid::random(), std::move(name), extension, category, RescueSourceKind::documentRevisions,
                    version.path, relativePath, 0, size, std::nullopt, RescueIntegrity::excellent, std::nullopt, date,
                    ivra::ivraText("macOS Document Revision (" + label + ") of " + std::string(file.name),
                                   "macOS Önceki Belge Sürümü (" + label + ") — " + std::string(file.name)));
                if (state.record(std::move(item))) ++state.report.documentVersionsFound;
            }
        }

        // Kept outside the block because the ordinary-file step reads it: a damaged file is not
        // offered as intact, even when record refused the damaged item.
        std::optional<std::string> damage;
        if (options.detectCorruptedMedia) {
            damage = detectMediaCorruption(file.path, extension, file.status.size);
            if (damage && state.record(walkItem(file, extension, category, relativePath, RescueIntegrity::partial,
                                                *damage)))
                ++state.report.corruptedMediaFound;
        }

        // Hidden and temporary files stay out here even when their own option is off, so turning
        // that off does not relabel them as ordinary files.
        if (options.includeRegularFiles && !hidden && !temporary && !damage) {
            std::string notes =
                ivra::ivraText("Existing file (" + relativePath + ")", "Mevcut dosya (" + relativePath + ")");
            if (state.record(walkItem(file, extension, category, relativePath, RescueIntegrity::excellent,
                                      std::move(notes))))
                ++state.report.regularFilesFound;
        }
    };

    if (!blocked) {
        platform::walkFolderTree(folder, platform::WalkRoot::followLink, [&](const platform::WalkEntry& entry) {
            // Asked at every entry, folders included, so a stop takes effect without waiting for
            // the next file.
            if (shouldCancel() || state.isFull()) return platform::WalkDecision::stop;
            if (!entry.status) return platform::WalkDecision::proceed;
            const platform::FileStatus& status = *entry.status;
            if (status.isDirectory())
                return skippedDirectoryNames().contains(entry.name) ? platform::WalkDecision::skipContents
                                                                    : platform::WalkDecision::proceed;
            // Dropping sizes of zero or less also guarantees that the cast to unsigned in the byte
            // count cannot wrap.
            if (!status.isRegular() || ignoredSystemFilenames().contains(entry.name) || status.size <= 0)
                return platform::WalkDecision::proceed;
            inspect(InspectedFile{entry.path, entry.name, status});
            const std::int64_t inspected = state.report.filesInspected;
            // Checks the clock only at every 25th file, and builds the two texts only when the
            // report would go out.
            if (inspected % 25 == 0 && state.progressDue()) {
                const std::string count = std::to_string(inspected);
                // Grows with the file count: 25 files give about 0.13, and from 440 on it stays at
                // 0.65, below the 0.75 of the next stage, so the bar does not run backwards.
                state.reportProgress("Scanning " + folderName + " (" + count + " files)…",
                                     folderName + " taranıyor (" + count + " dosya)…",
                                     std::min(static_cast<double>(inspected) / 800.0 + 0.1, 0.65), false);
            }
            return platform::WalkDecision::proceed;
        });
    }

    // Passes a stage's items through the same filter as the walk's and counts those accepted. A
    // stop drops the items not yet merged.
    const auto merge = [&](std::vector<RecoverableFileItem> found, std::int64_t& counter) {
        for (RecoverableFileItem& item : found) {
            if (shouldCancel()) break;
            if (state.record(std::move(item))) ++counter;
        }
    };

    if (!shouldCancel() && options.includeEditorLocalHistory && !state.isFull()) {
        state.reportProgress("Checking editor Local History for folder…",
                             "Klasör için editör yerel geçmişi kontrol ediliyor…", 0.75, true);
        // The history search takes no cancel query, so a stop during it is noticed only when
        // merging begins.
        merge(scanEditorLocalHistory(folder, state.room(), locations_), state.report.editorHistoryFound);
    }

    if (!shouldCancel() && options.includeTrashAndAutoSave && !state.isFull()) {
        state.reportProgress("Checking volume Trash & AutoSave caches…",
                             "Disk Çöp Kutusu ve oto-kayıt önbellekleri taranıyor…", 0.9, true);
        // Derived from the folder's place and the access right, before the trash is searched; it
        // does not depend on what that search finds.
        state.report.trashBlockedByFullDiskAccess =
            isSameOrInside(folder, locations_.home) && !FastDiskDiscoveryService::hasFullDiskAccess();
        merge(scanVolumeTrashAndAutoSave(folder, state.room(), locations_), state.report.trashAndAutoSaveFound);
    }

    const double elapsed = state.elapsedSeconds();
    const std::string inspected = std::to_string(state.report.filesInspected);
    // Asked afresh, so a stop during the last stage is reported as stopped too. Both endings
    // report a fraction of 1, which fills the map.
    if (shouldCancel())
        state.reportProgress("Folder scan stopped (results kept)", "Klasör taraması durduruldu (bulgular korundu)", 1, true);
    else
        state.reportProgress("Folder scan complete (" + inspected + " files inspected)",
                             "Klasör taraması tamamlandı (" + inspected + " dosya incelendi)", 1, true);

    // Damaged files first: they need the user's attention before anything else.
    std::stable_sort(state.items.begin(), state.items.end(), [](const RecoverableFileItem& a, const RecoverableFileItem& b) {
        // Within the damaged and the undamaged group the newer item comes first, and ties keep the
        // order of discovery. The item callback ran before this sort, so its order can differ from
        // the result's.
        const bool aPartial = a.integrity == RescueIntegrity::partial;
        const bool bPartial = b.integrity == RescueIntegrity::partial;
        if (aPartial != bPartial) return aPartial;
        return isNewer(a, b);
    });

    FolderScanResult result;
    result.report = state.report;
    result.report.elapsedSeconds = std::max(elapsed, 0.001);
    // Has to be read before the items are moved out below.
    result.report.totalItemsFound = static_cast<std::int64_t>(state.items.size());
    result.items = std::move(state.items);
    return result;
}

}  // namespace lumbra

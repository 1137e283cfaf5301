#pragma once
// What can be rescued in and around one ordinary folder: hidden, temporary and
// backup files, damaged photos and videos, earlier document versions, the
// newest local-history copy a code editor keeps of its files, and the items of
// the volume's trash and autosave caches. Synchronous, on the caller's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "LumbraCore/Engine/FileRescue/RescueLocations.hpp"
#include "LumbraCore/Models/FolderScanRecords.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"
#include "Platform/Files/DocumentVersions.hpp"

namespace lumbra {

class FolderRescueScanner final {
public:
    using CancelQuery = std::function<bool()>;
    using ItemCallback = std::function<void(const RecoverableFileItem&)>;
    using ProgressCallback = std::function<void(const CarveScanProgress&)>;

    /// The running user's places and the system's document versions.
    FolderRescueScanner();
    FolderRescueScanner(RescueLocations locations, std::shared_ptr<const platform::DocumentVersionService> versions);

    /// Walks the folder (a link to a folder is followed for the folder itself,
    /// never below it) and returns the items, sorted damaged first then newest
    /// first, with the report. Throws RecoverySafetyError::invalidPath with
    /// `folderPath` as passed when it is not an existing folder.
    FolderScanResult scanWithReport(
        const std::string& folderPath, const FolderScanOptions& options,
        const std::set<RescueFileCategory>& enabledCategories, const CancelQuery& shouldCancel = [] { return false; },
        const ItemCallback& onItemFound = [](const RecoverableFileItem&) {},
        const ProgressCallback& onProgress = [](const CarveScanProgress&) {}) const;

    /// The items of scanWithReport alone.
    std::vector<RecoverableFileItem> scan(
        const std::string& folderPath, const FolderScanOptions& options,
        const std::set<RescueFileCategory>& enabledCategories, const CancelQuery& shouldCancel = [] { return false; },
        const ItemCallback& onItemFound = [](const RecoverableFileItem&) {},
        const ProgressCallback& onProgress = [](const CarveScanProgress&) {}) const;

    /// Folders never entered (".git", "node_modules" ...), files never inspected
    /// (".DS_Store" ...), and the extensions of temporary files and of documents
    /// whose earlier versions are asked for. Exact, case-sensitive.
    static const std::set<std::string, std::less<>>& skippedDirectoryNames();
    static const std::set<std::string, std::less<>>& ignoredSystemFilenames();
    static const std::set<std::string, std::less<>>& tempBackupExtensions();
    static const std::set<std::string, std::less<>>& versionedDocumentExtensions();

    /// "~$x", ".~x", "#x", "x~", or a temporary/backup extension.
    static bool isTempOrBackupFileName(std::string_view name, std::string_view extensionLower);

    /// The quick damage test of JPEG, PNG and MP4/MOV/M4V files: a message
    /// naming the damage, or nothing when the file looks whole, is of another
    /// kind, or cannot be read as a regular file.
    static std::optional<std::string> detectMediaCorruption(const std::string& path, std::string_view extensionLower,
                                                            std::int64_t fileSize);

    /// For each file of the folder that a code editor's local history holds,
    /// the newest saved copy; at most `maxItems` items.
    static std::vector<RecoverableFileItem> scanEditorLocalHistory(
        const std::string& matchingFolderPath, std::int64_t maxItems,
        const RescueLocations& locations = RescueLocations::current());

    /// The trash of the folder's volume (a folder below a mount root), or for a
    /// folder in the home folder the scavenger's trash and autosave items (at
    /// most 500); nothing for other folders.
    static std::vector<RecoverableFileItem> scanVolumeTrashAndAutoSave(
        const std::string& forFolderPath, std::int64_t maxItems,
        const RescueLocations& locations = RescueLocations::current());

    /// "yyyyMMdd-HHmm" in the local time zone, as revision labels use it.
    static std::string shortDate(Date date);

private:
    RescueLocations locations_;
    std::shared_ptr<const platform::DocumentVersionService> versions_;
};

}  // namespace lumbra

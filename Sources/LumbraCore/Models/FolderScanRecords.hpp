#pragma once
// The switches, counters and result of a folder rescue scan.

#include <cstdint>
#include <string>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {

struct FolderScanOptions {
    bool includeDocumentVersions;
    bool includeHiddenAndTempFiles;
    bool includeTrashAndAutoSave;
    bool includeEditorLocalHistory;
    bool detectCorruptedMedia;
    bool includeRegularFiles;
    std::int64_t maxItems;  ///< the most items the result may hold, all kinds together

    friend bool operator==(const FolderScanOptions&, const FolderScanOptions&) = default;
};

/// Counters of one scan; every count counts only items that entered the result.
struct FolderScanReport {
    std::string folderPath;  ///< the standardized folder path
    std::int64_t filesInspected = 0;
    double elapsedSeconds = 0.001;
    /// Listing the folder was refused (EACCES/EPERM); no walk took place.
    bool folderPermissionBlocked = false;
    /// The trash step ran for a folder in the home folder while the user's trash could not be listed.
    bool trashBlockedByFullDiskAccess = false;
    std::int64_t documentVersionsFound = 0;
    std::int64_t editorHistoryFound = 0;
    std::int64_t hiddenAndTempFound = 0;
    std::int64_t corruptedMediaFound = 0;
    std::int64_t trashAndAutoSaveFound = 0;
    std::int64_t regularFilesFound = 0;
    std::int64_t totalItemsFound = 0;

    friend bool operator==(const FolderScanReport&, const FolderScanReport&) = default;
};

struct FolderScanResult {
    std::vector<RecoverableFileItem> items;
    FolderScanReport report;

    friend bool operator==(const FolderScanResult&, const FolderScanResult&) = default;
};

}  // namespace lumbra

// A folder as the scan source: revisions, editor history, hidden and
// temporary files, damaged media, trash and autosave copies found in and
// around it join the same result list as carved files.


#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"

namespace lumbra::app {

namespace {

using namespace std::chrono_literals;

// Scans a folder instead of raw bytes and reports into the same result list as the deep carve.
// startDeepCarveScan checks that no scan is running and then calls runFolderRescueScan, which
// clears the previous results, starts the scanner in the background and feeds its items through
// carvedItemBatcher. publishFolderScanEnd replaces the batched items with the final result and
// lowers isCarving, which keeps the source locked meanwhile.
constexpr auto folderBatchInterval = 160ms;
constexpr std::size_t folderBatchSize = 16;
constexpr std::size_t folderSelectAllLimit = 2000;
constexpr std::int64_t folderScanItemLimit = 5000;

}  // namespace

void RescueStudioViewModel::runFolderRescueScan(const std::string& folderPath, Done done) {
    lastActionError = std::nullopt;
    lastActionRequiresPrivacySettings = false;
    const CancelToken token = beginCancellableOperation();
    selectedLiveComparePath = folderPath;
    sourceIsImageFile = true;
    lastFolderScanReport = std::nullopt;
    // Raised at once: there is no raw source to open first, so scanStarting_ plays no part and the
    // end steps lower isCarving alone.
    isCarving = true;
    carvedItems.set({});
    selectedCarveIDs.set({});
    inspectedItem = std::nullopt;
    inspectedMetadata = std::nullopt;
    inspectedPreviewImage = std::nullopt;
    inspectedPreviewText = std::nullopt;

    // The values are positional, so their order must match FolderScanOptions: five switches that
    // are always on, the setting for regular files, then the item limit.
    const FolderScanOptions options{true, true, true, true, true, folderScanIncludeRegularFiles.get(),
                                    folderScanItemLimit};
    const auto categories = settings->enabledCategories;
    // Held by shared_ptr because both scanner callbacks capture it by value, and a unique_ptr
    // cannot be copied.
    std::shared_ptr<StudioItemBatcher> batcher = carvedItemBatcher(folderBatchInterval, folderBatchSize);
    const MainPoster post = mainPoster();

    runInBackground(TaskPriority::userInitiated, [this, scanner = folderRescueScanner, batcher, post, folderPath, options,
                                                  categories, token, done] {
        try {
            auto result = scanner.scanWithReport(
                folderPath, options, categories, [token] { return token->isCancelled(); },
                [batcher](const RecoverableFileItem& item) { batcher->add(item); },
                [this, batcher, post](const CarveScanProgress& progress) {
                    // Flushed first, so files found before this report are on their way to the
                    // list ahead of its figures.
                    batcher->flush(true);
                    post([this, progress] { carveProgress = progress; });
                });
            const bool wasCancelled = token->isCancelled();
            post([this, result = std::move(result), folderPath, wasCancelled, done] {
                publishFolderScanEnd(result, folderPath, wasCancelled);
                if (done) done();
            });
        } catch (const std::exception& error) {
            // carvedItems is not touched here, so items that arrived before the failure stay
            // listed.
            post([this, message = std::string(error.what()), done] {
                isCarving = false;
                lastActionError = message;
                lastActionRequiresPrivacySettings = false;
                showToast(message, true);
                if (done) done();
            });
        }
    });
}

void RescueStudioViewModel::publishFolderScanEnd(const FolderScanResult& result, const std::string& folderPath,
                                                 bool cancelled) {
    carvedItems = result.items;
    lastFolderScanReport = result.report;
    // Access is judged by what the scan met: it counts as missing only when the report says the
    // trash was blocked for lack of it.
    hasFullDiskAccess = !result.report.trashBlockedByFullDiskAccess;
    std::set<Uuid> ids;
    // Above 2000 items the set stays empty and is still assigned below, so a large result clears
    // the selection, whereas publishScanEnd leaves it as it was.
    if (result.items.size() <= folderSelectAllLimit)
        for (const auto& item : result.items) ids.insert(item.id);
    selectedCarveIDs = std::move(ids);
    isCarving = false;

    const std::string found = std::to_string(result.items.size());
    const std::string inspected = std::to_string(result.report.filesInspected);
    // Tested before the other outcomes, since an empty list from a blocked folder would otherwise
    // read as a finished scan that found nothing.
    if (result.report.folderPermissionBlocked) {
        const std::string message =
            text("The system blocked access to " + folderPath +
                     ". Give Lumbra read access to this folder and relaunch.",
                 "Sistem " + folderPath + " klasörüne erişimi engelledi. Lumbra'ya bu klasör için okuma izni verip "
                                          "yeniden başlatın.");
        lastActionError = message;
        lastActionRequiresPrivacySettings = true;
        showToast(message, true);
    } else if (cancelled) {
        showToast(text("Folder scan stopped: kept " + found + " item(s).",
                       "Klasör taraması durduruldu: " + found + " öğe korundu."),
                  false);
    } else if (!result.items.empty()) {
        showToast(text("Folder scan complete: " + found + " recoverable item(s) found (" + inspected + " inspected).",
                       "Klasör taraması tamamlandı: " + found + " kurtarılabilir öğe bulundu (" + inspected +
                           " dosya incelendi)."),
                  false);
    } else {
        showToast(text("Inspected " + inspected + " file(s): 0 deleted/backup/damaged items found.",
                       inspected + " dosya incelendi: silinen/yedek/hasarlı öğe bulunamadı."),
                  false);
    }
}

}  // namespace lumbra::app

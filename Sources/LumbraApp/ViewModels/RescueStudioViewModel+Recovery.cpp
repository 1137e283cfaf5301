// Recovery runs: the selected or scavenged items are copied by the carving
// engine into a folder the user chooses, with a manifest and an audit report.

#include <unistd.h>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "LumbraApp/ViewModels/RecoveryDestinationCheck.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"

namespace lumbra::app {

// Gathers the ticked items, asks for a destination, settles which source they come from and gets a
// descriptor for it, then hands everything to runRecovery. Each early exit calls `done` through
// `finish`.
void RescueStudioViewModel::recoverSelectedCarvedItems(Done done) {
    auto finish = [done] {
        if (done) done();
    };
    std::vector<RecoverableFileItem> items;
    // Walking the list and not the selection keeps the items in list order, and ids that no longer
    // have an item are passed over.
    for (const auto& item : carvedItems.get())
        if (selectedCarveIDs->count(item.id)) items.push_back(item);
    if (items.empty()) {
        showToast(text("Select at least one file to recover.", "Kurtarmak için en az bir dosya seçin."), true);
        return finish();
    }
    const auto destination = pickOutputDirectory(
        text("Choose Safe Recovery Destination (Different Drive)", "Güvenli Kurtarma Hedefi Seçin (Farklı Disk)"));
    if (!destination) return finish();
    const std::string scanned = selectedCarveSourcePath.get();
    const bool guard = settings->enforceSameVolumeGuard;
    // This check for a scanned folder applies whatever enforceSameVolumeGuard is set to; that
    // setting goes separately to the engine as `guard`.
    if (isDirectoryPath(scanned) && destinationIsInsideScannedFolder(trimmedPath(scanned), *destination)) {
        showToast(text("Choose a recovery folder outside the scanned folder so original files are not overwritten.",
                       "Orijinal dosyaların üzerine yazmamak için taranan klasörün dışında bir kurtarma klasörü seçin."),
                  true);
        return finish();
    }

    // Items are read from the source they were found on, whatever is selected now.
    std::string source = scanned;
    // The first raw-carved item decides the source for the whole run. If "/dev/disk5" is selected
    // now but that item was found on "/dev/disk4", the run reads disk4. Without a raw-carved item
    // the selected source stands.
    for (const auto& item : items) {
        if (item.sourceKind == RescueSourceKind::rawCarve) {
            source = item.sourcePath;
            break;
        }
    }
    const bool device = isDevicePath(source);
    // Shared by the three ways of getting a descriptor. A negative value becomes nullopt, so the
    // engine is told there is none and runRecovery does not try to close it.
    auto start = [this, items, destination = *destination, source, device, guard, done](int descriptor) {
        runRecovery(items, destination, source, descriptor >= 0 ? std::optional(descriptor) : std::nullopt, !device,
                    guard, preserveFolderStructureOnRecover, true, done);
    };
    if (const auto found = activeRawSessions->find(source);
        found != activeRawSessions->end() && found->second->isOpen()) {
        // The run gets a duplicate because runRecovery closes what it is given; the session's own
        // descriptor stays open for later operations.
        return start(found->second->duplicateDescriptor());
    }
    // An image or folder without an open session is passed by path alone and needs no
    // authorization.
    if (!device) return start(-1);
    // This run has no cancel token, so the check answers false. The path is a device here, so
    // ensureOpenedRawSource keeps the new session in its table and nothing has to be closed at the
    // end.
    ensureOpenedRawSource(source, [] { return false; },
                          [this, start, finish](std::shared_ptr<OpenedRawSource> session, std::exception_ptr failure) {
                              if (failure) {
                                  try {
                                      // An exception pointer can be read only by throwing it
                                      // again, so this is done just to get the message for the
                                      // toast.
                                      std::rethrow_exception(failure);
                                  } catch (const std::exception& error) {
                                      showToast(error.what(), true);
                                  }
                                  return finish();
                              }
                              start(session->duplicateDescriptor());
                          });
}

// The shorter way to runRecovery: the items are given by the caller, and no session or descriptor
// is involved.
void RescueStudioViewModel::recoverScavengedItems(const std::vector<RecoverableFileItem>& items, Done done) {
    if (items.empty()) {
        if (done) done();
        return;
    }
    const auto destination = pickOutputDirectory(text("Choose Recovery Folder", "Kurtarma Klasörü Seçin"));
    if (!destination) {
        if (done) done();
        return;
    }
    // The first item's path stands for the whole list. The fixed arguments mean no descriptor, the
    // source treated as an image, no folder tree and the short message without a byte count.
    runRecovery(items, *destination, items.front().sourcePath, std::nullopt, true, settings->enforceSameVolumeGuard,
                false, false, std::move(done));
}

// Copies the items in the background and passes the outcome to finishRecovery. It takes over
// `sourceFD` and closes it after the engine returns or throws, so callers must pass a descriptor
// they no longer need.
void RescueStudioViewModel::runRecovery(std::vector<RecoverableFileItem> items, std::string destination,
                                        std::string sourcePath, std::optional<int> sourceFD, bool sourceIsImage,
                                        bool guard, bool preserveTree, bool reportByteCount, Done done) {
    // Counted because runs can overlap; finishRecovery takes one off, and isRecovering is cleared
    // when the count reaches 0.
    ++runningRecoveries_;
    isRecovering = true;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), engine = carvingEngine,
                                                  items = std::move(items), destination, sourcePath, sourceFD,
                                                  sourceIsImage, guard, preserveTree, reportByteCount, done] {
        // Left unset when the engine throws, which is how finishRecovery tells a failed run from
        // one that recovered nothing.
        std::optional<RecoveryBatchResult> result;
        std::string failure;
        try {
            result = engine.recoverItems(items, destination, sourcePath, sourceFD, sourceIsImage, guard, preserveTree);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The run owns its duplicate of a session's descriptor.
        if (sourceFD) ::close(*sourceFD);
        // The state and the toast are settled before `done` runs, so the caller sees the finished
        // result.
        post([this, result, failure, destination, reportByteCount, done] {
            finishRecovery(result, failure, destination, reportByteCount);
            if (done) done();
        });
    });
}

// Ends the run's count, stores the result and builds one message from parts: the recovered files,
// the partial ones, the failed ones and the notices.
void RescueStudioViewModel::finishRecovery(const std::optional<RecoveryBatchResult>& result,
                                           const std::string& failure, const std::filesystem::path& destination,
                                           bool reportByteCount) {
    if (--runningRecoveries_ == 0) isRecovering = false;
    // A run that threw leaves lastBatchResult alone, so openLastHTMLReport still opens the report
    // of the run before it.
    if (!result) {
        showToast(failure, true);
        return;
    }
    lastBatchResult = result;
    const std::string count = std::to_string(result->recoveredCount);
    // Only the records this run wrote are named; a record in the folder from
    // an earlier run is not this run's.
    const bool manifestWritten = result->manifestPath.has_value();
    const bool reportWritten = result->htmlReportPath.has_value();
    std::string message;
    // Partial files count as something recovered. With 0 whole and 2 partial files, the message
    // starts with the count 0 and goes on to name the 2 partial ones.
    if (result->recoveredCount == 0 && result->partialCount == 0) {
        message = text("No file was recovered.", "Hiçbir dosya kurtarılmadı.");
    } else if (reportByteCount) {
        const std::string bytes = ivra::IvraByteFormatter::format(result->totalRecoveredBytes);
        // Four cases: both records, the manifest alone, the report alone, or nothing. With the
        // manifest alone, the text after the byte count is " + SHA-256 CSV".
        const std::string records = manifestWritten && reportWritten
                                        ? text(" + SHA-256 CSV & HTML Audit Report", " + SHA-256 CSV ve HTML Adli Rapor")
                                    : manifestWritten ? text(" + SHA-256 CSV", " + SHA-256 CSV")
                                    : reportWritten   ? text(" + HTML Audit Report", " + HTML Adli Rapor")
                                                      : std::string();
        message = text("Recovered " + count + " files (" + bytes + ")" + records + ".",
                       count + " dosya (" + bytes + ")" + records + " kurtarıldı.");
    } else {
        message = text("Recovered " + count + " files.", count + " dosya kurtarıldı.");
    }
    // The items not recovered in full are named (the first two; the report
    // lists them all with their causes).
    auto names = [&](const std::vector<std::string>& list) {
        std::string shown;
        for (std::size_t k = 0; k < list.size() && k < 2; ++k) shown += (k ? ", " : "") + list[k];
        // The rest is given as a number. For a, b, c and d the result is "a, b +2 more"; for a and
        // b it is "a, b".
        if (list.size() > 2) {
            const std::string more = std::to_string(list.size() - 2);
            shown += text(" +" + more + " more", " +" + more + " tane daha");
        }
        return shown;
    };
    if (result->partialCount > 0) {
        const std::string partial = std::to_string(result->partialCount);
        message += text(" " + partial + " partial: " + names(result->partialNames) + ".",
                        " " + partial + " kısmi: " + names(result->partialNames) + ".");
    }
    if (result->failedCount > 0) {
        const std::string failed = std::to_string(result->failedCount);
        // The report lists every cause; it is pointed to only when this run wrote it.
        message += reportWritten ? text(" " + failed + " could not be recovered: " + names(result->failedNames) +
                                            "; see the report.",
                                        " " + failed + " kurtarılamadı: " + names(result->failedNames) + "; rapora bakın.")
                                 : text(" " + failed + " could not be recovered: " + names(result->failedNames) + ".",
                                        " " + failed + " kurtarılamadı: " + names(result->failedNames) + ".");
    }
    for (const std::string& notice : result->recordNotices) message += " " + notice;
    // Anything short of every file whole, with both records written (or the
    // manifest with nothing to add), is never shown as a plain success.
    showToast(message, !result->isComplete() || result->unwrittenManifest.has_value() || !reportWritten);
    // The folder is shown even when no file was recovered; a run that threw has already returned
    // above.
    environment_.workspace->revealInFileManager(destination);
}

void RescueStudioViewModel::openLastHTMLReport() {
    // The order matters: the first test is whether a run has finished at all, the second whether
    // that run wrote a report. Reading the path without the first would access an empty optional.
    if (!lastBatchResult->has_value() || !(*lastBatchResult)->htmlReportPath) return;
    environment_.workspace->openDocument(*(*lastBatchResult)->htmlReportPath);
}

void RescueStudioViewModel::sendItemToMediaRepair(const RecoverableFileItem& item) {
    // For a raw-carved item, sourcePath is the disk or image it was found on and not a file of its
    // own, so there is nothing to load until it has been recovered.
    if (item.sourceKind == RescueSourceKind::rawCarve) return;
    repairInputPath = item.sourcePath;
    activeTab = RescueStudioTab::mediaRepair;
    showToast(text("Loaded " + item.displayName + " in Media Repair Lab.",
                   item.displayName + " Medya Onarım Lab'a yüklendi."),
              false);
}

}  // namespace lumbra::app

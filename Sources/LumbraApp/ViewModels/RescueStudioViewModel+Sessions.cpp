// Saving the current scan result as a session file and loading one back. Both
// run off the main thread: a session holds every found item, and the file to
// load is whatever the user chose.

#include <iterator>

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"
#include "LumbraCore/Engine/Recovery/SafeOutputNames.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"

namespace lumbra::app {

namespace {

// A session file is outside input: an original path comes back only as safe
// folder and file names, so it can never lead a recovery out of its folder.
std::optional<std::string> safeRelativePath(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    const auto parts = SafeOutputNames::sanitizeRelativePath(*path);
    if (!parts) return std::nullopt;
    std::string joined;
    for (const auto& folder : parts->directoryComponents) joined += folder + "/";
    return joined + parts->fileName;
}

/// A session file read and made ready off the main thread, so that taking it
/// on the main thread only swaps values in.
struct LoadedSession {
    std::optional<std::string> failure;
    std::string sourcePath;
    CarvedItemList items;
    std::set<Uuid> ids;
    std::vector<SectorCellState> sectorCells;
    std::size_t sectorCellsInFile = 0;
};

LoadedSession readSessionFile(const std::string& path, ivra::IvraLanguage language) {
    LoadedSession loaded;
    RescueScanSession session;
    try {
        session = RescueSessionStore::load(path, language);
    } catch (const std::exception& error) {
        loaded.failure = error.what();
        return loaded;
    }
    for (auto& item : session.items) {
        item.relativeOriginalPath = safeRelativePath(item.relativeOriginalPath);
        loaded.ids.insert(item.id);
    }
    loaded.items.append(std::make_move_iterator(session.items.begin()), std::make_move_iterator(session.items.end()));
    loaded.sourcePath = std::move(session.sourcePath);
    // A scan never draws more cells than its grid: a map with more is folded,
    // so the heat map never paints more than a scan would.
    loaded.sectorCellsInFile = session.sectorCells.size();
    loaded.sectorCells = RescueSessionStore::foldedSectorCells(session.sectorCells, RescueSessionStore::maximumSectorCells);
    return loaded;
}

}  // namespace

void RescueStudioViewModel::saveCurrentScanSession(Done done) {
    if (carvedItems->empty()) {
        if (done) done();
        return;
    }
    const auto chosen = environment_.panels->chooseSaveLocation(RescueSessionStore::proposedFileName);
    if (!chosen) {
        if (done) done();
        return;
    }
    RescueScanSession session;
    session.id = Uuid::random();
    session.savedAt = ivra::wholeSeconds(std::chrono::system_clock::now());
    session.sourcePath = selectedCarveSourcePath.get();
    session.sourceIsImageFile = !isDevicePath(selectedCarveSourcePath.get());
    if (carveProgress->has_value()) session.sectorCells = (*carveProgress)->sectorCells;
    // The list's chunks are immutable and shared: this copy costs a pointer per
    // chunk, and a scan that appends meanwhile never touches what it holds.
    CarvedItemList items = carvedItems.get();
    const std::string count = std::to_string(items.size());
    showToast(text("Saving scan session (" + count + " items)…", "Tarama oturumu kaydediliyor (" + count + " dosya)…"),
              false);
    // An engine task, so that quitting waits for the file instead of leaving it unwritten.
    runEngineTask([this, post = mainPoster(), session = std::move(session), items = std::move(items),
                   url = *chosen, count, language = language.get(), done]() mutable {
        std::optional<std::string> failure;
        try {
            session.items.assign(items.begin(), items.end());
            RescueSessionStore::save(session, url, language);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        post([this, failure, count, done] {
            if (failure) showToast(*failure, true);
            else showToast(text("Saved scan session (" + count + " items).",
                                "Tarama oturumu kaydedildi (" + count + " dosya)."),
                           false);
            if (done) done();
        });
    });
}

void RescueStudioViewModel::loadSavedScanSession(Done done) {
    const auto refuseWhileScanning = [this] {
        if (!scanStarting_ && !isCarving) return false;
        showToast(text("Wait for the running scan to finish before loading a session.",
                       "Oturum yüklemeden önce süren taramanın bitmesini bekleyin."),
                  true);
        return true;
    };
    if (refuseWhileScanning()) {
        if (done) done();
        return;
    }
    const auto chosen = environment_.panels->chooseFileOfTypes(
        text("Load Saved Lumbra Session", "Kayıtlı Lumbra Oturumunu Yükle"),
        {{text("Lumbra Sessions", "Lumbra Oturumları"), {"*.lumbra-session.json"}},
         {text("JSON Files", "JSON Dosyaları"), {"*.json"}},
         {text("All Files", "Tüm Dosyalar"), {"*"}}});
    if (!chosen) {
        if (done) done();
        return;
    }
    // The chosen file is outside input of any size, or no file at all: it is
    // read and decoded off the main thread.
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), path = *chosen, language = language.get(),
                                                  refuseWhileScanning, done] {
        auto loaded = std::make_shared<LoadedSession>(readSessionFile(path, language));
        post([this, loaded, refuseWhileScanning, done] {
            struct Finish {
                Done done;
                ~Finish() {
                    if (done) done();
                }
            } finish{done};
            if (loaded->failure) return showToast(*loaded->failure, true);
            // A scan started while the file was read owns the result list now.
            if (refuseWhileScanning()) return;

            selectCarveDevice(loaded->sourcePath);
            const std::size_t itemCount = loaded->items.size();
            carvedItems = std::move(loaded->items);
            selectedCarveIDs = std::move(loaded->ids);
            inspectedItem = std::nullopt;
            if (!loaded->sectorCells.empty()) {
                CarveScanProgress progress;
                progress.bytesScanned = 1;
                progress.totalBytes = 1;
                progress.hitsFound = static_cast<std::int64_t>(itemCount);
                progress.sectorCells = std::move(loaded->sectorCells);
                progress.currentPhase = text("Loaded saved session", "Kayıtlı oturum yüklendi");
                carveProgress = std::move(progress);
            }
            activeTab = RescueStudioTab::deepCarve;
            const std::string count = std::to_string(itemCount);
            std::string message =
                text("Loaded " + count + " items from saved session.", "Kayıtlı oturumdan " + count + " dosya yüklendi.");
            if (loaded->sectorCellsInFile > RescueSessionStore::maximumSectorCells) {
                const std::string cells = std::to_string(loaded->sectorCellsInFile);
                const std::string folded = std::to_string(RescueSessionStore::maximumSectorCells);
                message += text(" Its sector map of " + cells + " cells was folded into " + folded + ".",
                                " Sektör haritasının " + cells + " hücresi " + folded + " hücreye indirildi.");
            }
            showToast(message, false);
        });
    });
}

}  // namespace lumbra::app

// Saving the current scan result as a session file and loading one back.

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

}  // namespace

void RescueStudioViewModel::saveCurrentScanSession() {
    if (carvedItems->empty()) return;
    const auto chosen = environment_.panels->chooseSaveLocation(RescueSessionStore::proposedFileName);
    if (!chosen) return;
    RescueScanSession session;
    session.id = Uuid::random();
    session.savedAt = ivra::wholeSeconds(std::chrono::system_clock::now());
    session.sourcePath = selectedCarveSourcePath.get();
    session.sourceIsImageFile = !isDevicePath(selectedCarveSourcePath.get());
    session.items = carvedItems->toVector();
    if (carveProgress->has_value()) session.sectorCells = (*carveProgress)->sectorCells;
    try {
        RescueSessionStore::save(session, *chosen);
    } catch (const std::exception& error) {
        showToast(error.what(), true);
        return;
    }
    const std::string count = std::to_string(session.items.size());
    showToast(text("Saved scan session (" + count + " items).", "Tarama oturumu kaydedildi (" + count + " dosya)."),
              false);
}

void RescueStudioViewModel::loadSavedScanSession() {
    if (scanStarting_ || isCarving) {
        showToast(text("Wait for the running scan to finish before loading a session.",
                       "Oturum yüklemeden önce süren taramanın bitmesini bekleyin."),
                  true);
        return;
    }
    const auto chosen =
        environment_.panels->chooseFile(text("Load Saved Lumbra Session", "Kayıtlı Lumbra Oturumunu Yükle"));
    if (!chosen) return;
    RescueScanSession session;
    try {
        session = RescueSessionStore::load(*chosen);
    } catch (const std::exception& error) {
        showToast(error.what(), true);
        return;
    }
    for (auto& item : session.items) item.relativeOriginalPath = safeRelativePath(item.relativeOriginalPath);

    selectCarveDevice(session.sourcePath);
    carvedItems = session.items;
    std::set<Uuid> ids;
    for (const auto& item : session.items) ids.insert(item.id);
    selectedCarveIDs = std::move(ids);
    inspectedItem = std::nullopt;
    if (!session.sectorCells.empty()) {
        CarveScanProgress progress;
        progress.bytesScanned = 1;
        progress.totalBytes = 1;
        progress.hitsFound = static_cast<std::int64_t>(session.items.size());
        progress.sectorCells = session.sectorCells;
        progress.currentPhase = text("Loaded saved session", "Kayıtlı oturum yüklendi");
        carveProgress = progress;
    }
    activeTab = RescueStudioTab::deepCarve;
    const std::string count = std::to_string(session.items.size());
    showToast(text("Loaded " + count + " items from saved session.",
                   "Kayıtlı oturumdan " + count + " dosya yüklendi."),
              false);
}

}  // namespace lumbra::app

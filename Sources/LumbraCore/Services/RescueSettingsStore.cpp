#include "LumbraCore/Services/RescueSettingsStore.hpp"

#include <iostream>
#include <system_error>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"

namespace lumbra {

namespace {

// Until the app logger is available to this module, warnings go to standard
// error through this one function.
void logWarning(const std::string& message) { std::cerr << "[warn] settings: " << message << '\n'; }

}  // namespace

RescueSettingsStore::RescueSettingsStore(std::optional<std::filesystem::path> baseDirectory)
    : fileURL_((baseDirectory ? *baseDirectory : defaultDirectory()) / "settings.json") {}

std::filesystem::path RescueSettingsStore::defaultDirectory() {
    return ivra::paths::applicationSupportDirectory("Velloro") / "Lumbra";
}

LumbraSettings RescueSettingsStore::fallbackSettings() {
    LumbraSettings settings;
    settings.hideDockIcon = false;
    settings.startInMenuBarOnly = false;
    settings.deduplicateBySHA256 = true;
    settings.enforceSameVolumeGuard = true;
    settings.enabledCategories.insert(allRescueFileCategories.begin(), allRescueFileCategories.end());
    settings.defaultOutputDirectory = "";
    return settings;
}

LumbraSettings RescueSettingsStore::load() const {
    std::string contents;
    if (!ivra::readWholeFile(fileURL_, contents)) return fallbackSettings();
    try {
        return lumbraSettingsFromJson(ivra::json::parse(contents));
    } catch (const ivra::json::JsonError&) {
        return fallbackSettings();
    }
}

void RescueSettingsStore::save(const LumbraSettings& settings) const {
    std::error_code folderError;
    std::filesystem::create_directories(fileURL_.parent_path(), folderError);
    std::string text;
    try {
        text = ivra::json::write(toJson(settings));
    } catch (const ivra::json::JsonError& error) {
        logWarning("could not encode the settings: " + std::string(error.what()));
        return;
    }
    const std::string failure = ivra::writeFileAtomically(fileURL_, text + "\n");
    if (!failure.empty()) logWarning("could not save " + fileURL_.string() + ": " + failure);
}

}  // namespace lumbra

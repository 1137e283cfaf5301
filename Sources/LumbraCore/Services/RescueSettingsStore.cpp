/*
 * Loads and saves the preferences as one JSON record and turns failures into fallback values or
 * logged warnings. load() gives either the stored record or the whole of fallbackSettings(), never
 * a mix of the two. save() encodes the full record before it replaces the file, so a damaged file
 * lasts only until the next successful save. The object holds just the path and the logger, so
 * each load() reads the file anew.
 */
#include "LumbraCore/Services/RescueSettingsStore.hpp"

#include <system_error>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"

namespace lumbra {

RescueSettingsStore::RescueSettingsStore(std::optional<std::filesystem::path> baseDirectory,
                                         std::shared_ptr<ivra::IvraAppLogger> logger)
    : fileURL_((baseDirectory ? *baseDirectory : defaultDirectory()) / "settings.json"), logger_(std::move(logger)) {}

// The shared logger is looked up at the time of the warning, not in the constructor.
void RescueSettingsStore::logWarning(const std::string& message) const {
    const auto logger = logger_ ? logger_ : ivra::IvraAppLogger::shared("Lumbra");
    logger->warn(message, "settings");
}

std::filesystem::path RescueSettingsStore::defaultDirectory() {
    return ivra::paths::applicationSupportDirectory("Velloro") / "Lumbra";
}

// Fields not set here keep the defaults of LumbraSettings.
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
    // The settings are a few KiB; a file far larger is not ours.
    if (!ivra::readWholeFile(fileURL_, 16ULL * 1024 * 1024, contents)) return fallbackSettings();
    try {
        return lumbraSettingsFromJson(ivra::json::parse(contents));
    } catch (const ivra::json::JsonError&) {
        return fallbackSettings();
    }
}

void RescueSettingsStore::save(const LumbraSettings& settings) const {
    // A folder that cannot be made shows up as the write's failure below.
    std::error_code folderError;
    std::filesystem::create_directories(fileURL_.parent_path(), folderError);
    std::string text;
    try {
        // An encoding failure returns before the write, so the stored file stays as it was.
        text = ivra::json::write(toJson(settings));
    } catch (const ivra::json::JsonError& error) {
        logWarning("Could not encode the settings: " + std::string(error.what()));
        return;
    }
    const std::string failure = ivra::writeFileAtomically(fileURL_, text + "\n");
    if (!failure.empty()) logWarning("Could not save the settings to " + fileURL_.string() + ": " + failure);
}

}  // namespace lumbra

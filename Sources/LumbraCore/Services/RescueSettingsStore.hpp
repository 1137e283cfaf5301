#pragma once
// Keeps the app's preferences in one JSON file. Loading never fails (a missing
// or damaged file gives the fallback preferences); saving never throws (a
// failure is logged as a warning and the preferences in memory stay in force).

#include <filesystem>
#include <memory>
#include <optional>

#include "IvraKit/Logging/AppLogger.hpp"
#include "LumbraCore/Models/LumbraSettings.hpp"

namespace lumbra {

class RescueSettingsStore {
public:
    /// With a folder the file is <folder>/settings.json; without one it is
    /// "settings.json" in the app's folder, <Application Support>/Velloro/Lumbra.
    /// Touches no file. Save failures are logged as warnings to `logger`, by
    /// default the app's shared logger ("Lumbra").
    explicit RescueSettingsStore(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                                 std::shared_ptr<ivra::IvraAppLogger> logger = nullptr);

    const std::filesystem::path& fileURL() const { return fileURL_; }

    /// The stored record, or fallbackSettings() when the file is missing,
    /// unreadable or does not hold a complete record.
    LumbraSettings load() const;

    /// Creates the folder and replaces the file atomically.
    void save(const LumbraSettings& settings) const;

    /// Neither Dock nor menu-bar flag, de-duplication and the same-volume
    /// guard on, every category, no output folder.
    static LumbraSettings fallbackSettings();

    /// <Application Support>/Velloro/Lumbra.
    static std::filesystem::path defaultDirectory();

private:
    void logWarning(const std::string& message) const;

    std::filesystem::path fileURL_;
    std::shared_ptr<ivra::IvraAppLogger> logger_;
};

}  // namespace lumbra

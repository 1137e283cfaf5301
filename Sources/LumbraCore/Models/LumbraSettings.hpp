#pragma once
// The app's persistent preferences. Every field is set on construction; the
// values used when no settings file can be read belong to the settings store.

#include <set>
#include <string>

#include "IvraKit/Foundation/Json.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {

struct LumbraSettings {
    bool hideDockIcon = false;
    bool startInMenuBarOnly = false;
    bool deduplicateBySHA256 = false;
    bool enforceSameVolumeGuard = false;
    std::set<RescueFileCategory> enabledCategories;
    std::string defaultOutputDirectory;

    friend bool operator==(const LumbraSettings&, const LumbraSettings&) = default;
};

/// All six keys, categories as their persisted strings.
ivra::json::Value toJson(const LumbraSettings& settings);
/// Every key required; a category string that is not one of the eight (exact
/// case) fails; repeats count once. Throws ivra::json::JsonError.
LumbraSettings lumbraSettingsFromJson(const ivra::json::Value& value);

}  // namespace lumbra

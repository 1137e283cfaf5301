/*
 * Writes the preferences as one JSON object and reads them back strictly: no default stands in for
 * a missing key, so a caller gets settings filled from the input throughout or an exception.
 */
#include "LumbraCore/Models/LumbraSettings.hpp"

#include "LumbraCore/Models/RecordJsonSupport.hpp"

namespace lumbra {

using ivra::json::Value;
namespace json = ivra::json;

Value toJson(const LumbraSettings& settings) {
    Value object = Value::object();
    object["hideDockIcon"] = settings.hideDockIcon;
    object["startInMenuBarOnly"] = settings.startInMenuBarOnly;
    object["deduplicateBySHA256"] = settings.deduplicateBySHA256;
    object["enforceSameVolumeGuard"] = settings.enforceSameVolumeGuard;
    Value categories = Value::array();
    // A std::set iterates in the order of the enumerators' values, so equal settings list their
    // categories alike, however they were inserted.
    for (RescueFileCategory category : settings.enabledCategories) categories.push_back(std::string(rawValue(category)));
    object["enabledCategories"] = std::move(categories);
    object["defaultOutputDirectory"] = settings.defaultOutputDirectory;
    return object;
}

LumbraSettings lumbraSettingsFromJson(const Value& value) {
    json::requireObject(value, "settings");
    LumbraSettings settings;
    settings.hideDockIcon = json::requireBool(value, "hideDockIcon");
    settings.startInMenuBarOnly = json::requireBool(value, "startInMenuBarOnly");
    settings.deduplicateBySHA256 = json::requireBool(value, "deduplicateBySHA256");
    settings.enforceSameVolumeGuard = json::requireBool(value, "enforceSameVolumeGuard");
    // An empty array passes and leaves no category enabled.
    for (const Value& element : recordjson::requireArray(value, "enabledCategories")) {
        const std::string text = json::asString(element, "'enabledCategories' element");
        const auto category = rescueFileCategoryFromRawValue(text);
        // One unknown name rejects the settings as a whole instead of being dropped, so a saved
        // choice is not lost unnoticed.
        if (!category) throw json::JsonError("'enabledCategories': unknown category \"" + text + "\"");
        settings.enabledCategories.insert(*category);
    }
    settings.defaultOutputDirectory = json::requireString(value, "defaultOutputDirectory");
    return settings;
}

}  // namespace lumbra

/*
 * Converts the preferences to and from one JSON object and keeps that object in the defaults
 * store. Saving goes through toJson and loading through fromJson, so the two must agree on every
 * key and type. A record that fromJson rejects makes load fall back to the defaults.
 */
#include "TessulCore/Settings/TessulSettings.hpp"

#include <algorithm>

namespace tessul {

// Only this constructor clamps the size: 16 becomes 32 and 8192 becomes 4096.
TessulSettings::TessulSettings(bool hideDockIcon, bool startInMenuBarOnly, bool autoEjectBeforeSleep,
                               bool showInternalDisks, bool showDiskImages, bool warnOnNTFSReadOnly,
                               std::int64_t defaultBenchmarkSizeMB)
    : hideDockIcon(hideDockIcon),
      startInMenuBarOnly(startInMenuBarOnly),
      autoEjectBeforeSleep(autoEjectBeforeSleep),
      showInternalDisks(showInternalDisks),
      showDiskImages(showDiskImages),
      warnOnNTFSReadOnly(warnOnNTFSReadOnly),
      defaultBenchmarkSizeMB(std::clamp<std::int64_t>(defaultBenchmarkSizeMB, 32, 4096)) {}

// Renaming a key here alone makes fromJson throw on the new records, and load then returns
// defaults for all fields.
ivra::json::Value TessulSettings::toJson() const {
    ivra::json::Value object = ivra::json::Value::object();
    object["hideDockIcon"] = hideDockIcon;
    object["startInMenuBarOnly"] = startInMenuBarOnly;
    object["autoEjectBeforeSleep"] = autoEjectBeforeSleep;
    object["showInternalDisks"] = showInternalDisks;
    object["showDiskImages"] = showDiskImages;
    object["warnOnNTFSReadOnly"] = warnOnNTFSReadOnly;
    object["defaultBenchmarkSizeMB"] = defaultBenchmarkSizeMB;
    return object;
}

TessulSettings TessulSettings::fromJson(const ivra::json::Value& value) {
    namespace json = ivra::json;
    const auto& object = json::requireObject(value, "TessulSettings");
    TessulSettings settings;
    settings.hideDockIcon = json::requireBool(object, "hideDockIcon");
    settings.startInMenuBarOnly = json::requireBool(object, "startInMenuBarOnly");
    settings.autoEjectBeforeSleep = json::requireBool(object, "autoEjectBeforeSleep");
    settings.showInternalDisks = json::requireBool(object, "showInternalDisks");
    settings.showDiskImages = json::requireBool(object, "showDiskImages");
    settings.warnOnNTFSReadOnly = json::requireBool(object, "warnOnNTFSReadOnly");
    // Assigned straight to the field, past the clamping constructor, so a stored 16 stays 16.
    settings.defaultBenchmarkSizeMB = json::requireInt64(object, "defaultBenchmarkSizeMB");
    return settings;
}

TessulSettings TessulSettings::load(const ivra::DefaultsStore& store) {
    const auto stored = store.value(defaultsKey);
    if (!stored) return {};
    try {
        // fromJson returns a full record or throws, so stored and default fields are never mixed.
        return fromJson(*stored);
    } catch (const std::exception&) {
        return {};
    }
}

void TessulSettings::save(const ivra::DefaultsStore& store) const {
    // Writes through a second store object on the same file and drops both the result and any
    // standard exception.
    try {
        (void)ivra::DefaultsStore(store.file()).setValue(defaultsKey, toJson());
    } catch (const std::exception&) {
    }
}

}  // namespace tessul

#pragma once
// The disk utility's preferences, one JSON object under a reverse-DNS key of
// the user defaults.

#include <cstdint>
#include <optional>
#include <string_view>

#include "IvraKit/Foundation/DefaultsStore.hpp"

namespace tessul {

struct TessulSettings {
    static constexpr std::string_view defaultsKey = "com.velloro.tessul.settings.v1";

    bool hideDockIcon = false;
    bool startInMenuBarOnly = false;
    bool autoEjectBeforeSleep = false;
    bool showInternalDisks = true;
    bool showDiskImages = true;
    bool warnOnNTFSReadOnly = true;
    std::int64_t defaultBenchmarkSizeMB = 256;

    /// The defaults of every field.
    TessulSettings() = default;
    /// Every field in order; the benchmark size is clamped to 32...4096.
    TessulSettings(bool hideDockIcon, bool startInMenuBarOnly, bool autoEjectBeforeSleep, bool showInternalDisks,
                   bool showDiskImages, bool warnOnNTFSReadOnly, std::int64_t defaultBenchmarkSizeMB);

    /// The stored record, or the defaults when nothing usable is stored (a
    /// key missing, a value of the wrong JSON type). The stored size is kept
    /// as written.
    static TessulSettings load(const ivra::DefaultsStore& store = ivra::DefaultsStore::standard());
    /// Replaces the stored record; a failure is not reported.
    void save(const ivra::DefaultsStore& store = ivra::DefaultsStore::standard()) const;

    ivra::json::Value toJson() const;
    /// Strict: every key required, booleans as JSON booleans, the size as a
    /// JSON integer. Throws ivra::json::JsonError.
    static TessulSettings fromJson(const ivra::json::Value& value);

    bool operator==(const TessulSettings&) const = default;
};

}  // namespace tessul

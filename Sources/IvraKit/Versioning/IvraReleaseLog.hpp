#pragma once
// The release history shipped with each program: JSON lines, one record per
// released version, oldest first. Read leniently; nothing here throws.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra {

struct IvraReleaseLogRecord {
    std::string timestamp;
    std::string app;
    std::string fromVersion = "0.0.0";
    std::string toVersion = "1.0.0";
    std::int64_t fromBuild = 0;
    std::int64_t toBuild = 100;
    std::string bumpKind = "patch";
    std::string section = "Changed";
    std::string summary;
    std::vector<std::string> details;
    std::map<std::string, std::string> summaryI18n;                 ///< "summary_i18n"
    std::map<std::string, std::vector<std::string>> detailsI18n;    ///< "details_i18n"
    std::string gitCommit;

    /// timestamp-app-toVersion-toBuild: the record's identity in lists.
    std::string id() const;
    /// The first ten characters of the timestamp (its date).
    std::string shortDate() const;

    /// The translation for `language`, then its parent language's, then "en", then `summary`.
    std::string localizedSummary(IvraLanguage language) const;
    std::vector<std::string> localizedDetails(IvraLanguage language) const;

    /// Every key optional (missing or null takes the default); a key of the
    /// wrong JSON type makes the record unreadable (none).
    static std::optional<IvraReleaseLogRecord> fromJson(const json::Value& value);
    /// All thirteen keys.
    json::Value toJson() const;

    friend bool operator==(const IvraReleaseLogRecord&, const IvraReleaseLogRecord&) = default;
};

struct IvraReleaseLogReader {
    IvraReleaseLogReader() = delete;

    /// "release-log.jsonl" in `resourceDirectory` (the program's resource
    /// folder by default); empty when there is none.
    static std::vector<IvraReleaseLogRecord> loadBundled(
        const std::optional<std::string>& app,
        const std::optional<std::filesystem::path>& resourceDirectory = defaultResourceDirectory());
    /// The records of `file` (of `app` only, ignoring letter case, when given), newest first.
    static std::vector<IvraReleaseLogRecord> load(const std::filesystem::path& file,
                                                  const std::optional<std::string>& app);

    static std::optional<std::filesystem::path> defaultResourceDirectory();
};

}  // namespace ivra

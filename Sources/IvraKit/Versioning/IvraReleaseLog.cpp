/*
 * Reads a release history of one JSON object per line and picks each record's text by language.
 * loadBundled finds the file and hands it to load, which cuts it into lines, turns each into a
 * record through fromJson, filters by app and reverses the order. A line that cannot be read is
 * dropped without affecting the others, so damage shows as fewer records and not as an error. The
 * localized getters walk one shared list of language codes and end at the untranslated text.
 */
#include "IvraKit/Versioning/IvraReleaseLog.hpp"

#include <algorithm>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/NumberFormat.hpp"
#include "IvraKit/Foundation/Resources.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/Unicode.hpp"

namespace ivra {

namespace {

// The member when present and not null; throws when it has the wrong type.
const json::Value* member(const json::Value& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// False means a wrong type only. A missing or null key returns true and leaves the field at the
// default the record was built with.
bool readString(const json::Value& object, const char* key, std::string& field) {
    const json::Value* found = member(object, key);
    if (!found) return true;
    if (!found->is_string()) return false;
    field = found->get<std::string>();
    return true;
}

bool readInteger(const json::Value& object, const char* key, std::int64_t& field) {
    const json::Value* found = member(object, key);
    if (!found) return true;
    try {
        // The assignment happens only after the conversion succeeds, so a JsonError leaves the
        // field as it was.
        field = json::asInt64(*found, key);
        return true;
    } catch (const json::JsonError&) {
        return false;
    }
}

// All or nothing: one element that is not a string rejects the whole list, while an empty array
// gives an empty list.
std::optional<std::vector<std::string>> stringList(const json::Value& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& element : value) {
        if (!element.is_string()) return std::nullopt;
        list.push_back(element.get<std::string>());
    }
    return list;
}

// The order is the order of preference, since both localized getters stop at the first code with
// usable text. A code that appears twice costs only a second lookup.
std::vector<std::string> fallbackCodes(IvraLanguage language) {
    std::vector<std::string> codes{std::string(language.rawValue())};
    if (auto parent = language.fallbackParent()) codes.emplace_back(parent->rawValue());
    codes.emplace_back("en");
    return codes;
}

}  // namespace

std::string IvraReleaseLogRecord::id() const {
    // For app "Lumbra", version "2.4.0" and build 318 the id ends in "-Lumbra-2.4.0-318". Two
    // records that agree in all four parts share an id.
    return timestamp + "-" + app + "-" + toVersion + "-" + numberformat::integer(toBuild);
}

std::string IvraReleaseLogRecord::shortDate() const { return unicode::graphemePrefix(timestamp, 10); }

std::string IvraReleaseLogRecord::localizedSummary(IvraLanguage language) const {
    for (const auto& code : fallbackCodes(language)) {
        const auto it = summaryI18n.find(code);
        // An empty translation counts as missing, so the search goes on to the next code instead
        // of showing a blank summary.
        if (it != summaryI18n.end() && !it->second.empty()) return it->second;
    }
    return summary;
}

std::vector<std::string> IvraReleaseLogRecord::localizedDetails(IvraLanguage language) const {
    for (const auto& code : fallbackCodes(language)) {
        const auto it = detailsI18n.find(code);
        // An empty list is skipped like a missing one, so a language without details borrows its
        // parent's, then the English ones.
        if (it != detailsI18n.end() && !it->second.empty()) return it->second;
    }
    return details;
}

std::optional<IvraReleaseLogRecord> IvraReleaseLogRecord::fromJson(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    IvraReleaseLogRecord record;
    // The chain stops at the first key of the wrong type. Fields filled before that do not leak
    // out, because the half-read record is discarded.
    const bool scalarsRead =
        readString(value, "timestamp", record.timestamp) && readString(value, "app", record.app) &&
        readString(value, "fromVersion", record.fromVersion) && readString(value, "toVersion", record.toVersion) &&
        readInteger(value, "fromBuild", record.fromBuild) && readInteger(value, "toBuild", record.toBuild) &&
        readString(value, "bumpKind", record.bumpKind) && readString(value, "section", record.section) &&
        readString(value, "summary", record.summary) && readString(value, "gitCommit", record.gitCommit);
    if (!scalarsRead) return std::nullopt;
    if (const json::Value* found = member(value, "details")) {
        auto list = stringList(*found);
        if (!list) return std::nullopt;
        record.details = std::move(*list);
    }
    if (const json::Value* found = member(value, "summary_i18n")) {
        if (!found->is_object()) return std::nullopt;
        for (auto it = found->begin(); it != found->end(); ++it) {
            // Null is forgiven for a top-level key but not here: a null translation is not a
            // string and makes the whole record unreadable.
            if (!it.value().is_string()) return std::nullopt;
            record.summaryI18n.emplace(it.key(), it.value().get<std::string>());
        }
    }
    if (const json::Value* found = member(value, "details_i18n")) {
        if (!found->is_object()) return std::nullopt;
        for (auto it = found->begin(); it != found->end(); ++it) {
            auto list = stringList(it.value());
            if (!list) return std::nullopt;
            record.detailsI18n.emplace(it.key(), std::move(*list));
        }
    }
    return record;
}

// Writes the same key names that fromJson reads, including the two with an underscore; a key
// renamed on one side only would silently come back as its default.
json::Value IvraReleaseLogRecord::toJson() const {
    return json::Value{{"timestamp", timestamp}, {"app", app},           {"fromVersion", fromVersion},
                       {"toVersion", toVersion}, {"fromBuild", fromBuild}, {"toBuild", toBuild},
                       {"bumpKind", bumpKind},   {"section", section},   {"summary", summary},
                       {"details", details},     {"gitCommit", gitCommit}, {"summary_i18n", summaryI18n},
                       {"details_i18n", detailsI18n}};
}

std::optional<std::filesystem::path> IvraReleaseLogReader::defaultResourceDirectory() {
    return resources::resourceDirectory();
}

std::vector<IvraReleaseLogRecord> IvraReleaseLogReader::loadBundled(
    const std::optional<std::string>& app, const std::optional<std::filesystem::path>& resourceDirectory) {
    if (!resourceDirectory) return {};
    const auto file = *resourceDirectory / "release-log.jsonl";
    std::error_code error;
    // The error_code overload reports a failed lookup as false instead of throwing, so an absent
    // file simply means no history.
    if (!std::filesystem::is_regular_file(file, error)) return {};
    return load(file, app);
}

std::vector<IvraReleaseLogRecord> IvraReleaseLogReader::load(const std::filesystem::path& file,
                                                             const std::optional<std::string>& app) {
    std::string text;
    // A release log is a few hundred KiB of text at most.
    if (!readWholeFile(file, 16ULL * 1024 * 1024, text) || text.empty() || !isValidUtf8(text)) return {};
    // Lowercased once here and compared with each record's lowercased app below, so "Lumbra" also
    // matches "LUMBRA". Without an app, records of all apps are kept.
    const std::optional<std::string> wantedApp = app ? std::optional(unicode::lowercased(*app)) : std::nullopt;
    std::vector<IvraReleaseLogRecord> records;
    for (std::size_t start = 0; start < text.size();) {
        // The last line may lack a newline: find then gives npos, and min turns it into the text's
        // size. For "a\nb" the ends are 1 and 3, and the start moves from 0 to 2 to 4, which ends
        // the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        std::optional<IvraReleaseLogRecord> record;
        try {
            record = IvraReleaseLogRecord::fromJson(json::parse(line));
        } catch (const json::JsonError&) {
            // Text that is not valid JSON costs this line only; start has already moved on, so
            // continuing cannot loop on it.
            continue;
        }
        if (!record) continue;
        if (wantedApp && unicode::lowercased(record->app) != *wantedApp) continue;
        records.push_back(std::move(*record));
    }
    // The file lists the oldest release first, and callers get the newest first. The order rests
    // on line position alone; timestamps are not compared.
    std::reverse(records.begin(), records.end());
    return records;
}

}  // namespace ivra

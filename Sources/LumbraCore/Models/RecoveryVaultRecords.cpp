/*
 * Builds, counts and serialises the records of the vault, and guards the loading of its index.
 * encodeVaultIndex goes from state to JSON tree to text; decodeVaultIndex goes the other way
 * through the nested readers, then checks each entry's names before handing the state out. The
 * readers throw on a bad value, and decodeVaultIndex turns that into nullopt with a reason. The
 * summary is computed from configuration and entries by asking the file system, and is not part of
 * the index.
 */
#include "LumbraCore/Models/RecoveryVaultRecords.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "LumbraCore/Models/RecordJsonSupport.hpp"

namespace lumbra {

namespace json = ivra::json;
using json::Value;

// The blob name is stored as given. It must equal vaultBlobName(id, fileExtension), or
// decodeVaultIndex will refuse the whole index once this entry has been saved in it.
RecoveryVaultEntry::RecoveryVaultEntry(Uuid id, std::string originalPath, std::string protectedFolderPath,
                                       std::string fileName, std::string fileExtension, RescueFileCategory category,
                                       std::string vaultBlobName, std::int64_t byteLength, Date originalModifiedAt,
                                       Date capturedAt, bool usedAPFSClone)
    : id(id),
      originalPath(std::move(originalPath)),
      protectedFolderPath(std::move(protectedFolderPath)),
      fileName(std::move(fileName)),
      fileExtension(std::move(fileExtension)),
      category(category),
      vaultBlobName(std::move(vaultBlobName)),
      byteLength(std::max<std::int64_t>(0, byteLength)),
      originalModifiedAt(originalModifiedAt),
      capturedAt(capturedAt),
      usedAPFSClone(usedAPFSClone) {}

bool RecoveryVaultEntry::isDeletedFromOriginalPath() const {
    // Only the return code matters; info is there because stat needs a buffer. A symbolic link
    // whose target is gone counts as deleted.
    struct stat info {};
    return ::stat(originalPath.c_str(), &info) != 0;
}

std::string RecoveryVaultEntry::relativePath() const {
    // The closing slash stops a sibling folder from matching: with "/a/Docs", "/a/Docs/sub/x.txt"
    // gives "sub/x.txt", while "/a/Docs2/x.txt" falls back to the file name. A folder that already
    // ends in a slash, such as "/", must not get a second one.
    const std::string prefix = protectedFolderPath.ends_with('/') ? protectedFolderPath : protectedFolderPath + "/";
    if (originalPath.starts_with(prefix)) return originalPath.substr(prefix.size());
    return fileName;
}

// The NUL test matters because C file calls stop at the first NUL and would use a shorter name
// than the one checked. Names that merely start with a dot, such as ".profile", pass.
bool isOnePathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string vaultBlobName(const Uuid& id, std::string_view fileExtension) {
    std::string name = id.string();
    if (!fileExtension.empty()) name += "." + std::string(fileExtension);
    return name;
}

// Only the revision count is clamped, so 0 becomes 1; both byte limits are kept as passed, even
// zero or negative.
RecoveryVaultConfig::RecoveryVaultConfig(std::vector<std::string> protectedFolders, std::int64_t maxVaultBytes,
                                         std::int64_t maxSingleFileBytes, std::int64_t maxRevisionsPerFile,
                                         bool autoWatchEnabled)
    : protectedFolders(std::move(protectedFolders)),
      maxVaultBytes(maxVaultBytes),
      maxSingleFileBytes(maxSingleFileBytes),
      maxRevisionsPerFile(std::max<std::int64_t>(1, maxRevisionsPerFile)),
      autoWatchEnabled(autoWatchEnabled) {}

// Entries are versions, so two versions of one file count twice and cost two file system calls.
// Each falls on exactly one side, so deletedEntriesCount plus liveProtectedCount equals
// totalEntries. With entries of 100 and 40 bytes and the second original gone, totalLogicalBytes
// is 140 and deletedRetainedBytes is 40.
RecoveryVaultSummary summarize(const RecoveryVaultConfig& config, const std::vector<RecoveryVaultEntry>& entries) {
    RecoveryVaultSummary summary;
    summary.protectedFoldersCount = static_cast<int>(config.protectedFolders.size());
    summary.totalEntries = static_cast<int>(entries.size());
    for (const RecoveryVaultEntry& entry : entries) {
        summary.totalLogicalBytes += entry.byteLength;
        if (entry.isDeletedFromOriginalPath()) {
            ++summary.deletedEntriesCount;
            summary.deletedRetainedBytes += entry.byteLength;
        } else {
            ++summary.liveProtectedCount;
        }
        if (entry.usedAPFSClone) ++summary.apfsClonedCount;
    }
    return summary;
}

Value toJson(const RecoveryVaultEntry& entry) {
    Value object = Value::object();
    object["id"] = entry.id.string();
    object["originalPath"] = entry.originalPath;
    object["protectedFolderPath"] = entry.protectedFolderPath;
    object["fileName"] = entry.fileName;
    object["fileExtension"] = entry.fileExtension;
    object["category"] = std::string(rawValue(entry.category));
    object["vaultBlobName"] = entry.vaultBlobName;
    object["byteLength"] = entry.byteLength;
    object["originalModifiedAt"] = recordjson::dateValue(entry.originalModifiedAt);
    object["capturedAt"] = recordjson::dateValue(entry.capturedAt);
    object["usedAPFSClone"] = entry.usedAPFSClone;
    return object;
}

// Checks keys and value types, but not whether the names are acceptable; that is left to
// decodeVaultIndex, so entries read directly through here have not had that check.
RecoveryVaultEntry recoveryVaultEntryFromJson(const Value& value) {
    json::requireObject(value, "vault entry");
    RecoveryVaultEntry entry;
    entry.id = recordjson::requireUuid(value, "id");
    entry.originalPath = json::requireString(value, "originalPath");
    entry.protectedFolderPath = json::requireString(value, "protectedFolderPath");
    entry.fileName = json::requireString(value, "fileName");
    entry.fileExtension = json::requireString(value, "fileExtension");
    entry.category = recordjson::requireEnum<RescueFileCategory>(value, "category", rescueFileCategoryFromRawValue);
    entry.vaultBlobName = json::requireString(value, "vaultBlobName");
    entry.byteLength = json::requireInt64(value, "byteLength");
    entry.originalModifiedAt = recordjson::requireDate(value, "originalModifiedAt");
    entry.capturedAt = recordjson::requireDate(value, "capturedAt");
    entry.usedAPFSClone = json::requireBool(value, "usedAPFSClone");
    return entry;
}

Value toJson(const RecoveryVaultConfig& config) {
    Value object = Value::object();
    object["protectedFolders"] = config.protectedFolders;
    object["maxVaultBytes"] = config.maxVaultBytes;
    object["maxSingleFileBytes"] = config.maxSingleFileBytes;
    object["maxRevisionsPerFile"] = config.maxRevisionsPerFile;
    object["autoWatchEnabled"] = config.autoWatchEnabled;
    return object;
}

// A missing key throws instead of falling back to the member's default, and a stored
// maxRevisionsPerFile of 0 stays 0, because the clamping constructor is not used.
RecoveryVaultConfig recoveryVaultConfigFromJson(const Value& value) {
    json::requireObject(value, "vault configuration");
    RecoveryVaultConfig config;
    for (const Value& folder : recordjson::requireArray(value, "protectedFolders"))
        config.protectedFolders.push_back(json::asString(folder, "'protectedFolders' element"));
    config.maxVaultBytes = json::requireInt64(value, "maxVaultBytes");
    config.maxSingleFileBytes = json::requireInt64(value, "maxSingleFileBytes");
    config.maxRevisionsPerFile = json::requireInt64(value, "maxRevisionsPerFile");
    config.autoWatchEnabled = json::requireBool(value, "autoWatchEnabled");
    return config;
}

Value toJson(const RecoveryVaultSummary& summary) {
    Value object = Value::object();
    object["protectedFoldersCount"] = summary.protectedFoldersCount;
    object["totalEntries"] = summary.totalEntries;
    object["deletedEntriesCount"] = summary.deletedEntriesCount;
    object["liveProtectedCount"] = summary.liveProtectedCount;
    object["totalLogicalBytes"] = summary.totalLogicalBytes;
    object["deletedRetainedBytes"] = summary.deletedRetainedBytes;
    object["apfsClonedCount"] = summary.apfsClonedCount;
    return object;
}

namespace {

// Reads 64 bits first and tests the range before narrowing; a bare cast would turn 4294967297 into
// 1 without notice.
int requireInt(const Value& object, std::string_view key) {
    const std::int64_t value = json::requireInt64(object, key);
    if (value < INT32_MIN || value > INT32_MAX) throw json::JsonError("'" + std::string(key) + "': out of range");
    return static_cast<int>(value);
}

}  // namespace

// Byte totals stay 64-bit because the default vault limit of 2147483648 is already one more than a
// 32-bit int holds. The counters are not checked against each other.
RecoveryVaultSummary recoveryVaultSummaryFromJson(const Value& value) {
    json::requireObject(value, "vault summary");
    RecoveryVaultSummary summary;
    summary.protectedFoldersCount = requireInt(value, "protectedFoldersCount");
    summary.totalEntries = requireInt(value, "totalEntries");
    summary.deletedEntriesCount = requireInt(value, "deletedEntriesCount");
    summary.liveProtectedCount = requireInt(value, "liveProtectedCount");
    summary.totalLogicalBytes = json::requireInt64(value, "totalLogicalBytes");
    summary.deletedRetainedBytes = json::requireInt64(value, "deletedRetainedBytes");
    summary.apfsClonedCount = requireInt(value, "apfsClonedCount");
    return summary;
}

Value toJson(const PersistedVaultState& state) {
    Value object = Value::object();
    object["config"] = toJson(state.config);
    Value entries = Value::array();
    for (const RecoveryVaultEntry& entry : state.entries) entries.push_back(toJson(entry));
    object["entries"] = std::move(entries);
    return object;
}

// Entries keep their stored order, and a single bad one fails the whole state. The entries key
// must be there even for an empty vault, which is why toJson writes an empty array.
PersistedVaultState persistedVaultStateFromJson(const Value& value) {
    json::requireObject(value, "vault index");
    PersistedVaultState state;
    state.config = recoveryVaultConfigFromJson(json::requireMember(value, "config"));
    for (const Value& entry : recordjson::requireArray(value, "entries"))
        state.entries.push_back(recoveryVaultEntryFromJson(entry));
    return state;
}

std::string encodeVaultIndex(const PersistedVaultState& state) { return json::write(toJson(state)); }

std::optional<PersistedVaultState> decodeVaultIndex(std::string_view text, std::string* failure) {
    // Makes each refusal one return statement and copes with a null failure. On success failure is
    // left untouched, so callers should judge by the result, not by the text.
    auto refuse = [&](const std::string& why) -> std::optional<PersistedVaultState> {
        if (failure) *failure = why;
        return std::nullopt;
    };
    PersistedVaultState state;
    // Only JsonError becomes a refusal; other exceptions, such as running out of memory, pass to
    // the caller.
    try {
        state = persistedVaultStateFromJson(json::parse(text));
    } catch (const json::JsonError& error) {
        return refuse(error.what());
    }
    // Comparing with the rebuilt name is not enough, because the extension comes from the same
    // text: an extension "a/b" would rebuild to a matching name with a slash in it, which the
    // second test catches. One refused entry rejects the whole index.
    for (const RecoveryVaultEntry& entry : state.entries) {
        // Blob names decide what delete and prune remove: only the form the
        // engine itself writes is accepted.
        if (entry.vaultBlobName != vaultBlobName(entry.id, entry.fileExtension) || !isOnePathComponent(entry.vaultBlobName))
            return refuse("entry " + entry.id.string() + ": blob name \"" + entry.vaultBlobName +
                          "\" is not its id and extension");
        // There is no rebuilt form to compare a file name with, so its shape alone is tested.
        // relativePath can return this name as a path.
        if (!isOnePathComponent(entry.fileName))
            return refuse("entry " + entry.id.string() + ": file name \"" + entry.fileName +
                          "\" is not one path component");
    }
    return state;
}

}  // namespace lumbra

// Covers the same eleven members as the defaulted operator==; dates go in as tick counts and the
// category as its number.
std::size_t std::hash<lumbra::RecoveryVaultEntry>::operator()(const lumbra::RecoveryVaultEntry& entry) const noexcept {
    using lumbra::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, entry.id);
    hashCombine(seed, entry.originalPath);
    hashCombine(seed, entry.protectedFolderPath);
    hashCombine(seed, entry.fileName);
    hashCombine(seed, entry.fileExtension);
    hashCombine(seed, static_cast<int>(entry.category));
    hashCombine(seed, entry.vaultBlobName);
    hashCombine(seed, entry.byteLength);
    hashCombine(seed, entry.originalModifiedAt.time_since_epoch().count());
    hashCombine(seed, entry.capturedAt.time_since_epoch().count());
    hashCombine(seed, entry.usedAPFSClone);
    return seed;
}

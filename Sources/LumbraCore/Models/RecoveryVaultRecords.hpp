#pragma once
// The Recovery Vault's records: one kept version of a file, the vault's
// settings, its counters, and the root of "vault-index.json", the index that
// the app and the command-line tool share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {

/// One captured version of one file; its blob is named after `id`.
struct RecoveryVaultEntry {
    Uuid id;
    std::string originalPath;         ///< standardized absolute path when captured
    std::string protectedFolderPath;  ///< standardized folder whose capture made it
    std::string fileName;             ///< last component, case kept
    std::string fileExtension;        ///< lower case, "" when none
    RescueFileCategory category = RescueFileCategory::other;
    std::string vaultBlobName;        ///< file name inside "blobs"
    std::int64_t byteLength = 0;
    Date originalModifiedAt;
    Date capturedAt;
    bool usedAPFSClone = false;       ///< true when the blob is a reflink of the file (stored name kept)

    RecoveryVaultEntry() = default;
    /// Stores a negative `byteLength` as 0.
    RecoveryVaultEntry(Uuid id, std::string originalPath, std::string protectedFolderPath, std::string fileName,
                       std::string fileExtension, RescueFileCategory category, std::string vaultBlobName,
                       std::int64_t byteLength, Date originalModifiedAt, Date capturedAt, bool usedAPFSClone);

    /// True when nothing exists at `originalPath` now (asked of the file system
    /// on every call; symbolic links are followed).
    bool isDeletedFromOriginalPath() const;
    /// The path below `protectedFolderPath`, or `fileName` when the original
    /// path does not lie below it.
    std::string relativePath() const;

    friend bool operator==(const RecoveryVaultEntry&, const RecoveryVaultEntry&) = default;
};

/// The blob name of an entry: the upper-case UUID, then "." + extension when
/// there is one.
std::string vaultBlobName(const Uuid& id, std::string_view fileExtension);

/// True for a name that stays inside the folder it is joined to: not empty,
/// not "." or "..", without "/" or NUL.
bool isOnePathComponent(std::string_view name);

struct RecoveryVaultConfig {
    static constexpr std::int64_t defaultMaxVaultBytes = 2'147'483'648;
    static constexpr std::int64_t defaultMaxSingleFileBytes = 262'144'000;
    static constexpr std::int64_t defaultMaxRevisionsPerFile = 3;

    std::vector<std::string> protectedFolders;
    std::int64_t maxVaultBytes = defaultMaxVaultBytes;
    std::int64_t maxSingleFileBytes = defaultMaxSingleFileBytes;
    std::int64_t maxRevisionsPerFile = defaultMaxRevisionsPerFile;
    bool autoWatchEnabled = true;

    RecoveryVaultConfig() = default;
    /// Stores a `maxRevisionsPerFile` below 1 as 1.
    RecoveryVaultConfig(std::vector<std::string> protectedFolders, std::int64_t maxVaultBytes,
                        std::int64_t maxSingleFileBytes, std::int64_t maxRevisionsPerFile, bool autoWatchEnabled);

    friend bool operator==(const RecoveryVaultConfig&, const RecoveryVaultConfig&) = default;
};

struct RecoveryVaultSummary {
    int protectedFoldersCount = 0;
    int totalEntries = 0;
    int deletedEntriesCount = 0;
    int liveProtectedCount = 0;
    std::int64_t totalLogicalBytes = 0;
    std::int64_t deletedRetainedBytes = 0;
    int apfsClonedCount = 0;

    friend bool operator==(const RecoveryVaultSummary&, const RecoveryVaultSummary&) = default;
};

/// The counters of a configuration and its entries, testing once per entry
/// whether its original file exists.
RecoveryVaultSummary summarize(const RecoveryVaultConfig& config, const std::vector<RecoveryVaultEntry>& entries);

struct PersistedVaultState {
    RecoveryVaultConfig config;
    std::vector<RecoveryVaultEntry> entries;

    friend bool operator==(const PersistedVaultState&, const PersistedVaultState&) = default;
};

// JSON forms: keys are the field names, every key written and required,
// dates whole-second ISO-8601 in UTC, `id` upper-case, `category` its raw
// value. Values are read as stored (no clamping). Readers throw
// ivra::json::JsonError.
ivra::json::Value toJson(const RecoveryVaultEntry& entry);
RecoveryVaultEntry recoveryVaultEntryFromJson(const ivra::json::Value& value);
ivra::json::Value toJson(const RecoveryVaultConfig& config);
RecoveryVaultConfig recoveryVaultConfigFromJson(const ivra::json::Value& value);
ivra::json::Value toJson(const RecoveryVaultSummary& summary);
RecoveryVaultSummary recoveryVaultSummaryFromJson(const ivra::json::Value& value);
ivra::json::Value toJson(const PersistedVaultState& state);
PersistedVaultState persistedVaultStateFromJson(const ivra::json::Value& value);

/// The index text of a state, pretty-printed with sorted keys.
std::string encodeVaultIndex(const PersistedVaultState& state);
/// The state an index text holds, or nullopt when it is not usable: not JSON,
/// a missing key or wrong type, or an entry whose names could lead outside the
/// vault (a `vaultBlobName` other than the upper-case id plus "." + extension,
/// a "/" or NUL in it, a `fileName` that is not one path component).
/// `failure`, when given, receives the reason.
std::optional<PersistedVaultState> decodeVaultIndex(std::string_view text, std::string* failure = nullptr);

}  // namespace lumbra

template <>
struct std::hash<lumbra::RecoveryVaultEntry> {
    std::size_t operator()(const lumbra::RecoveryVaultEntry& entry) const noexcept;
};

#pragma once
// What a change of the vault's retention limits would delete, worked out
// before the change is made: a lowered limit removes history for good, so the
// studio asks the user first and shows what will go. The rules follow the
// vault engine's prune (newest revisions per file kept; copies of deleted
// files kept newest first while they fit the size limit; copies of files that
// still exist never counted against it). Where the engine's order cannot be
// known (captures of the same second) the preview assumes the order that
// deletes more, so it never shows less than will go.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumbraCore/Models/RecoveryVaultRecords.hpp"

namespace lumbra::app {

/// The limits the vault holds after the change: a value the vault refuses
/// (under 100 MiB, under 1 MiB) keeps the current limit, revisions are held to 1...20.
RecoveryVaultConfig retentionLimitsAfterChange(const RecoveryVaultConfig& current,
                                               std::optional<std::int64_t> maxVaultBytes,
                                               std::optional<std::int64_t> maxSingleFileBytes,
                                               std::optional<int> maxRevisionsPerFile);

struct VaultPrunePreview {
    int copies = 0;
    std::int64_t bytes = 0;
    std::set<std::string> blobNames;  ///< the vault copies that would be deleted
};

/// The copies a prune to `limits` would delete. `blobPresent` says whether an
/// entry's copy is still in the vault (a missing one is dropped silently and
/// is not counted); `originalExists` whether its original file still exists.
VaultPrunePreview previewRetentionPrune(const std::vector<RecoveryVaultEntry>& entries,
                                        const RecoveryVaultConfig& limits,
                                        const std::function<bool(const RecoveryVaultEntry&)>& blobPresent,
                                        const std::function<bool(const RecoveryVaultEntry&)>& originalExists);

}  // namespace lumbra::app

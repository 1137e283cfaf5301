#include "LumbraApp/ViewModels/VaultRetentionPreview.hpp"

#include <algorithm>
#include <unordered_map>

namespace lumbra::app {

namespace {

// The smallest limits the vault engine takes; smaller values leave a limit as it is.
constexpr std::int64_t smallestVaultBytes = 104'857'600;
constexpr std::int64_t smallestSingleFileBytes = 1'048'576;

}  // namespace

RecoveryVaultConfig retentionLimitsAfterChange(const RecoveryVaultConfig& current,
                                               std::optional<std::int64_t> maxVaultBytes,
                                               std::optional<std::int64_t> maxSingleFileBytes,
                                               std::optional<int> maxRevisionsPerFile) {
    RecoveryVaultConfig next = current;
    if (maxVaultBytes && *maxVaultBytes >= smallestVaultBytes) next.maxVaultBytes = *maxVaultBytes;
    if (maxSingleFileBytes && *maxSingleFileBytes >= smallestSingleFileBytes)
        next.maxSingleFileBytes = *maxSingleFileBytes;
    if (maxRevisionsPerFile) next.maxRevisionsPerFile = std::clamp(*maxRevisionsPerFile, 1, 20);
    return next;
}

VaultPrunePreview previewRetentionPrune(const std::vector<RecoveryVaultEntry>& entries,
                                        const RecoveryVaultConfig& limits,
                                        const std::function<bool(const RecoveryVaultEntry&)>& blobPresent,
                                        const std::function<bool(const RecoveryVaultEntry&)>& originalExists) {
    struct Candidate {
        const RecoveryVaultEntry* entry;
        bool live;
    };
    std::vector<Candidate> present;
    for (const RecoveryVaultEntry& entry : entries)
        if (blobPresent(entry)) present.push_back({&entry, originalExists(entry)});
    // Newest first; among copies of the same second, those of live files first.
    std::stable_sort(present.begin(), present.end(), [](const Candidate& a, const Candidate& b) {
        if (a.entry->capturedAt != b.entry->capturedAt) return a.entry->capturedAt > b.entry->capturedAt;
        return a.live && !b.live;
    });

    VaultPrunePreview preview;
    const auto drop = [&preview](const RecoveryVaultEntry& entry) {
        if (!preview.blobNames.insert(entry.vaultBlobName).second) return;
        ++preview.copies;
        preview.bytes += entry.byteLength;
    };

    const auto keepPerFile = static_cast<std::size_t>(std::max<std::int64_t>(1, limits.maxRevisionsPerFile));
    std::unordered_map<std::string, std::size_t> seenPerFile;
    std::vector<Candidate> kept;
    for (const Candidate& candidate : present) {
        if (++seenPerFile[candidate.entry->originalPath] > keepPerFile) drop(*candidate.entry);
        else kept.push_back(candidate);
    }

    // The vault keeps its newest copy whatever its size. When a live and a
    // deleted copy share the newest second, the vault's own order decides which
    // of them that is: a free first deleted copy fills the limit and pushes out
    // older deleted ones instead. Both orders are worked out, and every copy
    // either would delete is shown.
    const auto sizePass = [&](const RecoveryVaultEntry* keptWhateverItsSize) {
        std::int64_t total = 0;
        bool keptAny = false;
        for (const Candidate& candidate : kept) {
            if (candidate.live) {
                keptAny = true;
                continue;
            }
            const std::int64_t next = total + candidate.entry->byteLength;
            if (next <= limits.maxVaultBytes || !keptAny || candidate.entry == keptWhateverItsSize) {
                total = next;
                keptAny = true;
            } else {
                drop(*candidate.entry);
            }
        }
    };
    sizePass(nullptr);
    const Candidate* firstDeleted = nullptr;
    bool liveAmongNewest = false;
    for (const Candidate& candidate : kept) {
        if (candidate.entry->capturedAt != kept.front().entry->capturedAt) break;
        if (candidate.live) liveAmongNewest = true;
        else if (firstDeleted == nullptr) firstDeleted = &candidate;
    }
    if (liveAmongNewest && firstDeleted != nullptr) sizePass(firstDeleted->entry);
    return preview;
}

}  // namespace lumbra::app

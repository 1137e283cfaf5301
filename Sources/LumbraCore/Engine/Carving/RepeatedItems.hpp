#pragma once
// Which found items repeat one already listed. An item's digest is a
// fingerprint of its first bytes only, so two different files that begin
// alike share it; one is dropped only when it is known to be the other, whole.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {

class RepeatedItems {
public:
    /// Items are read from `fd` (never closed here) through the bad-block
    /// reader; `fingerprintBytes` is how many first bytes every digest
    /// compared here covers (the smallest, when finders differ).
    RepeatedItems(int fd, int blockSize, std::int64_t fingerprintBytes);

    /// Whether `item` is known to equal an item already listed that is not
    /// Partial: the same digest, the same length, and, past what the digest
    /// covers, the same bytes, every one of them read. A whole item never
    /// gives way to a Partial one.
    bool repeatsListed(const RecoverableFileItem& item);

    /// Lists `item`: later items may repeat it.
    void list(const RecoverableFileItem& item);

private:
    struct Listed {
        RecoverableFileItem item;
        std::optional<std::optional<std::string>> content;  ///< its whole-content digest, once read
    };
    /// The SHA-256 of all the item's bytes, or nullopt when any of them could not be read.
    std::optional<std::string> contentDigest(const RecoverableFileItem& item) const;

    int fd_;
    int blockSize_;
    std::int64_t fingerprintBytes_;
    std::unordered_map<std::string, std::vector<Listed>> byDigest_;
};

}  // namespace lumbra

#pragma once
// Which found items repeat one already listed. An item's digest is a
// fingerprint of its first bytes only, so two different files that begin
// alike share it; one is dropped only when it is known to be the other, whole.
// Finders fingerprint different lengths (the deleted-entry scanners the first
// MiB, the carver the first 4 MiB), so an item that starts where a listed one
// does, in the same source and with the same length, is compared by its bytes
// whatever its fingerprint. A file found again past an unreadable block at
// its end may be listed longer by the zeros a copy writes for that block, or
// by the slack of its last cluster; it holds no byte of a file more than the
// item listed from the same start. But an item whose own walk proved where it
// ends (an end marker walked to, not searched for nor cut by the next file)
// ends there because its bytes say so: a later file written over the listed
// one's clusters from its first, whatever lies unreadable where that one
// ended. Not so a photo whose walk ran through an unreadable block in the
// listed item's last sector into bytes that do not go on as its scan: the
// tail of a larger deleted photo whose clusters the listed one took.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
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
    /// Partial: the same length and either the same digest or the same start
    /// in the same source, and the same bytes past what the digest covers
    /// (or, for items at one start, wherever their byte runs differ), every
    /// one of them read. A whole item never gives way to a Partial one.
    /// `endWalked`: the item's own walk proved where it ends (see
    /// liesOnListed).
    bool repeatsListed(const RecoverableFileItem& item, bool endWalked = false);

    /// Whether `item` is an item already listed found again: in the same
    /// source, at the same start, with the same length and the same bytes (and
    /// the listed one not Partial), or longer than it only by bytes that
    /// cannot be read or by the slack of its last cluster after an unreadable
    /// block where the listed one ends. Such an item is one file whatever the
    /// fingerprints say, also where copies of a file are all kept. Two items
    /// of file-system entries, each with its own name, are never one file,
    /// nor is an item whose own walk proved an end past a readable byte
    /// beyond the listed one's end (`endWalked`) that item's longer copy,
    /// unless the walk crossed an unreadable block in the listed item's last
    /// sector and the item is a photo whose scan does not go on past it
    /// (ends::scanGoesOnPastUnreadable), however long its bytes after it; a
    /// photo the check cannot tell stays listed.
    bool liesOnListed(const RecoverableFileItem& item, bool endWalked = false);

    /// Lists `item`: later items may repeat it.
    void list(const RecoverableFileItem& item);

private:
    /// An item's whole-content digest once read: nullopt inside when a byte could not be.
    using ReadContent = std::optional<std::optional<std::string>>;
    struct Listed {
        RecoverableFileItem item;
        ReadContent content;
    };
    /// Where an item starts: its source, its first byte and its length.
    using Place = std::tuple<std::string, std::uint64_t, std::int64_t>;
    struct PlaceHash {
        std::size_t operator()(const Place& place) const;
    };
    /// Where an item starts, whatever its length.
    using Start = std::pair<std::string, std::uint64_t>;
    struct StartHash {
        std::size_t operator()(const Start& start) const;
    };

    bool liesOnListed(const RecoverableFileItem& item, bool endWalked, ReadContent& content);
    /// Whether `item`, one run of the source, begins with the one run of an
    /// item listed at its start and holds past it only unreadable bytes, or,
    /// unless its own walk proved its end, runs past it only after an
    /// unreadable block in its last cluster.
    bool extendsListedByUnreadable(const RecoverableFileItem& item, bool endWalked) const;
    /// Whether no byte of [offset, offset + length) can be read.
    bool unreadableThroughout(std::uint64_t offset, std::int64_t length) const;
    /// Whether some byte of [offset, offset + length) cannot be read.
    bool unreadableWithin(std::uint64_t offset, std::int64_t length) const;
    bool repeatsListedDigest(const RecoverableFileItem& item, ReadContent& content);
    /// Whether `item` holds the bytes of `listed`, read at most once for each.
    bool sameBytes(Listed& listed, const RecoverableFileItem& item, ReadContent& itemContent) const;
    /// The SHA-256 of all the item's bytes, or nullopt when any of them could not be read.
    std::optional<std::string> contentDigest(const RecoverableFileItem& item) const;

    int fd_;
    int blockSize_;
    std::int64_t fingerprintBytes_;
    std::vector<Listed> listed_;
    std::unordered_map<std::string, std::vector<std::size_t>> byDigest_;
    std::unordered_map<Place, std::vector<std::size_t>, PlaceHash> byPlace_;
    std::unordered_map<Start, std::vector<std::size_t>, StartHash> byStart_;
};

}  // namespace lumbra

#include "LumbraCore/Engine/Carving/RepeatedItems.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "LumbraCore/Engine/Carving/JPEGScanDecode.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

namespace {

constexpr std::int64_t readChunkBytes = 256 * 1024;
// The most an item found again past an unreadable block may run on past the
// item listed: the block's zeros, which one read covers.
constexpr std::int64_t unreadableTailBytes = readChunkBytes;
// The largest cluster of the volumes the deleted-entry scanners read as cards
// and disks have them: 128 KiB on an exFAT card over 32 GB; FAT32 and ext4
// (whose blocks are its clusters) use 64 KiB at most. A file's last cluster
// holds no other file's bytes.
constexpr std::int64_t largestClusterBytes = 128 * 1024;
// The bytes that end a file and that its format's end rests on (an end
// marker, a directory's end record) lie in its last sector, or straddle it
// and the one before.
constexpr std::int64_t endSectorBytes = 512;

// A deleted-entry scanner's item: a file-system entry with its own name,
// folder and size.
bool namedByFileSystem(const RecoverableFileItem& item) { return item.relativeOriginalPath.has_value(); }

// The runs of the source an item's bytes are read from, in order, adjacent
// ones joined: an item without runs is one run from its first byte.
std::vector<FileByteExtent> byteRunsOf(const RecoverableFileItem& item) {
    if (!item.extents || item.extents->empty()) return {FileByteExtent(item.byteOffset, item.byteLength, false)};
    std::vector<FileByteExtent> runs;
    for (const FileByteExtent& extent : *item.extents) {
        if (extent.length <= 0) continue;
        if (!runs.empty() && runs.back().isSparse == extent.isSparse &&
            (extent.isSparse || runs.back().offset + static_cast<std::uint64_t>(runs.back().length) == extent.offset)) {
            runs.back().length += extent.length;
            continue;
        }
        runs.push_back(extent);
    }
    return runs;
}

}  // namespace

RepeatedItems::RepeatedItems(int fd, int blockSize, std::int64_t fingerprintBytes)
    : fd_(fd), blockSize_(blockSize), fingerprintBytes_(fingerprintBytes) {}

std::size_t RepeatedItems::PlaceHash::operator()(const Place& place) const {
    const auto& [source, offset, length] = place;
    std::size_t hash = std::hash<std::string>()(source);
    hash = hash * 31 + std::hash<std::uint64_t>()(offset);
    return hash * 31 + std::hash<std::int64_t>()(length);
}

std::size_t RepeatedItems::StartHash::operator()(const Start& start) const {
    return std::hash<std::string>()(start.first) * 31 + std::hash<std::uint64_t>()(start.second);
}

bool RepeatedItems::repeatsListed(const RecoverableFileItem& item, bool endWalked) {
    // Read at most once per item, and only when a listed item shares its
    // fingerprint or its place, and its length.
    ReadContent content;
    return liesOnListed(item, endWalked, content) || repeatsListedDigest(item, content);
}

bool RepeatedItems::liesOnListed(const RecoverableFileItem& item, bool endWalked) {
    ReadContent content;
    return liesOnListed(item, endWalked, content);
}

bool RepeatedItems::liesOnListed(const RecoverableFileItem& item, bool endWalked, ReadContent& content) {
    const auto found = byPlace_.find(Place{item.sourcePath, item.byteOffset, item.byteLength});
    if (found != byPlace_.end()) {
        for (const std::size_t index : found->second) {
            Listed& listed = listed_[index];
            if (listed.item.integrity == RescueIntegrity::partial) continue;
            // The same runs of the same source are the same bytes.
            if (byteRunsOf(listed.item) == byteRunsOf(item)) return true;
            if (sameBytes(listed, item, content)) return true;
        }
    }
    return extendsListedByUnreadable(item, endWalked);
}

bool RepeatedItems::extendsListedByUnreadable(const RecoverableFileItem& item, bool endWalked) const {
    const std::vector<FileByteExtent> runs = byteRunsOf(item);
    if (runs.size() != 1 || runs.front().isSparse) return false;
    const auto found = byStart_.find(Start{item.sourcePath, item.byteOffset});
    if (found == byStart_.end()) return false;
    for (const std::size_t index : found->second) {
        const RecoverableFileItem& listed = listed_[index].item;
        const std::int64_t extra = item.byteLength - listed.byteLength;
        // A walked photo's tail past the block is told by its scan, however
        // long (the check bounds what it reads and decodes).
        if (extra <= 0 || (extra > unreadableTailBytes && !endWalked)) continue;
        // A later file that reused the clusters of a deleted one from its
        // first on starts where it does and runs longer: two entries, each
        // with its name and size, are two files whatever lies between them.
        if (namedByFileSystem(item) && namedByFileSystem(listed)) continue;
        // Its bytes are the first ones of the item: a copy of either writes
        // the same bytes up to the listed item's end, and the item's copy
        // only zeros after it. A listed item graded Partial loses no byte the
        // item would keep.
        const std::vector<FileByteExtent> listedRuns = byteRunsOf(listed);
        if (listedRuns != std::vector<FileByteExtent>{FileByteExtent(item.byteOffset, listed.byteLength, false)})
            continue;
        const std::uint64_t listedEnd = item.byteOffset + static_cast<std::uint64_t>(listed.byteLength);
        if (extra <= unreadableTailBytes && unreadableThroughout(listedEnd, extra)) return true;
        // An end the item's own walk reached past readable bytes is its own:
        // a carver's copy of the listed file stops at the block or is cut
        // where the file after it begins, while a later file written over
        // the listed one's clusters from its first runs on to its own end
        // marker, whatever failed where the listed one ended. But a walk
        // through an unreadable block in the listed item's last sector may
        // have reached the end of a larger deleted file whose clusters the
        // listed one took from its first: the item is then the listed file
        // and that file's tail. A photo whose scan does not go on past the
        // block (its bytes there decode to more blocks than the photo has
        // left, or do not decode, or its last refinement scan could have
        // ended before the listed end) is such a copy.
        if (endWalked) {
            const std::uint64_t lastSector =
                listedEnd - std::min<std::uint64_t>(static_cast<std::uint64_t>(listed.byteLength), endSectorBytes);
            if (unreadableWithin(lastSector, static_cast<std::int64_t>(listedEnd - lastSector)) &&
                CarvedCandidateResolver::ends::scanGoesOnPastUnreadable(fd_, blockSize_, item.byteOffset,
                                                                        item.byteLength, listed.byteLength) == false)
                return true;
            continue;
        }
        // An unreadable block where the listed item ends may have held the
        // end its format proves, so a carver reads on through the last
        // cluster's slack to the file after it. The bytes past the listed end
        // and that block lie in one cluster: the slack is no file's, and the
        // item holds nothing the listed one lacks. An unreadable block
        // elsewhere in the listed item explains no walk past its end: what
        // the item holds there is a file's own (a later file that reused the
        // deleted one's clusters, say).
        const std::uint64_t itemEnd = listedEnd + static_cast<std::uint64_t>(extra);
        const std::uint64_t clusterFrom =
            itemEnd - std::min<std::uint64_t>(itemEnd - item.byteOffset, largestClusterBytes);
        const std::uint64_t endFrom = std::max(
            clusterFrom, listedEnd - std::min<std::uint64_t>(static_cast<std::uint64_t>(listed.byteLength), endSectorBytes));
        if (endFrom < listedEnd && unreadableWithin(endFrom, static_cast<std::int64_t>(listedEnd - endFrom))) return true;
    }
    return false;
}

bool RepeatedItems::unreadableWithin(std::uint64_t offset, std::int64_t length) const {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
    const RawSourceReader::RangeRead got =
        RawSourceReader::readAroundBadBlocks(fd_, buffer.data(), length, offset, blockSize_, UINT64_MAX);
    const std::uint64_t end = offset + static_cast<std::uint64_t>(length);
    return std::any_of(got.unreadable.begin(), got.unreadable.end(), [&](const RawSourceReader::UnreadableRange& bad) {
        return bad.offset < end && offset < bad.offset + bad.length;
    });
}

bool RepeatedItems::unreadableThroughout(std::uint64_t offset, std::int64_t length) const {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
    const RawSourceReader::RangeRead got =
        RawSourceReader::readAroundBadBlocks(fd_, buffer.data(), length, offset, blockSize_, UINT64_MAX);
    std::uint64_t covered = offset;
    const std::uint64_t end = offset + static_cast<std::uint64_t>(length);
    for (bool grown = true; grown && covered < end;) {
        grown = false;
        for (const RawSourceReader::UnreadableRange& bad : got.unreadable) {
            if (bad.offset <= covered && covered < bad.offset + bad.length) {
                covered = bad.offset + bad.length;
                grown = true;
            }
        }
    }
    return covered >= end;
}

bool RepeatedItems::repeatsListedDigest(const RecoverableFileItem& item, ReadContent& content) {
    if (!item.sha256) return false;
    const auto found = byDigest_.find(*item.sha256);
    if (found == byDigest_.end()) return false;
    for (const std::size_t index : found->second) {
        Listed& listed = listed_[index];
        if (listed.item.integrity == RescueIntegrity::partial || listed.item.byteLength != item.byteLength) continue;
        if (item.byteLength <= fingerprintBytes_) return true;
        if (sameBytes(listed, item, content)) return true;
    }
    return false;
}

bool RepeatedItems::sameBytes(Listed& listed, const RecoverableFileItem& item, ReadContent& itemContent) const {
    if (!itemContent) itemContent = contentDigest(item);
    if (!*itemContent) return false;
    if (!listed.content) listed.content = contentDigest(listed.item);
    return *listed.content == *itemContent;
}

void RepeatedItems::list(const RecoverableFileItem& item) {
    const std::size_t index = listed_.size();
    listed_.push_back(Listed{item, std::nullopt});
    if (item.sha256) byDigest_[*item.sha256].push_back(index);
    byPlace_[Place{item.sourcePath, item.byteOffset, item.byteLength}].push_back(index);
    byStart_[Start{item.sourcePath, item.byteOffset}].push_back(index);
}

std::optional<std::string> RepeatedItems::contentDigest(const RecoverableFileItem& item) const {
    ivra::Sha256Stream digest;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(readChunkBytes));
    // Every byte must be read: one that could not be is not known to equal anything.
    auto readRange = [&](std::uint64_t offset, std::int64_t length) {
        while (length > 0) {
            const std::int64_t want = std::min(length, readChunkBytes);
            const RawSourceReader::RangeRead got =
                RawSourceReader::readAroundBadBlocks(fd_, buffer.data(), want, offset, blockSize_, UINT64_MAX);
            if (got.bytesPlaced != want || !got.unreadable.empty()) return false;
            digest.update(buffer.data(), static_cast<std::size_t>(want));
            offset += static_cast<std::uint64_t>(want);
            length -= want;
        }
        return true;
    };
    if (item.extents && !item.extents->empty()) {
        static constexpr std::array<std::uint8_t, 65'536> zeros{};
        for (const FileByteExtent& extent : *item.extents) {
            if (extent.length <= 0) continue;
            if (!extent.isSparse) {
                if (!readRange(extent.offset, extent.length)) return std::nullopt;
                continue;
            }
            for (std::int64_t left = extent.length; left > 0;) {
                const std::int64_t piece = std::min<std::int64_t>(left, zeros.size());
                digest.update(zeros.data(), static_cast<std::size_t>(piece));
                left -= piece;
            }
        }
    } else if (!readRange(item.byteOffset, item.byteLength)) {
        return std::nullopt;
    }
    return digest.hexDigest();
}

}  // namespace lumbra

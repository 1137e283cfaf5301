// Where a carved TIFF or camera RAW ends: the furthest byte its directories
// reach (TIFF and the TIFF-based RAW formats), or the sections a RAF header
// lists.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <string>

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

// A real file holds a few directories of a few dozen entries; a walk past
// these caps stops, and the end it reached so far is not proven. The
// directories queued and visited together stay within `maxDirectories`, so
// the walk's memory is fixed whatever the fields say; the bytes it reads are
// the candidate's budget's.
constexpr std::size_t maxDirectories = 512;
constexpr std::uint32_t maxEntries = 4096;
constexpr std::uint32_t maxArrayValues = 1u << 20;

enum Tag : std::uint32_t {
    stripOffsets = 273,
    stripByteCounts = 279,
    tileOffsets = 324,
    tileByteCounts = 325,
    subIFDs = 330,
    jpegInterchangeFormat = 513,
    jpegInterchangeFormatLength = 514,
    exifIFD = 34665,
    gpsIFD = 34853,
    interoperabilityIFD = 40965,
};

// Bytes per value of each field type of the classic format; 0 for types it
// does not define.
std::uint64_t typeBytes(std::uint32_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

class TiffWalk {
public:
    TiffWalk(SourceReads& in, std::uint64_t start, std::int64_t reach, bool littleEndian)
        : in_(in), start_(start), reach_(reach), little_(littleEndian) {}

    /// Walks every directory reachable from `roots`; true when the walk was
    /// whole: every directory read, every value and data block inside the
    /// reach, no cap hit.
    bool walk(std::vector<std::uint64_t> roots) {
        for (std::uint64_t root : roots)
            if (root == 0 || !queue(root)) return false;
        while (!pending_.empty()) {
            const std::uint64_t directory = pending_.front();
            pending_.pop_front();
            if (!readDirectory(directory)) return false;
        }
        return true;
    }

    std::int64_t end() const { return end_; }
    /// Where the first strip, tile or embedded picture begins: the walk
    /// proves where they lie, not what they hold.
    std::optional<std::int64_t> firstData() const { return firstData_; }
    /// Each strip, tile and embedded picture: the file's own parts.
    std::vector<PlacedPart>& parts() { return parts_; }

private:
    std::uint32_t u16(const Bytes& bytes, std::size_t at) const {
        return little_ ? RawSourceReader::readUInt16LE(bytes, at) : RawSourceReader::readUInt16BE(bytes, at);
    }
    std::uint32_t u32(const Bytes& bytes, std::size_t at) const {
        return little_ ? RawSourceReader::readUInt32LE(bytes, at) : RawSourceReader::readUInt32BE(bytes, at);
    }

    // Marks [offset, offset + length) as the file's; false when it runs past the reach.
    bool cover(std::uint64_t offset, std::uint64_t length) {
        if (!checked::fitsWithin(offset, length, reach_)) return false;
        end_ = std::max(end_, static_cast<std::int64_t>(offset + length));
        return true;
    }

    // Queues a directory not seen before; false once more directories are
    // named than a real file holds.
    bool queue(std::uint64_t directory) {
        if (directory == 0 || !named_.insert(directory).second) return true;
        if (named_.size() > maxDirectories) return false;
        pending_.push_back(directory);
        return true;
    }

    // The values of a SHORT, LONG or IFD field, in line or out of line, up to
    // `most` of them.
    std::optional<std::vector<std::uint32_t>> values(const Bytes& entry, std::size_t at,
                                                     std::uint32_t most = maxArrayValues) {
        const std::uint32_t type = u16(entry, at + 2);
        const std::uint32_t count = u32(entry, at + 4);
        if ((type != 3 && type != 4 && type != 13) || count > most) return std::nullopt;
        const std::uint64_t size = typeBytes(type);
        Bytes stored;
        if (size * count <= 4) {
            stored.assign(entry.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          entry.begin() + static_cast<std::ptrdiff_t>(at + 12));
        } else {
            auto bytes = in_.exactly(start_ + u32(entry, at + 8), static_cast<std::int64_t>(size * count));
            if (!bytes) return std::nullopt;
            stored = std::move(*bytes);
        }
        std::vector<std::uint32_t> result(count);
        for (std::uint32_t k = 0; k < count; ++k)
            result[k] = size == 2 ? u16(stored, 2 * k) : u32(stored, 4 * static_cast<std::size_t>(k));
        return result;
    }

    bool readDirectory(std::uint64_t directory) {
        if (directory < 8) return false;
        const auto countBytes = in_.exactly(start_ + directory, 2);
        if (!countBytes) return false;
        const std::uint32_t entries = u16(*countBytes, 0);
        if (entries == 0 || entries > maxEntries) return false;
        const std::uint64_t directoryBytes = 2 + 12 * std::uint64_t{entries} + 4;
        if (!cover(directory, directoryBytes)) return false;
        const auto table = in_.exactly(start_ + directory, static_cast<std::int64_t>(directoryBytes));
        if (!table) return false;

        // Where in the table each array's entry lies.
        std::optional<std::size_t> strips, stripCounts, tiles, tileCounts, jpeg, jpegLength;
        for (std::uint32_t k = 0; k < entries; ++k) {
            if (in_.ranOut()) return false;
            const std::size_t at = 2 + 12 * static_cast<std::size_t>(k);
            const std::uint32_t tag = u16(*table, at);
            const std::uint64_t size = typeBytes(u16(*table, at + 2)) * u32(*table, at + 4);
            if (typeBytes(u16(*table, at + 2)) == 0) return false;
            if (size > 4 && !cover(u32(*table, at + 8), size)) return false;
            std::optional<std::size_t>* slot = nullptr;
            switch (tag) {
            case stripOffsets: slot = &strips; break;
            case stripByteCounts: slot = &stripCounts; break;
            case tileOffsets: slot = &tiles; break;
            case tileByteCounts: slot = &tileCounts; break;
            case jpegInterchangeFormat: slot = &jpeg; break;
            case jpegInterchangeFormatLength: slot = &jpegLength; break;
            case subIFDs: case exifIFD: case gpsIFD: case interoperabilityIFD: {
                // No file names more directories than the walk may visit.
                const auto children = values(*table, at, static_cast<std::uint32_t>(maxDirectories));
                if (!children) return false;
                for (std::uint32_t child : *children)
                    if (!queue(child)) return false;
                continue;
            }
            default: continue;
            }
            // A directory gives each of these once; a second one is no TIFF's.
            if (*slot) return false;
            *slot = at;
        }
        // Data blocks: every offset needs its length, or the end is unknown.
        // Directories that name the same pair of arrays (one strip table
        // shared by every page) cover the same blocks: the pair is read once
        // per walk.
        auto coverBlocks = [&](std::optional<std::size_t> offsetsAt, std::optional<std::size_t> lengthsAt) {
            if (!offsetsAt) return !lengthsAt;
            if (!lengthsAt) return false;
            std::string pair(table->begin() + static_cast<std::ptrdiff_t>(*offsetsAt + 2),
                             table->begin() + static_cast<std::ptrdiff_t>(*offsetsAt + 12));
            pair.append(table->begin() + static_cast<std::ptrdiff_t>(*lengthsAt + 2),
                        table->begin() + static_cast<std::ptrdiff_t>(*lengthsAt + 12));
            if (coveredPairs_.contains(pair)) return true;
            const auto offsets = values(*table, *offsetsAt);
            const auto lengths = offsets ? values(*table, *lengthsAt) : std::nullopt;
            if (!offsets || !lengths || lengths->size() != offsets->size()) return false;
            for (std::size_t k = 0; k < offsets->size(); ++k) {
                if ((*lengths)[k] == 0) continue;
                if (!cover((*offsets)[k], (*lengths)[k])) return false;
                firstData_ = std::min<std::int64_t>(firstData_.value_or(INT64_MAX), (*offsets)[k]);
                placePart(parts_, (*offsets)[k], (*lengths)[k]);
            }
            coveredPairs_.insert(std::move(pair));
            return true;
        };
        if (!coverBlocks(strips, stripCounts) || !coverBlocks(tiles, tileCounts) || !coverBlocks(jpeg, jpegLength))
            return false;
        return queue(u32(*table, directoryBytes - 4));
    }

    SourceReads& in_;
    std::uint64_t start_;
    std::int64_t reach_;
    bool little_;
    std::int64_t end_ = 0;
    std::optional<std::int64_t> firstData_;
    std::vector<PlacedPart> parts_;
    std::deque<std::uint64_t> pending_;
    std::set<std::uint64_t> named_;
    /// The pairs of arrays covered so far, by their two entries' type,
    /// count and value or offset.
    std::set<std::string> coveredPairs_;
};

// What a walk that could not prove the end gives: at least the bytes it saw
// belong to the file.
Outcome unprovenAtLeast(std::int64_t seen, std::int64_t reach) {
    Outcome outcome = unproven(reach);
    outcome.length = std::min(reach, std::max(outcome.length, seen));
    return outcome;
}

Outcome resolveTIFF(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 16);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    const Bytes& bytes = *header.bytes;
    const bool little = bytes[0] == 'I';
    TiffWalk walk(in, start, reach, little);
    std::vector<std::uint64_t> roots{little ? RawSourceReader::readUInt32LE(bytes, 4)
                                            : RawSourceReader::readUInt32BE(bytes, 4)};
    // A CR2 header names its raw image's directory as well.
    if (spec.id == "cr2") {
        if (const std::uint32_t raw = RawSourceReader::readUInt32LE(bytes, 12); raw != 0) roots.push_back(raw);
    }
    const bool whole = walk.walk(roots);
    if (!whole) return unprovenAtLeast(walk.end(), reach);
    if (walk.end() < spec.minBytes) return rejected();
    Outcome outcome = found(walk.end(), RescueIntegrity::excellent);
    // A TIFF's strips carry no check of their own, nor does a camera's raw
    // data (ORF, RW2 and CR2 alike): a photo written over them leaves every
    // directory in place, so the scan looks inside them. What the
    // directories place (a JPEG-compressed strip, a preview by its
    // interchange format fields) is the file's, never a photo of its own.
    outcome.contentCheckedTo = walk.firstData();
    outcome.parts = std::move(walk.parts());
    return outcome;
}

// RAF: a big-endian directory at 84 gives the offset and length of the
// embedded JPEG, the metadata container and the raw data. Nothing in the
// format says no other section follows, so the end is plausible, not proven.
Outcome resolveRAF(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    constexpr std::int64_t headerBytes = 108;
    const HeaderRead header = readHeader(in, start, headerBytes);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    std::uint64_t end = headerBytes;
    for (std::size_t at : {84u, 92u, 100u}) {
        const std::uint64_t offset = RawSourceReader::readUInt32BE(*header.bytes, at);
        const std::uint64_t length = RawSourceReader::readUInt32BE(*header.bytes, at + 4);
        if (length == 0) continue;
        if (offset < headerBytes) return rejected();
        end = std::max(end, offset + length);
    }
    if (end < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
    if (end > static_cast<std::uint64_t>(reach)) return unproven(reach);
    return found(static_cast<std::int64_t>(end), RescueIntegrity::good);
}

}  // namespace

std::optional<Outcome> tiffEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                               std::int64_t reach) {
    const std::string& id = spec.id;
    if (id == "tiff_le" || id == "tiff_be" || id == "cr2" || id == "orf" || id == "rw2")
        return resolveTIFF(in, spec, start, reach);
    if (id == "raf") return resolveRAF(in, spec, start, reach);
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends

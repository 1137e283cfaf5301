#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::CarvedCandidateResolver {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr std::int64_t markerWalkReach = 32 * MiB;   // JPEG marker walk, ZIP directory search
constexpr std::int64_t footerSearchReach = 25 * MiB;  // footer searches
constexpr std::int64_t unprovenLength = 256 * KiB;    // length given when the end was not found
constexpr std::int64_t searchChunkBytes = 256 * KiB;
constexpr std::int64_t scanChunkBytes = 256 * KiB + 2;
constexpr std::int64_t fingerprintBytes = FileCarvingEngine::fingerprintBytes;
constexpr std::int64_t hashChunkBytes = 128 * KiB;

// Every read made for one candidate. Reads go around bad blocks, so a failed
// block costs only itself, and read on after a short read: only the source's
// end stops them. The unreadable blocks met are kept: one inside the item's
// listed bytes makes it Partial, and the zeros a failed block leaves in a
// buffer are never taken for the file's own bytes.
class SourceReads {
public:
    SourceReads(int fd, int blockSize) : fd_(fd), blockSize_(blockSize) {}

    /// The scan's window: `bytes` source bytes from `offset` on, as the
    /// bad-block reader placed them, with the unreadable blocks it met.
    /// Reads inside it are served from it: a file in the window is read
    /// from the source once.
    void useWindow(std::uint64_t offset, const std::uint8_t* bytes, std::int64_t count,
                   const std::vector<RawSourceReader::UnreadableRange>& unreadable) {
        if (!bytes || count <= 0) return;
        windowOffset_ = offset;
        window_ = bytes;
        windowBytes_ = count;
        windowUnreadable_ = &unreadable;
    }

    /// Up to `count` bytes at `offset` into `into`; unreadable blocks are
    /// zeros there. Returns the bytes placed: fewer only where the source ends.
    std::int64_t read(std::uint8_t* into, std::int64_t count, std::uint64_t offset) {
        if (count <= 0) return 0;
        std::int64_t served = 0;
        if (window_ && offset >= windowOffset_ && offset < windowOffset_ + static_cast<std::uint64_t>(windowBytes_)) {
            const auto inWindow = static_cast<std::int64_t>(offset - windowOffset_);
            served = std::min(count, windowBytes_ - inWindow);
            std::memcpy(into, window_ + inWindow, static_cast<std::size_t>(served));
            for (const RawSourceReader::UnreadableRange& bad : *windowUnreadable_)
                if (bad.offset < offset + static_cast<std::uint64_t>(served) && offset < bad.offset + bad.length &&
                    std::find(seen_.begin(), seen_.end(), bad) == seen_.end())
                    seen_.push_back(bad);
            if (served == count) return served;
        }
        // The size the scan began with is not known here: a source that ended
        // early ends the read at its new end.
        const RawSourceReader::RangeRead got = RawSourceReader::readAroundBadBlocks(
            fd_, into + served, count - served, offset + static_cast<std::uint64_t>(served), blockSize_, UINT64_MAX);
        seen_.insert(seen_.end(), got.unreadable.begin(), got.unreadable.end());
        return served + got.bytesPlaced;
    }

    /// The bytes placed at `offset` (zeros for unreadable blocks), or nullopt
    /// when none.
    std::optional<Bytes> some(std::uint64_t offset, std::int64_t count) {
        if (count <= 0) return Bytes{};
        Bytes bytes(static_cast<std::size_t>(count));
        const std::int64_t got = read(bytes.data(), count, offset);
        if (got <= 0) return std::nullopt;
        bytes.resize(static_cast<std::size_t>(got));
        return bytes;
    }

    /// Exactly `count` readable bytes at `offset`, or nullopt; `unreadable`,
    /// when given, tells whether it was an unreadable block that kept them.
    std::optional<Bytes> exactly(std::uint64_t offset, std::int64_t count, bool* unreadable = nullptr) {
        auto bytes = some(offset, count);
        const bool lost = bytes && touchesUnreadable(offset, static_cast<std::uint64_t>(bytes->size()));
        if (unreadable) *unreadable = lost;
        if (!bytes || lost || static_cast<std::int64_t>(bytes->size()) != count) return std::nullopt;
        return bytes;
    }

    bool touchesUnreadable(std::uint64_t offset, std::uint64_t length) const {
        return std::any_of(seen_.begin(), seen_.end(), [&](const RawSourceReader::UnreadableRange& bad) {
            return bad.offset < offset + length && offset < bad.offset + bad.length;
        });
    }

    /// The first unreadable byte met in [from, to), or nullopt.
    std::optional<std::uint64_t> firstUnreadable(std::uint64_t from, std::uint64_t to) const {
        std::optional<std::uint64_t> first;
        for (const RawSourceReader::UnreadableRange& bad : seen_) {
            if (bad.offset < to && from < bad.offset + bad.length) {
                const std::uint64_t at = std::max(bad.offset, from);
                if (!first || at < *first) first = at;
            }
        }
        return first;
    }

    /// The end of the unreadable stretch (blocks met that touch each other)
    /// that holds `offset`; `offset` itself when it was read.
    std::uint64_t unreadableEnd(std::uint64_t offset) const {
        std::uint64_t end = offset;
        for (bool grown = true; grown;) {
            grown = false;
            for (const RawSourceReader::UnreadableRange& bad : seen_) {
                if (bad.offset <= end && end < bad.offset + bad.length) {
                    end = bad.offset + bad.length;
                    grown = true;
                }
            }
        }
        return end;
    }

private:
    int fd_;
    int blockSize_;
    std::vector<RawSourceReader::UnreadableRange> seen_;
    std::uint64_t windowOffset_ = 0;
    const std::uint8_t* window_ = nullptr;
    std::int64_t windowBytes_ = 0;
    const std::vector<RawSourceReader::UnreadableRange>* windowUnreadable_ = nullptr;
};

bool contains(const Bytes& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

std::string utf16LE(std::string_view ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

struct Outcome {
    std::int64_t length = 0;
    RescueIntegrity integrity = RescueIntegrity::partial;
    bool rejected = false;
    /// The end is tied to this very start by the format (a ZIP's directory
    /// says where the archive begins), so it stays proven across unreadable
    /// blocks in between.
    bool endTiedToStart = false;
    /// The item's own leading header, where no other file starts, when it is
    /// shorter than the format's minimum: a ZIP's first local header, after
    /// which a stored member may itself be a file.
    std::optional<std::int64_t> headerBytes;
    /// The end was followed past an unreadable block that may have held it:
    /// from here on, the start of the next item the scan lists ends this one.
    std::optional<std::int64_t> cutFrom;
    /// The member headers an archive walk stepped over (after the first):
    /// parts of this archive, not archives of their own.
    std::vector<std::int64_t> memberHeaders;
};

Outcome rejected() {
    Outcome outcome;
    outcome.rejected = true;
    return outcome;
}
Outcome found(std::int64_t length, RescueIntegrity integrity) {
    Outcome outcome;
    outcome.length = length;
    outcome.integrity = integrity;
    return outcome;
}
// No end could be found, or the field that gives it lies in an unreadable
// block: the file gets the default length.
Outcome unproven(std::int64_t reach) { return found(std::min(reach, unprovenLength), RescueIntegrity::partial); }

struct Working {
    std::string extension;
    RescueFileCategory category;
    std::string label;
};

// A length read from the header: excellent when it fits the reach, else rejected.
Outcome lengthField(std::optional<std::uint64_t> length, std::int64_t minBytes, std::int64_t reach) {
    if (!length || *length < static_cast<std::uint64_t>(minBytes) || *length > static_cast<std::uint64_t>(reach))
        return rejected();
    return found(static_cast<std::int64_t>(*length), RescueIntegrity::excellent);
}

// A fixed-size header at the start: rejected when the source ends inside it,
// the default length when one of its blocks cannot be read.
struct HeaderRead {
    std::optional<Bytes> bytes;
    bool unreadable = false;
};

HeaderRead readHeader(SourceReads& in, std::uint64_t start, std::int64_t count) {
    HeaderRead header;
    header.bytes = in.exactly(start, count, &header.unreadable);
    return header;
}

std::optional<std::int64_t> findFooterIn(SourceReads& in, std::uint64_t startOffset, std::int64_t limit,
                                         const Bytes& footer);
BoxWalk walkBoxes(SourceReads& in, std::uint64_t startOffset, std::int64_t maxLength);
std::optional<JPEGWalk> walkJPEG(SourceReads& in, std::uint64_t startOffset, std::int64_t maxLength);

// The end of the unreadable stretch that holds the first unreadable byte met
// in [start, start + before), relative to `start`; nullopt when none was met.
std::optional<std::int64_t> firstUnreadableStretchEnd(const SourceReads& in, std::uint64_t start,
                                                      std::int64_t before) {
    const auto bad = in.firstUnreadable(start, start + static_cast<std::uint64_t>(std::max<std::int64_t>(0, before)));
    if (!bad) return std::nullopt;
    return static_cast<std::int64_t>(in.unreadableEnd(*bad) - start);
}

// For a file whose end is its footer, searched within `searchReach`: the end
// of the unreadable stretch that must hold that end, or nullopt when the
// search result stands. An unreadable block met before any footer may have
// held it. A footer read past the block still ends the file (the block was
// inside it), unless the next file of the same format begins before it: then
// that footer is the next file's, and this one's lay in the block. Without
// any footer the end lay in the block too. A file of the same format that
// begins before the block leaves the search result as it was.
std::optional<std::int64_t> endInUnreadableStretch(SourceReads& in, std::uint64_t start, std::int64_t searchReach,
                                                   std::optional<std::int64_t> footerAt, const Bytes& ownHeader) {
    const std::int64_t searched = footerAt.value_or(searchReach);
    const auto bad = in.firstUnreadable(start, start + static_cast<std::uint64_t>(searched));
    if (!bad) return std::nullopt;
    const auto badAt = static_cast<std::int64_t>(*bad - start);
    std::optional<std::int64_t> nextHeader;
    if (!ownHeader.empty() && searched > 1) {
        if (auto at = findFooterIn(in, start + 1, searched - 1, ownHeader)) nextHeader = *at + 1;
    }
    if (nextHeader && *nextHeader < badAt) return std::nullopt;
    if (footerAt && !nextHeader) return std::nullopt;
    return static_cast<std::int64_t>(in.unreadableEnd(*bad) - start);
}

Outcome resolveISOBaseMedia(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach,
                            Working& working) {
    const BoxWalk walk = walkBoxes(in, start, reach);
    // A box header in an unreadable block hides how the file goes on, not
    // that it does: the whole boxes before it, and the default length after.
    if (walk.stoppedAtUnreadableBytes)
        return found(std::min(reach, walk.totalBytes + unprovenLength), RescueIntegrity::partial);
    if (walk.totalBytes < spec.minBytes) return rejected();
    if (walk.hasMoovOrMeta) return found(walk.totalBytes, RescueIntegrity::excellent);
    if (spec.category == RescueFileCategory::video) working.label += " \xE2\x80\x94 missing moov (repairable)";
    return found(walk.totalBytes, RescueIntegrity::partial);
}

// Bytes read forward through a window, for the format walks that step a few
// bytes at a time.
class ForwardReader {
public:
    ForwardReader(SourceReads& in, std::uint64_t start, std::int64_t limit)
        : in_(in), start_(start), limit_(limit), buffer_(static_cast<std::size_t>(searchChunkBytes)) {}

    /// The byte at `position` from the start, or -1 when past the limit or
    /// in an unreadable block.
    int at(std::int64_t position) {
        if (position < 0 || position >= limit_) return -1;
        if (position < bufferStart_ || position >= bufferStart_ + bufferLength_) {
            const std::int64_t want = std::min<std::int64_t>(searchChunkBytes, limit_ - position);
            const std::uint64_t from = start_ + static_cast<std::uint64_t>(position);
            bufferLength_ = std::max<std::int64_t>(0, in_.read(buffer_.data(), want, from));
            bufferStart_ = position;
            bufferHasHoles_ = in_.touchesUnreadable(from, static_cast<std::uint64_t>(bufferLength_));
            if (bufferLength_ == 0) return -1;
        }
        if (bufferHasHoles_ && in_.touchesUnreadable(start_ + static_cast<std::uint64_t>(position), 1)) return -1;
        return buffer_[static_cast<std::size_t>(position - bufferStart_)];
    }

    /// The first position from `from` on holding `byte` in a readable block,
    /// or -1 when none lies before the limit.
    std::int64_t find(std::int64_t from, std::uint8_t byte) {
        while (from < limit_) {
            if (at(from) == byte) return from;
            if (from < bufferStart_ || from >= bufferStart_ + bufferLength_) return -1;
            const std::uint8_t* base = buffer_.data() + (from - bufferStart_);
            const auto* hit = static_cast<const std::uint8_t*>(
                std::memchr(base + 1, byte, static_cast<std::size_t>(bufferStart_ + bufferLength_ - from - 1)));
            if (!hit) {
                from = bufferStart_ + bufferLength_;
                continue;
            }
            from = bufferStart_ + (hit - buffer_.data());
            if (at(from) == byte) return from;
            ++from;
        }
        return -1;
    }

private:
    SourceReads& in_;
    std::uint64_t start_;
    std::int64_t limit_;
    Bytes buffer_;
    std::int64_t bufferStart_ = 0;
    std::int64_t bufferLength_ = 0;
    bool bufferHasHoles_ = false;
};

// Whether the end-of-central-directory record at `recordAt` closes the
// archive that starts where `bytesAt` counts from: its directory, counted from
// this start, ends right at the record, or (zip64) at the zip64 end record its
// locator places before it. The record of an archive stored inside this one,
// or of a later one, counts from another start. `bytesAt(at, count)` gives
// exactly `count` readable bytes at `at`, or nullopt.
template <typename BytesAt>
bool recordClosesArchive(BytesAt&& bytesAt, std::int64_t recordAt, const Bytes& record) {
    const std::uint64_t directoryBytes = RawSourceReader::readUInt32LE(record, 12);
    const std::uint64_t directoryOffset = RawSourceReader::readUInt32LE(record, 16);
    const auto at = static_cast<std::uint64_t>(recordAt);
    if (directoryOffset != 0xFFFF'FFFF && directoryOffset + directoryBytes == at) return true;
    constexpr std::uint64_t locatorBytes = 20, zip64RecordBytes = 56;
    if (at < locatorBytes + zip64RecordBytes) return false;
    const auto locator =
        bytesAt(static_cast<std::int64_t>(at - locatorBytes), static_cast<std::int64_t>(locatorBytes));
    if (!locator || RawSourceReader::readUInt32LE(*locator, 0) != 0x0706'4B50) return false;
    const std::uint64_t zip64At = RawSourceReader::readUInt64LE(*locator, 8);
    if (zip64At > at - locatorBytes - zip64RecordBytes) return false;
    const auto zip64 = bytesAt(static_cast<std::int64_t>(zip64At), static_cast<std::int64_t>(zip64RecordBytes));
    if (!zip64 || RawSourceReader::readUInt32LE(*zip64, 0) != 0x0606'4B50) return false;
    const std::uint64_t directoryBytes64 = RawSourceReader::readUInt64LE(*zip64, 40);
    const std::uint64_t directoryOffset64 = RawSourceReader::readUInt64LE(*zip64, 48);
    return directoryOffset64 <= zip64At && directoryBytes64 == zip64At - directoryOffset64;
}

struct ZipEntryWalk {
    /// Just past the end record the entries lead to, and where that record lies.
    std::optional<std::int64_t> end;
    std::optional<std::int64_t> recordAt;
    /// Where a header could not be read for an unreadable block, and the
    /// first byte of it that could not be read.
    std::optional<std::int64_t> unreadableAt;
    std::int64_t unreadableByte = 0;
    /// That header lay past the members: in the central directory or its end.
    bool pastMembers = false;
    /// The first local header with its name and extra field, when read.
    std::optional<std::int64_t> firstHeaderBytes;
    /// A directory entry names a member that is not one the walk met from
    /// this start: the start is a later member of an archive that begins
    /// before it.
    bool foreignDirectory = false;
    /// The local headers the walk stepped over, after the first.
    std::vector<std::int64_t> laterMembers;
    /// Where the data of each member stepped over begins and ends, ascending.
    std::vector<std::pair<std::int64_t, std::int64_t>> memberData;
};

// A record of no entries and no directory names no start of its own: it
// closes the archive it follows (one that lists no members), but not one
// that stores it in a member's data: that empty archive is only itself.
bool emptyRecordCloses(const ZipEntryWalk& walk, std::int64_t recordAt, const Bytes& record) {
    const bool empty = RawSourceReader::readUInt16LE(record, 10) == 0 &&
                       RawSourceReader::readUInt32LE(record, 12) == 0 && RawSourceReader::readUInt32LE(record, 16) == 0;
    if (!empty) return false;
    const auto after = std::upper_bound(walk.memberData.begin(), walk.memberData.end(), recordAt,
                                        [](std::int64_t at, const auto& data) { return at < data.first; });
    return after == walk.memberData.begin() || recordAt >= std::prev(after)->second;
}

struct ZipEndSearch {
    /// Just past the record (and its comment) that closes the archive.
    std::optional<std::int64_t> closedAt;
    /// Just past the first end record met, whatever archive it closes.
    std::optional<std::int64_t> firstRecordEnd;
};

// The archive's end, searched once: one forward pass through the bad-block
// reader over the reach, each end record met tested in the bytes already read
// (the record and the zip64 locator before it), so a stretch of records that
// lead nowhere costs one read of it. The first record whose directory leads
// back to this start closes the archive; the records of archives stored
// inside it come before its own.
ZipEndSearch searchZipEnd(SourceReads& in, std::uint64_t start, std::int64_t reach, std::int64_t directoryReach,
                          const ZipEntryWalk& walk) {
    constexpr std::int64_t recordBytes = 22;
    constexpr std::int64_t keptBefore = 20 + 56;  // a zip64 locator and record before a record
    static constexpr std::uint8_t signature[4] = {0x50, 0x4B, 0x05, 0x06};
    ZipEndSearch result;
    Bytes buffer(static_cast<std::size_t>(keptBefore + searchChunkBytes + recordBytes));
    for (std::int64_t chunkAt = 0; chunkAt < directoryReach; chunkAt += searchChunkBytes) {
        const std::int64_t bufferAt = std::max<std::int64_t>(0, chunkAt - keptBefore);
        const std::int64_t want =
            std::min<std::int64_t>(directoryReach, chunkAt + searchChunkBytes + recordBytes) - bufferAt;
        const std::int64_t got = std::max<std::int64_t>(0, in.read(buffer.data(), want, start + bufferAt));
        const std::int64_t bufferEnd = bufferAt + got;
        auto bytesAt = [&](std::int64_t at, std::int64_t count) -> std::optional<Bytes> {
            if (at >= bufferAt && at + count <= bufferEnd &&
                !in.touchesUnreadable(start + static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(count))) {
                const std::uint8_t* from = buffer.data() + (at - bufferAt);
                return Bytes(from, from + count);
            }
            return in.exactly(start + static_cast<std::uint64_t>(at), count);
        };
        // Records starting in this chunk; the next chunk tests the ones after.
        const std::int64_t searchEnd = std::min(bufferEnd, chunkAt + searchChunkBytes + 3);
        for (std::int64_t at = chunkAt; at + 4 <= searchEnd; ++at) {
            const void* hit = memmem(buffer.data() + (at - bufferAt), static_cast<std::size_t>(searchEnd - at),
                                     signature, sizeof signature);
            if (!hit) break;
            at = bufferAt + (static_cast<const std::uint8_t*>(hit) - buffer.data());
            // The zeros of an unreadable block are not the archive's bytes.
            if (in.touchesUnreadable(start + static_cast<std::uint64_t>(at), sizeof signature)) continue;
            const auto record = bytesAt(at, recordBytes);
            const std::int64_t recordEnd =
                std::min(reach, at + recordBytes + (record ? RawSourceReader::readUInt16LE(*record, 20) : 0));
            if (record && (recordClosesArchive(bytesAt, at, *record) || emptyRecordCloses(walk, at, *record))) {
                result.closedAt = recordEnd;
                return result;
            }
            if (!result.firstRecordEnd) result.firstRecordEnd = recordEnd;
        }
        if (got < want) break;  // the source ends here
    }
    return result;
}

// Follows a ZIP from its first local header over the members (by their stored
// sizes), through the central directory to the end record, within `limit`.
// Stops without an end where the structure breaks or a member's size is not
// in its header.
ZipEntryWalk walkZipEntries(SourceReads& source, std::uint64_t start, std::int64_t limit) {
    ForwardReader in(source, start, limit);
    ZipEntryWalk walk;
    std::int64_t position = 0;
    bool pastMembers = false;
    std::optional<std::int64_t> unreadable;
    auto field = [&](std::int64_t at, int bytes) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        for (int k = 0; k < bytes; ++k) {
            const int byte = in.at(at + k);
            if (byte < 0) {
                if (source.touchesUnreadable(start + static_cast<std::uint64_t>(at + k), 1)) unreadable = at + k;
                return std::nullopt;
            }
            value |= static_cast<std::uint64_t>(byte) << (8 * k);
        }
        return value;
    };
    auto stop = [&]() {
        if (unreadable) {
            walk.unreadableAt = position;
            walk.unreadableByte = *unreadable;
            walk.pastMembers = pastMembers;
        }
        return walk;
    };
    constexpr std::uint64_t localHeader = 0x0403'4B50, directoryHeader = 0x0201'4B50, dataDescriptor = 0x0807'4B50;
    constexpr std::uint64_t zip64End = 0x0606'4B50, zip64Locator = 0x0706'4B50, endRecord = 0x0605'4B50;
    // Fields a guess looks at: an unreadable byte among them is no fault of the walk.
    auto peek = [&](std::int64_t at, int bytes) -> std::optional<std::uint64_t> {
        if (at < 0) return std::nullopt;
        std::uint64_t value = 0;
        for (int k = 0; k < bytes; ++k) {
            const int byte = in.at(at + k);
            if (byte < 0) return std::nullopt;
            value |= static_cast<std::uint64_t>(byte) << (8 * k);
        }
        return value;
    };
    // Just past a streamed member's data descriptor, for the member whose data
    // starts at `dataAt`: the first descriptor (with its signature, or without
    // it just before the next header) whose compressed size is the distance
    // from the data to it, with 32- or 64-bit sizes. One pass over the data;
    // an unreadable block in it is read past, one holding the descriptor stops
    // the walk there.
    auto streamedMemberEnd = [&](std::int64_t dataAt) -> std::optional<std::int64_t> {
        for (std::int64_t at = in.find(dataAt, 'P'); at >= 0; at = in.find(at + 1, 'P')) {
            const auto mark = peek(at, 4);
            if (!mark) continue;
            const auto data = static_cast<std::uint64_t>(at - dataAt);
            if (*mark == dataDescriptor) {
                if (peek(at + 8, 4) == data) return at + 16;
                if (peek(at + 8, 8) == data) return at + 24;
            } else if (*mark == localHeader || *mark == directoryHeader) {
                if (at - 12 >= dataAt && peek(at - 8, 4) == data - 12) return at;
                if (at - 20 >= dataAt && peek(at - 16, 8) == data - 20) return at;
            }
        }
        // No descriptor before the limit: where the data met an unreadable
        // block, that block may hold it.
        if (auto bad = source.firstUnreadable(start + static_cast<std::uint64_t>(dataAt),
                                              start + static_cast<std::uint64_t>(limit)))
            unreadable = static_cast<std::int64_t>(*bad - start);
        return std::nullopt;
    };
    // The local headers met: where they lie (ascending) and their CRC-32.
    std::vector<std::pair<std::int64_t, std::uint64_t>> members;
    auto signature = field(position, 4);
    while (signature == localHeader) {
        const auto flags = field(position + 6, 2), crc = field(position + 14, 4), stored = field(position + 18, 4);
        const auto nameBytes = field(position + 26, 2), extraBytes = field(position + 28, 2);
        if (!flags || !crc || !stored || !nameBytes || !extraBytes) return stop();
        members.emplace_back(position, *crc);
        if (position == 0) walk.firstHeaderBytes = static_cast<std::int64_t>(30 + *nameBytes + *extraBytes);
        if (position > 0) walk.laterMembers.push_back(position);
        const bool descriptorFollows = (*flags & 0x08) != 0;
        const std::int64_t dataAt = position + static_cast<std::int64_t>(30 + *nameBytes + *extraBytes);
        if (descriptorFollows && (*stored == 0 || *stored == 0xFFFF'FFFF)) {
            // A streamed member: its size is only in the descriptor after its data.
            const auto next = streamedMemberEnd(dataAt);
            if (!next) return stop();
            walk.memberData.emplace_back(dataAt, *next);
            position = *next;
        } else {
            if (*stored == 0xFFFF'FFFF) return walk;
            position = dataAt + static_cast<std::int64_t>(*stored);
            walk.memberData.emplace_back(dataAt, position);
            if (descriptorFollows) {
                const auto mark = field(position, 4);
                if (!mark) return stop();
                position += *mark == dataDescriptor ? 16 : 12;
            }
        }
        signature = field(position, 4);
    }
    pastMembers = true;
    while (signature == directoryHeader) {
        const auto nameBytes = field(position + 28, 2), extraBytes = field(position + 30, 2);
        const auto commentBytes = field(position + 32, 2), memberAt = field(position + 42, 4);
        const auto crc = field(position + 16, 4);
        if (!nameBytes || !extraBytes || !commentBytes || !memberAt || !crc) return stop();
        // The entry's member, counted from this start, is one the walk met,
        // with the same CRC (a streamed member's local header has none).
        const auto member = std::lower_bound(members.begin(), members.end(), static_cast<std::int64_t>(*memberAt),
                                             [](const auto& met, std::int64_t at) { return met.first < at; });
        if (*memberAt != 0xFFFF'FFFF &&
            (member == members.end() || member->first != static_cast<std::int64_t>(*memberAt) ||
             (member->second != 0 && member->second != *crc)))
            walk.foreignDirectory = true;
        position += static_cast<std::int64_t>(46 + *nameBytes + *extraBytes + *commentBytes);
        signature = field(position, 4);
    }
    if (signature == zip64End) {
        const auto recordBytes = field(position + 4, 8);
        if (!recordBytes || *recordBytes > static_cast<std::uint64_t>(limit)) return stop();
        position += static_cast<std::int64_t>(12 + *recordBytes);
        signature = field(position, 4);
        if (signature == zip64Locator) {
            position += 20;
            signature = field(position, 4);
        }
    }
    if (!signature) return stop();
    if (*signature != endRecord) return walk;
    const auto commentBytes = field(position + 20, 2);
    if (!commentBytes) return stop();
    walk.end = position + 22 + static_cast<std::int64_t>(*commentBytes);
    walk.recordAt = position;
    return walk;
}

// The end of a ZIP whose end record, at `recordAt`, could not be read whole:
// the unreadable stretch ends at `hidden`. The rest of the record and its
// comment are read past the block: the comment's length where the record's
// last bytes read, else the comment's readable bytes (up to its largest
// size, to the last byte that is not zero), then cut before the next item
// the scan lists.
Outcome unreadableZipRecordEnd(SourceReads& in, std::uint64_t start, std::int64_t reach, std::int64_t recordAt,
                               std::int64_t hidden) {
    constexpr std::int64_t recordBytes = 22;
    const auto at = [&](std::int64_t relative) { return start + static_cast<std::uint64_t>(relative); };
    const auto signature = in.exactly(at(recordAt), 4);
    const bool mayBeRecord = !signature || RawSourceReader::readUInt32LE(*signature, 0) == 0x0605'4B50;
    if (mayBeRecord) {
        if (auto commentBytes = in.exactly(at(recordAt + 20), 2))
            return found(std::min(reach, recordAt + recordBytes + RawSourceReader::readUInt16LE(*commentBytes, 0)),
                         RescueIntegrity::partial);
    }
    std::int64_t end = std::min(reach, std::max(recordAt + recordBytes, hidden));
    Outcome outcome = found(end, RescueIntegrity::partial);
    const std::int64_t commentTo = std::min(reach, recordAt + recordBytes + 0xFFFF);
    if (commentTo > end) {
        if (auto tail = in.some(at(end), commentTo - end)) {
            std::size_t kept = tail->size();
            while (kept > 0 && (*tail)[kept - 1] == 0) --kept;
            if (kept > 0) {
                outcome.length = end + static_cast<std::int64_t>(kept);
                outcome.cutFrom = hidden;
            }
        }
    }
    return outcome;
}

// The end of a ZIP none of whose end records leads back to its start: the
// record is in an unreadable block, or damaged. Never Excellent. An end
// hidden by an unreadable block past the members lies in that block (the end
// record is 22 bytes and its comment); one hidden among the members may be
// anywhere up to the reach.
Outcome unclosedZipEnd(SourceReads& in, std::uint64_t start, std::int64_t reach, std::int64_t directoryReach,
                       std::optional<std::int64_t> firstRecordEnd, const ZipEntryWalk& walk) {
    if (walk.unreadableAt) {
        if (!walk.pastMembers) return found(directoryReach, RescueIntegrity::partial);
        // A later member of an archive whose own start keeps these bytes.
        if (walk.foreignDirectory) return found(0, RescueIntegrity::partial);
        const auto hidden = static_cast<std::int64_t>(
            in.unreadableEnd(start + static_cast<std::uint64_t>(walk.unreadableByte)) - start);
        return unreadableZipRecordEnd(in, start, reach, *walk.unreadableAt, hidden);
    }
    if (walk.end) return found(std::min(reach, *walk.end), RescueIntegrity::partial);
    if (firstRecordEnd) return found(*firstRecordEnd, RescueIntegrity::partial);
    // Members the walk cannot step over, and an unreadable block that may
    // hide the end: the archive may reach as far as its end was looked for.
    if (in.touchesUnreadable(start, static_cast<std::uint64_t>(directoryReach)))
        return found(directoryReach, RescueIntegrity::partial);
    return found(0, RescueIntegrity::partial);
}

// The ZIP's end found by walking its entries, and its first header.
Outcome unclosedZip(SourceReads& in, std::uint64_t start, std::int64_t reach, std::int64_t directoryReach,
                    std::optional<std::int64_t> firstRecordEnd, const ZipEntryWalk& walk) {
    Outcome outcome = unclosedZipEnd(in, start, reach, directoryReach, firstRecordEnd, walk);
    outcome.headerBytes = walk.firstHeaderBytes;
    for (std::int64_t member : walk.laterMembers)
        if (member < outcome.length) outcome.memberHeaders.push_back(member);
    return outcome;
}

Outcome resolveZip(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach,
                   Working& working) {
    const std::int64_t directoryReach = std::min(reach, markerWalkReach);
    if (!spec.footerBytes || spec.footerBytes->empty() ||
        static_cast<std::int64_t>(spec.footerBytes->size()) >= directoryReach)
        return found(0, RescueIntegrity::partial);
    // The members' headers lead to the end record without reading their data:
    // when that record's directory leads back to this start, it closes the
    // archive. Otherwise the end is searched for.
    const ZipEntryWalk walk = walkZipEntries(in, start, directoryReach);
    auto bytesAt = [&](std::int64_t at, std::int64_t count) {
        return in.exactly(start + static_cast<std::uint64_t>(at), count);
    };
    std::optional<Outcome> closed;
    std::optional<std::int64_t> firstRecordEnd;
    if (walk.recordAt && !walk.foreignDirectory) {
        const auto record = bytesAt(*walk.recordAt, 22);
        if (record && recordClosesArchive(bytesAt, *walk.recordAt, *record))
            closed = found(std::min(reach, *walk.end), RescueIntegrity::excellent);
    }
    if (!closed) {
        const ZipEndSearch end = searchZipEnd(in, start, reach, directoryReach, walk);
        if (end.closedAt) closed = found(*end.closedAt, RescueIntegrity::excellent);
        firstRecordEnd = end.firstRecordEnd;
    }
    if (closed) closed->endTiedToStart = true;
    const Outcome outcome = closed ? *closed : unclosedZip(in, start, reach, directoryReach, firstRecordEnd, walk);
    const std::int64_t length = outcome.length;
    if (auto head = in.some(start, std::min<std::int64_t>(length, 4096))) {
        struct SubType {
            std::string_view marker, extension, label;
        };
        static constexpr SubType subTypes[] = {
            {"word/", "docx", "Microsoft Word Document (DOCX)"},
            {"xl/", "xlsx", "Microsoft Excel Workbook (XLSX)"},
            {"ppt/", "pptx", "Microsoft PowerPoint Presentation (PPTX)"},
            {"application/epub+zip", "epub", "EPUB E-Book Archive"},
            {"Index/Document.iwa", "pages", "Apple iWork Document (Pages/Numbers/Keynote)"},
        };
        for (const SubType& subType : subTypes) {
            if (contains(*head, subType.marker)) {
                working.extension = subType.extension;
                working.label = subType.label;
                working.category = RescueFileCategory::document;
                break;
            }
        }
    }
    return outcome;
}

Outcome resolveOle(SourceReads& in, std::uint64_t start, std::int64_t reach, Working& working) {
    const std::int64_t length = std::min<std::int64_t>(reach, 2 * MiB);
    if (auto head = in.some(start, std::min<std::int64_t>(reach, 8192))) {
        // Stream names are stored as UTF-16LE in the directory sectors.
        if (contains(*head, utf16LE("Workbook")) || contains(*head, "Workbook")) {
            working.extension = "xls";
            working.label = "Microsoft Excel 97\xE2\x80\x93" "2003 (XLS)";
        } else if (contains(*head, utf16LE("PowerPoint")) || contains(*head, "PowerPoint")) {
            working.extension = "ppt";
            working.label = "Microsoft PowerPoint 97\xE2\x80\x93" "2003 (PPT)";
        } else {
            working.extension = "doc";
            working.label = "Microsoft Word 97\xE2\x80\x93" "2003 (DOC)";
        }
    }
    return found(length, RescueIntegrity::good);
}

Outcome resolveSQLite(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 64);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    std::uint64_t pageSize = RawSourceReader::readUInt16BE(*header.bytes, 16);
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return rejected();
    const std::uint64_t pageCount = RawSourceReader::readUInt32BE(*header.bytes, 28);
    // pageSize <= 65536 and pageCount < 2^32, so the product fits 64 bits.
    const std::uint64_t size = pageSize * pageCount;
    if (pageCount == 0 || size > static_cast<std::uint64_t>(reach))
        return found(std::min<std::int64_t>(reach, 65536), RescueIntegrity::good);
    return found(static_cast<std::int64_t>(size), RescueIntegrity::excellent);
}

Outcome resolveGeneric(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    const std::int64_t searchReach = std::min(reach, footerSearchReach);
    if (!spec.footerBytes) return found(std::min<std::int64_t>(reach, 512 * KiB), RescueIntegrity::good);
    const Bytes& footer = *spec.footerBytes;
    if (footer.empty() || static_cast<std::int64_t>(footer.size()) >= searchReach) return unproven(reach);
    const auto at = findFooterIn(in, start, searchReach, footer);
    const Bytes ownHeader = spec.headerOffset == 0 ? spec.headerBytes : Bytes{};
    if (auto end = endInUnreadableStretch(in, start, searchReach, at, ownHeader))
        return found(std::min(reach, *end), RescueIntegrity::partial);
    if (!at) return unproven(reach);
    Outcome outcome = found(*at + static_cast<std::int64_t>(footer.size()), RescueIntegrity::excellent);
    // A footer read past an unreadable block may be a later file's of
    // another format: the next item the scan lists past the block ends this one.
    outcome.cutFrom = firstUnreadableStretchEnd(in, start, *at);
    return outcome;
}

// Follows a GIF's blocks from the header to the trailer; the length including
// the trailer, or nullopt when the structure breaks, runs past `limit` or
// leads into an unreadable block. The footer bytes 00 3B also occur inside
// compressed image data, so only the walk proves where the file ends.
std::optional<std::int64_t> walkGIFBlocks(SourceReads& source, std::uint64_t start, std::int64_t limit,
                                          std::optional<std::int64_t>& unreadableAt) {
    ForwardReader reader(source, start, limit);
    // Where the walk led into an unreadable block, when it did.
    auto byteAt = [&](std::int64_t position) {
        const int byte = reader.at(position);
        if (byte < 0 && position < limit && source.touchesUnreadable(start + static_cast<std::uint64_t>(position), 1))
            unreadableAt = position;
        return byte;
    };
    auto colourTableBytes = [](int packed) -> std::int64_t {
        return (packed & 0x80) ? std::int64_t{3} << ((packed & 0x07) + 1) : 0;
    };
    // Data sub-blocks: a size byte, that many bytes, until a zero size.
    auto skipSubBlocks = [&](std::int64_t position) -> std::optional<std::int64_t> {
        while (true) {
            const int size = byteAt(position);
            if (size < 0) return std::nullopt;
            position += 1 + size;
            if (size == 0) return position;
        }
    };
    const int screenPacked = byteAt(10);
    if (screenPacked < 0 || byteAt(12) < 0) return std::nullopt;
    std::int64_t position = 13 + colourTableBytes(screenPacked);
    while (true) {
        const int introducer = byteAt(position);
        if (introducer == 0x3B) return position + 1;
        std::optional<std::int64_t> next;
        if (introducer == 0x21) {
            if (byteAt(position + 1) < 0) return std::nullopt;
            next = skipSubBlocks(position + 2);
        } else if (introducer == 0x2C) {
            const int packed = byteAt(position + 9);
            if (packed < 0) return std::nullopt;
            const std::int64_t codeSizeAt = position + 10 + colourTableBytes(packed);
            const int codeSize = byteAt(codeSizeAt);
            if (codeSize < 1 || codeSize > 12) return std::nullopt;
            next = skipSubBlocks(codeSizeAt + 1);
        } else {
            return std::nullopt;
        }
        if (!next) return std::nullopt;
        position = *next;
    }
}

Outcome resolveGIF(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    std::optional<std::int64_t> unreadableAt;
    if (auto length = walkGIFBlocks(in, start, reach, unreadableAt)) {
        if (*length < spec.minBytes) return rejected();
        return found(*length, RescueIntegrity::excellent);
    }
    if (unreadableAt) {
        // The blocks lead into an unreadable one: the trailer lies there or
        // past it. A trailer found past it holds only where no other GIF
        // begins first, and the next item the scan lists ends it; the footer
        // bytes occur in image data, so it is no more than Good.
        const auto stretchEnd =
            static_cast<std::int64_t>(in.unreadableEnd(start + static_cast<std::uint64_t>(*unreadableAt)) - start);
        const std::int64_t searchReach = std::min(reach, footerSearchReach);
        if (stretchEnd >= searchReach || !spec.footerBytes) return found(std::min(reach, stretchEnd), RescueIntegrity::partial);
        const auto rest = findFooterIn(in, start + static_cast<std::uint64_t>(stretchEnd), searchReach - stretchEnd,
                                       *spec.footerBytes);
        const std::int64_t restEnd = rest ? stretchEnd + *rest : searchReach;
        const auto nextGIF =
            findFooterIn(in, start + static_cast<std::uint64_t>(stretchEnd), restEnd - stretchEnd, Bytes{'G', 'I', 'F', '8'});
        if (!rest || nextGIF) return found(stretchEnd, RescueIntegrity::partial);
        Outcome outcome = found(restEnd + static_cast<std::int64_t>(spec.footerBytes->size()), RescueIntegrity::partial);
        outcome.cutFrom = stretchEnd;
        return outcome;
    }
    Outcome outcome = resolveGeneric(in, spec, start, reach);
    // A footer found by search may sit inside the image data.
    if (outcome.integrity == RescueIntegrity::excellent) outcome.integrity = RescueIntegrity::good;
    return outcome;
}

// What follows a %%EOF inside a PDF: the next section of a linearized file or
// an incremental update, which begins with an object ("12 0 obj"), a
// cross-reference section ("xref") or a comment other than a new header.
bool continuesPDF(const Bytes& after) {
    std::size_t i = 0;
    while (i < after.size() && (after[i] == ' ' || after[i] == '\t' || after[i] == '\r' || after[i] == '\n')) ++i;
    const std::string_view rest(reinterpret_cast<const char*>(after.data()) + i, after.size() - i);
    if (rest.starts_with("xref")) return true;
    if (rest.starts_with("%")) return !rest.starts_with("%PDF-") && !rest.starts_with("%%EOF");
    auto digits = [&](std::size_t& at) {
        const std::size_t begin = at;
        while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9') ++at;
        return at > begin;
    };
    auto spaces = [&](std::size_t& at) {
        const std::size_t begin = at;
        while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\r' || rest[at] == '\n')) ++at;
        return at > begin;
    };
    std::size_t at = 0;
    return digits(at) && spaces(at) && digits(at) && spaces(at) && rest.substr(at).starts_with("obj");
}

// A linearized PDF ends its first section with an early %%EOF and every
// incremental update appends another: the file ends at the last %%EOF (with
// its line end) that is not followed by more of the file, within the reach.
Outcome resolvePDF(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    static const Bytes endMarker{'%', '%', 'E', 'O', 'F'};
    const auto markerBytes = static_cast<std::int64_t>(endMarker.size());
    std::optional<std::int64_t> length;
    std::int64_t from = 0;
    std::int64_t searchLimit = std::min(reach, footerSearchReach);
    auto firstAt = findFooterIn(in, start, searchLimit, endMarker);
    static const Bytes header{'%', 'P', 'D', 'F', '-'};
    if (auto end = endInUnreadableStretch(in, start, searchLimit, firstAt, header))
        return found(std::min(reach, *end), RescueIntegrity::partial);
    while (from < reach) {
        const auto at = from == 0 ? firstAt
                                  : findFooterIn(in, start + static_cast<std::uint64_t>(from),
                                                 std::min(reach, from + searchLimit) - from, endMarker);
        if (!at) break;
        std::int64_t end = from + *at + markerBytes;
        const std::uint64_t afterAt = start + static_cast<std::uint64_t>(end);
        auto after = in.some(afterAt, std::min<std::int64_t>(64, reach - end));
        // Bytes of an unreadable block say nothing about what follows.
        if (after) {
            std::size_t known = 0;
            while (known < after->size() && !in.touchesUnreadable(afterAt + known, 1)) ++known;
            after->resize(known);
        }
        if (after && !after->empty() && (*after)[0] == '\r') {
            ++end;
            if (after->size() > 1 && (*after)[1] == '\n') ++end;
        } else if (after && !after->empty() && (*after)[0] == '\n') {
            ++end;
        }
        length = end;
        if (!after || !continuesPDF(*after)) break;
        // The rest of the file lies between here and its next %%EOF.
        from = end;
        searchLimit = reach;
    }
    if (!length) return unproven(reach);
    return found(*length, RescueIntegrity::excellent);
}

// Entropy-coded data cannot tell whether the end marker lay in an unreadable
// block it runs through: the bytes after the block are kept, up to the end
// found past it, but the next item the scan lists there ends the photo. With
// no end past the block, the photo ends with the block.
Outcome resolveJPEG(SourceReads& in, std::uint64_t start, std::int64_t reach, Working& working) {
    if (auto walk = walkJPEG(in, start, std::min(reach, markerWalkReach))) {
        if (walk->skippedEXIFSegments > 0) working.label += " \xE2\x80\x94 EXIF-safe full frame";
        // Only an end reached by walking the structure is proven; an end marker
        // found by searching after the chain broke may belong to anything.
        Outcome outcome = found(walk->length, !walk->reachedTrueEOI ? RescueIntegrity::partial
                                              : walk->foundBySearch ? RescueIntegrity::good
                                                                    : RescueIntegrity::excellent);
        outcome.cutFrom = firstUnreadableStretchEnd(in, start, walk->length);
        return outcome;
    }
    const std::int64_t searchReach = std::min(reach, footerSearchReach);
    const auto at = findFooterIn(in, start, searchReach, Bytes{0xFF, 0xD9});
    if (auto stretchEnd = firstUnreadableStretchEnd(in, start, at ? *at : searchReach)) {
        Outcome outcome =
            at ? found(*at + 2, RescueIntegrity::good) : found(std::min(reach, *stretchEnd), RescueIntegrity::partial);
        outcome.cutFrom = stretchEnd;
        return outcome;
    }
    if (at) return found(*at + 2, RescueIntegrity::good);
    return unproven(reach);
}

Outcome resolveByRule(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach,
                      Working& working) {
    const std::string& id = spec.id;
    if (id == "jpeg") return resolveJPEG(in, start, reach, working);
    if (id == "pdf") return resolvePDF(in, start, reach);
    if (id == "gif89a" || id == "gif87a") return resolveGIF(in, spec, start, reach);
    if (id == "webp" || id == "wav" || id == "avi") {
        const HeaderRead header = readHeader(in, start, 12);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        const std::uint64_t length = std::uint64_t{RawSourceReader::readUInt32LE(*header.bytes, 4)} + 8;
        if (length < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
        return lengthField(length, spec.minBytes, reach);
    }
    if (id == "bmp") {
        const HeaderRead header = readHeader(in, start, 14);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        const std::uint64_t size = RawSourceReader::readUInt32LE(*header.bytes, 2);
        const std::uint64_t pixelOffset = RawSourceReader::readUInt32LE(*header.bytes, 10);
        if (size < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
        if (size <= static_cast<std::uint64_t>(reach) && pixelOffset > 13 && pixelOffset < size)
            return found(static_cast<std::int64_t>(size), RescueIntegrity::excellent);
        return rejected();
    }
    if (id == "aiff") {
        const HeaderRead header = readHeader(in, start, 12);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        return lengthField(std::uint64_t{RawSourceReader::readUInt32BE(*header.bytes, 4)} + 8, spec.minBytes, reach);
    }
    if (id == "icns") {
        const HeaderRead header = readHeader(in, start, 8);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        return lengthField(RawSourceReader::readUInt32BE(*header.bytes, 4), spec.minBytes, reach);
    }
    if (id == "cab" || id == "woff2") {
        const HeaderRead header = readHeader(in, start, 16);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        const std::uint64_t length = id == "cab" ? RawSourceReader::readUInt32LE(*header.bytes, 8)
                                                 : RawSourceReader::readUInt32BE(*header.bytes, 8);
        return lengthField(length, spec.minBytes, reach);
    }
    if (id == "asf_wmv") {
        const HeaderRead header = readHeader(in, start, 24);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        const std::uint64_t size = RawSourceReader::readUInt64LE(*header.bytes, 16);
        if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return rejected();
        const auto headerObjectSize = static_cast<std::int64_t>(size);
        if (headerObjectSize <= 29 || headerObjectSize > reach) return rejected();
        return found(headerObjectSize > 2 * MiB ? headerObjectSize : std::min<std::int64_t>(reach, 2 * MiB),
                     RescueIntegrity::good);
    }
    if (id == "ole_office") return resolveOle(in, start, reach, working);
    if (id == "mp4_isom" || id == "mp4_mp42" || id == "mov_qt" || id == "video_3gp" || id == "heic" ||
        id == "avif" || id == "cr3" || id == "m4a")
        return resolveISOBaseMedia(in, spec, start, reach, working);
    if (id == "sqlite") return resolveSQLite(in, start, reach);
    if (id == "zip_ooxml") return resolveZip(in, spec, start, reach, working);
    return resolveGeneric(in, spec, start, reach);
}

std::optional<std::int64_t> findFooterIn(SourceReads& in, std::uint64_t startOffset, std::int64_t limit,
                                         const Bytes& footer) {
    const auto footerLength = static_cast<std::int64_t>(footer.size());
    if (footerLength == 0) return std::nullopt;
    Bytes buffer(static_cast<std::size_t>(footerLength + searchChunkBytes));
    std::int64_t position = 0;
    while (position < limit) {
        const std::int64_t want = std::min<std::int64_t>(limit - position, static_cast<std::int64_t>(buffer.size()));
        const std::uint64_t from = startOffset + static_cast<std::uint64_t>(position);
        const std::int64_t got = in.read(buffer.data(), want, from);
        if (got < footerLength) return std::nullopt;
        // The zeros of an unreadable block are not the file's bytes: a match
        // that touches them is passed over and the search goes on.
        const std::uint8_t* begin = buffer.data();
        std::int64_t searchFrom = 0;
        while (searchFrom + footerLength <= got) {
            const void* hit = memmem(begin + searchFrom, static_cast<std::size_t>(got - searchFrom), footer.data(),
                                     footer.size());
            if (!hit) break;
            const std::int64_t hitAt = static_cast<const std::uint8_t*>(hit) - begin;
            if (!in.touchesUnreadable(from + static_cast<std::uint64_t>(hitAt), footer.size()))
                return position + hitAt;
            searchFrom = hitAt + 1;
        }
        position += std::max<std::int64_t>(1, got - footerLength);
    }
    return std::nullopt;
}

std::optional<JPEGWalk> walkJPEG(SourceReads& in, std::uint64_t startOffset, std::int64_t maxLength) {
    const std::int64_t limit = maxLength;
    if (limit <= 3) return std::nullopt;
    const auto soi = in.exactly(startOffset, 2);
    if (!soi || (*soi)[0] != 0xFF || (*soi)[1] != 0xD8) return std::nullopt;
    auto at = [&](std::int64_t relative) { return startOffset + static_cast<std::uint64_t>(relative); };

    std::int64_t position = 2;
    int markers = 0;
    int exifSegments = 0;
    bool fallback = false;
    while (!fallback) {
        if (limit < position + 2 || markers >= 256) return std::nullopt;
        const auto bytes = in.some(at(position), std::min<std::int64_t>(4, limit - position));
        if (!bytes || bytes->size() < 2) return std::nullopt;
        // A marker in an unreadable block cannot be followed: the end is
        // searched for from here instead.
        if ((*bytes)[0] != 0xFF || in.touchesUnreadable(at(position), bytes->size())) {
            fallback = true;
            break;
        }
        std::size_t codeIndex = 1;
        while (codeIndex < bytes->size() && (*bytes)[codeIndex] == 0xFF) ++codeIndex;
        if (codeIndex == bytes->size()) {
            // Only fill bytes so far; keep the last FF as the marker's lead.
            position += static_cast<std::int64_t>(bytes->size()) - 1;
            ++markers;
            continue;
        }
        const std::uint8_t code = (*bytes)[codeIndex];
        const std::int64_t segment = position + static_cast<std::int64_t>(codeIndex) + 1;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
            position = segment;
        } else if (code == 0xD9) {
            return JPEGWalk{segment, true, exifSegments};
        } else {
            if (segment + 2 > limit) return std::nullopt;
            bool lengthUnreadable = false;
            const auto lengthBytes = in.exactly(at(segment), 2, &lengthUnreadable);
            if (lengthUnreadable) {
                fallback = true;
                break;
            }
            if (!lengthBytes) return std::nullopt;
            const std::int64_t length = RawSourceReader::readUInt16BE(*lengthBytes, 0);
            if (length < 2) return std::nullopt;
            const std::int64_t next = segment + length;
            if (next > limit) return std::nullopt;
            if (code == 0xE1) ++exifSegments;
            if (code == 0xDA) {
                // Entropy-coded data: an FF followed by 00 is a stuffed byte, by
                // D0...D7 a restart marker, by FF a fill byte; anything else is
                // the next marker. Reads overlap by one byte so an FF at the
                // end of a read is examined with the byte after it. The zeros
                // of an unreadable block hold no FF, so the search runs on
                // through them to the data behind.
                std::int64_t scan = next;
                std::optional<std::int64_t> nextMarker;
                Bytes chunk(static_cast<std::size_t>(scanChunkBytes));
                while (!nextMarker) {
                    if (scan >= limit) return std::nullopt;
                    const std::int64_t want = std::min(scanChunkBytes, limit - scan);
                    const std::int64_t got = in.read(chunk.data(), want, at(scan));
                    if (got < 2) return std::nullopt;
                    const std::uint8_t* data = chunk.data();
                    const std::int64_t last = got - 1;
                    std::int64_t j = 0;
                    while (j < last) {
                        const void* ff = std::memchr(data + j, 0xFF, static_cast<std::size_t>(last - j));
                        if (!ff) {
                            j = last;
                            break;
                        }
                        j = static_cast<const std::uint8_t*>(ff) - data;
                        const std::uint8_t following = data[j + 1];
                        if (following == 0xFF || following == 0x00 || (following >= 0xD0 && following <= 0xD7)) {
                            ++j;
                            continue;
                        }
                        if (following == 0xD9) return JPEGWalk{scan + j + 2, true, exifSegments};
                        nextMarker = scan + j;
                        break;
                    }
                    if (!nextMarker) scan += last;
                }
                position = *nextMarker;
            } else {
                position = next;
            }
        }
        ++markers;
    }

    // A segment that does not begin with FF: look for the end-of-image marker.
    const std::int64_t remaining = limit - position;
    if (remaining < 3) return std::nullopt;
    Bytes chunk(static_cast<std::size_t>(scanChunkBytes));
    std::int64_t relative = 0;
    while (relative < remaining) {
        const std::int64_t want = std::min(scanChunkBytes, remaining - relative);
        const std::int64_t got = in.read(chunk.data(), want, at(position + relative));
        if (got < 2) return std::nullopt;
        static constexpr std::uint8_t eoi[2] = {0xFF, 0xD9};
        if (const void* hit = memmem(chunk.data(), static_cast<std::size_t>(got), eoi, 2)) {
            const std::int64_t x = relative + (static_cast<const std::uint8_t*>(hit) - chunk.data());
            return JPEGWalk{position + x + 2, true, exifSegments, true};
        }
        relative += got == 2 ? 1 : got - 2;
    }
    return std::nullopt;
}

BoxWalk walkBoxes(SourceReads& in, std::uint64_t startOffset, std::int64_t maxLength) {
    static constexpr std::string_view knownTypes[] = {"ftyp", "free", "skip", "wide", "mdat", "moov",
                                                      "moof", "mfra", "meta", "uuid", "pdin", "styp",
                                                      "sidx", "edts", "udta", "pnot"};
    BoxWalk walk;
    std::int64_t position = 0;
    for (int box = 0; box < 128 && maxLength >= position + 8; ++box) {
        const std::uint64_t headerAt = startOffset + static_cast<std::uint64_t>(position);
        const auto header = in.some(headerAt, std::min<std::int64_t>(16, maxLength - position));
        if (!header || header->size() < 8) break;
        if (in.touchesUnreadable(headerAt, header->size())) {
            walk.stoppedAtUnreadableBytes = true;
            break;
        }
        const std::string_view type(reinterpret_cast<const char*>(header->data()) + 4, 4);
        if (std::find(std::begin(knownTypes), std::end(knownTypes), type) == std::end(knownTypes)) break;
        std::uint64_t size = RawSourceReader::readUInt32BE(*header, 0);
        if (size == 1) {
            if (header->size() < 16) break;
            size = (std::uint64_t{RawSourceReader::readUInt32BE(*header, 8)} << 32) |
                   RawSourceReader::readUInt32BE(*header, 12);
            if (size < 16) break;
        } else if (size < 8) {
            break;
        }
        if (size > static_cast<std::uint64_t>(maxLength - position)) break;
        if (type == "moov" || type == "meta") walk.hasMoovOrMeta = true;
        position += static_cast<std::int64_t>(size);
    }
    walk.totalBytes = position;
    return walk;
}

// The digest covers the listed bytes as a copy gets them: an unreadable
// block inside the item counts as the zeros the copy writes there.
std::string fingerprintOf(SourceReads& in, std::uint64_t startOffset, std::int64_t length) {
    ivra::Sha256Stream hash;
    Bytes chunk(static_cast<std::size_t>(hashChunkBytes));
    for (std::int64_t hashed = 0, budget = std::min(length, fingerprintBytes); hashed < budget;) {
        const std::int64_t want = std::min(hashChunkBytes, budget - hashed);
        const std::int64_t got = in.read(chunk.data(), want, startOffset + static_cast<std::uint64_t>(hashed));
        if (got < 1) break;
        hash.update(chunk.data(), static_cast<std::size_t>(got));
        hashed += got;
        if (got < want) break;
    }
    return hash.hexDigest();
}

}  // namespace

std::string itemName(int index, const std::string& extension) {
    char number[32];
    std::snprintf(number, sizeof number, "Carved_%04d.", index);
    return number + extension;
}

std::string fingerprint(int fd, int blockSize, std::uint64_t startOffset, std::int64_t length) {
    SourceReads in(fd, blockSize);
    return fingerprintOf(in, startOffset, length);
}

std::optional<std::int64_t> findFooter(int fd, int blockSize, std::uint64_t startOffset, std::int64_t limit,
                                       const Bytes& footer) {
    SourceReads in(fd, blockSize);
    return findFooterIn(in, startOffset, limit, footer);
}

std::optional<JPEGWalk> walkJPEGEndOffset(int fd, int blockSize, std::uint64_t startOffset, std::int64_t maxLength) {
    SourceReads in(fd, blockSize);
    return walkJPEG(in, startOffset, maxLength);
}

BoxWalk walkISOBMFFBoxes(int fd, int blockSize, std::uint64_t startOffset, std::int64_t maxLength) {
    SourceReads in(fd, blockSize);
    return walkBoxes(in, startOffset, maxLength);
}

std::optional<ResolvedCandidate> resolveCandidate(
    int fd, int blockSize, const FileSignatureSpec& spec, std::uint64_t startOffset, std::uint64_t totalBytes,
    const std::string& sourcePath, int index, const std::set<RescueFileCategory>& enabledCategories,
    const std::uint8_t* window, std::int64_t windowBytes,
    const std::vector<RawSourceReader::UnreadableRange>& windowUnreadable, bool digestLater) {
    if (startOffset >= totalBytes) return std::nullopt;
    const std::uint64_t available = totalBytes - startOffset;
    const std::int64_t reach = static_cast<std::int64_t>(
        std::min<std::uint64_t>(available, static_cast<std::uint64_t>(std::max<std::int64_t>(spec.maxBytes, 0))));
    if (reach < spec.minBytes) return std::nullopt;
    CarvingHeaderChecks::CandidateBytes header(fd, blockSize, startOffset, reach, window, windowBytes,
                                               windowUnreadable);
    // A header test that failed only for want of bytes in an unreadable block
    // proves nothing against the candidate; it is resolved, and graded Partial.
    const bool headerHolds = CarvingHeaderChecks::headerHolds(spec.id, header);
    if (!headerHolds && !header.metUnreadableBytes()) return std::nullopt;

    SourceReads in(fd, blockSize);
    in.useWindow(startOffset, window, windowBytes, windowUnreadable);
    Working working{spec.fileExtension, spec.category, spec.displayName};
    Outcome outcome = resolveByRule(in, spec, startOffset, reach, working);
    if (outcome.rejected) {
        if (spec.minBytes > 0) return std::nullopt;
        outcome = found(0, RescueIntegrity::partial);
    }
    if (outcome.length < spec.minBytes) return std::nullopt;
    if (spec.id == "zip_ooxml" && !enabledCategories.contains(working.category)) return std::nullopt;

    const std::int64_t length = std::max<std::int64_t>(0, outcome.length);
    // Bytes the window holds are the bytes a read would give, and their
    // unreadable blocks are known from the window: hashing them later finds
    // nothing that decides the item.
    const std::int64_t digested = std::min(length, fingerprintBytes);
    const bool digestInWindow = digestLater && window && digested <= windowBytes;
    const std::optional<std::string> digest =
        digestInWindow ? std::nullopt : std::optional(fingerprintOf(in, startOffset, length));
    // Unreadable blocks met anywhere inside the listed bytes (by the header
    // test, the walk, the search, the digest or the scan's window) make the
    // item incomplete; those met past its end change nothing.
    const auto itemBytes = static_cast<std::uint64_t>(length);
    const bool windowLost =
        std::any_of(windowUnreadable.begin(), windowUnreadable.end(), [&](const RawSourceReader::UnreadableRange& bad) {
            return bad.offset < startOffset + itemBytes && startOffset < bad.offset + bad.length;
        });
    const bool complete = headerHolds && !windowLost && !in.touchesUnreadable(startOffset, itemBytes);
    ResolvedCandidate resolved;
    const RescueIntegrity integrity = complete ? outcome.integrity : RescueIntegrity::partial;
    resolved.endTiedToStart = outcome.integrity == RescueIntegrity::excellent && outcome.endTiedToStart;
    if (outcome.headerBytes && *outcome.headerBytes < spec.minBytes) resolved.headerBytes = outcome.headerBytes;
    resolved.endProven = outcome.integrity == RescueIntegrity::excellent && (complete || outcome.endTiedToStart);
    resolved.item = RecoverableFileItem(Uuid::random(), itemName(index, working.extension), working.extension,
                                        working.category, RescueSourceKind::rawCarve, sourcePath, std::nullopt,
                                        startOffset, length, std::nullopt, integrity, digest, std::nullopt,
                                        working.label);
    if (outcome.cutFrom && *outcome.cutFrom < length) resolved.cutFrom = *outcome.cutFrom;
    resolved.memberHeaders = outcome.memberHeaders;
    if (digestInWindow) resolved.digestBytes = digested;
    return resolved;
}

std::optional<RecoverableFileItem> resolveCarvedCandidate(int fd, int blockSize, const FileSignatureSpec& spec,
                                                          std::uint64_t startOffset, std::uint64_t totalBytes,
                                                          const std::string& sourcePath, int index,
                                                          const std::set<RescueFileCategory>& enabledCategories,
                                                          const std::uint8_t* window, std::int64_t windowBytes) {
    auto resolved = resolveCandidate(fd, blockSize, spec, startOffset, totalBytes, sourcePath, index,
                                     enabledCategories, window, windowBytes, {});
    if (!resolved) return std::nullopt;
    return std::move(resolved->item);
}

}  // namespace lumbra::CarvedCandidateResolver

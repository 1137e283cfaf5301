// Where a carved ZIP (and the Office, EPUB and iWork files built on it)
// ends: its members lead to the end record whose directory leads back to its
// start.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

// Whether the end-of-central-directory record at `recordAt` closes the
// archive that starts where `bytesAt` counts from: its directory, counted from
// this start, ends right at the record, or (zip64) at the zip64 end record its
// locator places before it. The record of an archive stored inside this one,
// or of a later one, counts from another start. `bytesAt(at, count)` gives
// exactly `count` readable bytes at `at`, or nullopt. Gives where that
// directory lies.
struct DirectorySpan {
    std::int64_t at = 0;
    std::int64_t bytes = 0;
};
// A streamed zip64 archive may give its directory's offset as 0xFFFFFFFF
// and no zip64 end record (Info-ZIP writing to a pipe): its directory ends at
// the record, and leads back to this start when its first entry names a
// local header here with the same name (the offset in the entry's zip64
// extra field when the entry gives 0xFFFFFFFF too).
template <typename BytesAt>
bool firstEntryLeadsBack(BytesAt&& bytesAt, std::uint64_t directoryAt) {
    const auto entry = bytesAt(static_cast<std::int64_t>(directoryAt), 46);
    if (!entry || RawSourceReader::readUInt32LE(*entry, 0) != 0x0201'4B50) return false;
    const std::uint64_t nameBytes = RawSourceReader::readUInt16LE(*entry, 28);
    const std::uint64_t extraBytes = RawSourceReader::readUInt16LE(*entry, 30);
    std::uint64_t memberAt = RawSourceReader::readUInt32LE(*entry, 42);
    const auto named = bytesAt(static_cast<std::int64_t>(directoryAt + 46), static_cast<std::int64_t>(nameBytes + extraBytes));
    if (!named) return false;
    if (memberAt == 0xFFFF'FFFF) {
        for (std::size_t k = nameBytes; k + 4 <= named->size();) {
            const std::size_t length = RawSourceReader::readUInt16LE(*named, k + 2);
            if (RawSourceReader::readUInt16LE(*named, k) == 0x0001) {
                const std::size_t offsetAt = k + 4 + (RawSourceReader::readUInt32LE(*entry, 24) == 0xFFFF'FFFF ? 8 : 0) +
                                             (RawSourceReader::readUInt32LE(*entry, 20) == 0xFFFF'FFFF ? 8 : 0);
                if (offsetAt + 8 <= std::min(named->size(), k + 4 + length))
                    memberAt = RawSourceReader::readUInt64LE(*named, offsetAt);
                break;
            }
            k += 4 + length;
        }
    }
    if (memberAt > directoryAt || directoryAt - memberAt < 30 + nameBytes) return false;
    const auto local = bytesAt(static_cast<std::int64_t>(memberAt), static_cast<std::int64_t>(30 + nameBytes));
    return local && RawSourceReader::readUInt32LE(*local, 0) == 0x0403'4B50 &&
           RawSourceReader::readUInt16LE(*local, 26) == nameBytes &&
           std::equal(local->begin() + 30, local->end(), named->begin());
}

// `streamedChecksLeft`, when given, bounds how many records the streamed form
// is tried for (each costs a read of an entry and a local header).
template <typename BytesAt>
std::optional<DirectorySpan> recordClosesArchive(BytesAt&& bytesAt, std::int64_t recordAt, const Bytes& record,
                                                 int* streamedChecksLeft = nullptr) {
    const std::uint64_t directoryBytes = RawSourceReader::readUInt32LE(record, 12);
    const std::uint64_t directoryOffset = RawSourceReader::readUInt32LE(record, 16);
    const auto at = static_cast<std::uint64_t>(recordAt);
    if (directoryOffset != 0xFFFF'FFFF && directoryOffset + directoryBytes == at)
        return DirectorySpan{static_cast<std::int64_t>(directoryOffset), static_cast<std::int64_t>(directoryBytes)};
    const bool tryStreamed = directoryOffset == 0xFFFF'FFFF && directoryBytes > 0 && directoryBytes <= at &&
                             (!streamedChecksLeft || (*streamedChecksLeft)-- > 0);
    const std::optional<DirectorySpan> streamed =
        tryStreamed && firstEntryLeadsBack(bytesAt, at - directoryBytes)
            ? std::optional(DirectorySpan{static_cast<std::int64_t>(at - directoryBytes),
                                          static_cast<std::int64_t>(directoryBytes)})
            : std::nullopt;
    constexpr std::uint64_t locatorBytes = 20, zip64RecordBytes = 56;
    if (at < locatorBytes + zip64RecordBytes) return streamed;
    const auto locator =
        bytesAt(static_cast<std::int64_t>(at - locatorBytes), static_cast<std::int64_t>(locatorBytes));
    if (!locator || RawSourceReader::readUInt32LE(*locator, 0) != 0x0706'4B50) return streamed;
    const std::uint64_t zip64At = RawSourceReader::readUInt64LE(*locator, 8);
    if (zip64At > at - locatorBytes - zip64RecordBytes) return std::nullopt;
    const auto zip64 = bytesAt(static_cast<std::int64_t>(zip64At), static_cast<std::int64_t>(zip64RecordBytes));
    if (!zip64 || RawSourceReader::readUInt32LE(*zip64, 0) != 0x0606'4B50) return std::nullopt;
    const std::uint64_t directoryBytes64 = RawSourceReader::readUInt64LE(*zip64, 40);
    const std::uint64_t directoryOffset64 = RawSourceReader::readUInt64LE(*zip64, 48);
    if (directoryOffset64 > zip64At || directoryBytes64 != zip64At - directoryOffset64) return std::nullopt;
    return DirectorySpan{static_cast<std::int64_t>(directoryOffset64), static_cast<std::int64_t>(directoryBytes64)};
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
    /// Where the walk stopped.
    std::int64_t stoppedAt = 0;
    /// Where the archive's bytes end, as far as they can be known, when the
    /// walk shows that its end record is gone: past the last member stepped
    /// over, bytes that belong to no ZIP (the directory and the end record
    /// were overwritten), or an unreadable block that holds the last
    /// member's data descriptor.
    std::optional<std::int64_t> lostEndAt;
    /// That lost end rests on a streamed member's data descriptor found by
    /// search, or hidden by an unreadable block: an end record further on
    /// whose directory leads back to this start still ends the archive.
    bool lostEndMayLieFurther = false;
    /// The walk stopped at a member whose size its header gives but that it
    /// could not step over (a zip64 member without its sizes, or one past the
    /// reach): the archive has members, though none was stepped over.
    bool stoppedAtMember = false;
    /// The header of an empty member after which no record followed: the
    /// overwriting of the directory and the end record began in its name.
    std::optional<std::int64_t> emptyLastMember;
};

// A record of no entries and no directory names no start of its own: it
// closes an archive whose walk met no member it could size, or the one whose
// walk ended right at it. Past members, or a member the walk knows the size of
// and could not step over, it is an empty archive of its own (stored in a
// member, or a later file), and the archive before it stays unclosed.
bool emptyRecordCloses(const ZipEntryWalk& walk, std::int64_t recordAt, const Bytes& record) {
    const bool empty = RawSourceReader::readUInt16LE(record, 10) == 0 &&
                       RawSourceReader::readUInt32LE(record, 12) == 0 && RawSourceReader::readUInt32LE(record, 16) == 0;
    return empty && ((walk.memberData.empty() && !walk.stoppedAtMember) || recordAt == walk.stoppedAt);
}

struct ZipEndSearch {
    /// Just past the record (and its comment) that closes the archive.
    std::optional<std::int64_t> closedAt;
    /// The directory of that record, unless it is an empty archive's.
    std::optional<DirectorySpan> directory;
    /// Just past the first end record met, whatever archive it closes.
    std::optional<std::int64_t> firstRecordEnd;
};

// The archive's end, searched once: the end records of the reach, found
// through the scan's shared search for their signature (so candidates that
// look through the same stretch read it once), each tested by its own
// bytes and the zip64 locator before it. The first record whose directory
// leads back to this start closes the archive; the records of archives
// stored inside it come before its own.
ZipEndSearch searchZipEnd(SourceReads& in, std::uint64_t start, std::int64_t reach, std::int64_t directoryReach,
                          const ZipEntryWalk& walk) {
    constexpr std::int64_t recordBytes = 22;
    constexpr std::int64_t keptBefore = 20 + 56;  // a zip64 locator and record before a record
    static const Bytes signature{0x50, 0x4B, 0x05, 0x06};
    ZipEndSearch result;
    // Records of streamed zip64 archives stored in this one come before its
    // own; past a few dozen, records that give no directory offset are a
    // crafted stretch, and each would cost reads away from it.
    int streamedChecksLeft = 64;
    // The records are tested in a chunk read around them: a few KiB around a
    // record alone, growing to a search chunk through a stretch of records,
    // so such a stretch costs one read of it.
    constexpr std::int64_t aloneBytes = 4 * KiB;
    const std::int64_t mostBytes = std::max(aloneBytes, in.bufferFor(searchChunkBytes));
    Bytes buffer(static_cast<std::size_t>(keptBefore + mostBytes + recordBytes));
    std::int64_t bufferAt = 0, bufferEnd = 0, chunkBytes = aloneBytes;
    auto bytesAt = [&](std::int64_t at, std::int64_t count) -> std::optional<Bytes> {
        if (at >= bufferAt && at + count <= bufferEnd &&
            !in.touchesUnreadable(start + static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(count))) {
            const std::uint8_t* from = buffer.data() + (at - bufferAt);
            return Bytes(from, from + count);
        }
        return in.exactly(start + static_cast<std::uint64_t>(at), count);
    };
    const std::uint64_t searchEnd = start + static_cast<std::uint64_t>(directoryReach);
    forEachOccurrence(in, signature, start, searchEnd, [&](std::uint64_t hit) {
        const auto at = static_cast<std::int64_t>(hit - start);
        if (at < bufferAt || at + recordBytes > bufferEnd) {
            chunkBytes = bufferEnd > 0 && at < bufferEnd + chunkBytes ? std::min(mostBytes, 2 * chunkBytes) : aloneBytes;
            bufferAt = std::max<std::int64_t>(0, at - keptBefore);
            const std::int64_t want = std::min(keptBefore + chunkBytes + recordBytes, reach - bufferAt);
            bufferEnd = bufferAt + std::max<std::int64_t>(
                                       0, in.read(buffer.data(), want, start + static_cast<std::uint64_t>(bufferAt)));
        }
        const auto record = bytesAt(at, recordBytes);
        const std::int64_t recordEnd =
            std::min(reach, at + recordBytes + (record ? RawSourceReader::readUInt16LE(*record, 20) : 0));
        if (record) {
            result.directory = recordClosesArchive(bytesAt, at, *record, &streamedChecksLeft);
            if (result.directory || emptyRecordCloses(walk, at, *record)) {
                result.closedAt = recordEnd;
                return false;
            }
        }
        if (!result.firstRecordEnd) result.firstRecordEnd = recordEnd;
        return !in.ranOut();
    });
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
    auto done = [&]() {
        walk.stoppedAt = position;
        return walk;
    };
    auto stop = [&]() {
        if (unreadable) {
            walk.unreadableAt = position;
            walk.unreadableByte = *unreadable;
            walk.pastMembers = pastMembers;
        }
        return done();
    };
    constexpr std::uint64_t localHeader = 0x0403'4B50, directoryHeader = 0x0201'4B50, dataDescriptor = 0x0807'4B50;
    constexpr std::uint64_t zip64End = 0x0606'4B50, zip64Locator = 0x0706'4B50, endRecord = 0x0605'4B50;
    // The signatures of a ZIP's records (with the directory's digital
    // signature and the archive extra data record): "PK" and two bytes that
    // name no record begin none.
    auto isRecord = [&](std::uint64_t mark) {
        return mark == localHeader || mark == directoryHeader || mark == dataDescriptor || mark == zip64End ||
               mark == zip64Locator || mark == endRecord || mark == 0x0505'4B50 || mark == 0x0806'4B50;
    };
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
    // A directory entry is at most its fixed part and three 16-bit lengths.
    constexpr std::int64_t directoryEntryMaxBytes = 46 + 3 * 0xFFFF;
    // A data descriptor with its signature and 64-bit sizes.
    constexpr std::int64_t zip64DescriptorBytes = 24;
    // Where the first unreadable stretch met in [from, to) ends, or nullopt.
    auto stretchEnd = [&](std::int64_t from, std::int64_t to) -> std::optional<std::int64_t> {
        if (to <= from) return std::nullopt;
        const auto bad =
            source.firstUnreadable(start + static_cast<std::uint64_t>(from), start + static_cast<std::uint64_t>(to));
        if (!bad) return std::nullopt;
        return static_cast<std::int64_t>(source.unreadableEnd(*bad) - start);
    };
    // Just past a streamed member's data descriptor, for the member whose data
    // starts at `dataAt`: the first descriptor (with its signature, or without
    // it just before the next header) whose compressed size is the distance
    // from the data to it, with 32- or 64-bit sizes. One pass over the data;
    // an unreadable block in it is read past. When the descriptor was in such
    // a block, the member's data ends at a local header read within a
    // descriptor's length after the block (the block hid the descriptor
    // alone), at a directory header or end record read within one directory
    // entry after it (the block hid the descriptor and the directory's
    // start), or else with the block: the archive's end lay in it, and what
    // follows is another file's.
    std::optional<std::int64_t> endedInBlock;
    auto recordAt = [&](std::int64_t at) {
        const auto mark = peek(at, 4);
        return mark && isRecord(*mark);
    };
    // Which form a descriptor at `at` takes: with 64-bit sizes when the
    // member's local header carries a zip64 extra field, else when only that
    // reading is followed by a record (the low half of a 64-bit size reads
    // as the 32-bit one). Gives the descriptor's length when its compressed
    // size (at `sizeAt` within it) is `data`, or 0.
    auto descriptorBytes = [&](std::int64_t at, std::int64_t sizeAt, std::uint64_t data, bool zip64Extra) {
        const bool narrow = peek(at + sizeAt, 4) == data, wide = peek(at + sizeAt, 8) == data;
        const std::int64_t narrowBytes = sizeAt + 8, wideBytes = sizeAt + 16;
        if (wide && (zip64Extra || (!recordAt(at + narrowBytes) && recordAt(at + wideBytes)))) return wideBytes;
        return narrow ? narrowBytes : std::int64_t{0};
    };
    auto streamedMemberEnd = [&](std::int64_t dataAt, bool zip64Extra) -> std::optional<std::int64_t> {
        // The records' signatures are searched for through the scan's shared
        // searches, and only a few bytes around each are read: the members
        // of streamed archives cut short, which each look through the rest
        // of the reach, read it once between them.
        static const Bytes recordMark{'P', 'K'};
        auto peek = [&](std::int64_t at, int bytes) -> std::optional<std::uint64_t> {
            if (at < 0 || at + bytes > limit) return std::nullopt;
            const auto read = source.exactly(start + static_cast<std::uint64_t>(at), bytes);
            if (!read) return std::nullopt;
            std::uint64_t value = 0;
            for (int k = 0; k < bytes; ++k) value |= std::uint64_t{(*read)[static_cast<std::size_t>(k)]} << (8 * k);
            return value;
        };
        auto nextMark = [&](std::int64_t from) -> std::int64_t {
            const auto hit = nextOccurrence(source, recordMark, start + static_cast<std::uint64_t>(from),
                                            start + static_cast<std::uint64_t>(limit));
            return hit ? static_cast<std::int64_t>(*hit - start) : -1;
        };
        for (std::int64_t at = nextMark(dataAt); at >= 0; at = nextMark(at + 1)) {
            const auto mark = peek(at, 4);
            if (!mark) continue;
            const auto data = static_cast<std::uint64_t>(at - dataAt);
            if (*mark == dataDescriptor) {
                if (const std::int64_t bytes = descriptorBytes(at, 8, data, zip64Extra)) return at + bytes;
            } else if (*mark == localHeader || *mark == directoryHeader) {
                // A descriptor without its signature, just before the record.
                if (zip64Extra && at - 20 >= dataAt && peek(at - 16, 8) == data - 20) return at;
                if (at - 12 >= dataAt && peek(at - 8, 4) == data - 12) return at;
                if (at - 20 >= dataAt && peek(at - 16, 8) == data - 20) return at;
                const std::int64_t descriptorFrom = std::max(dataAt, at - zip64DescriptorBytes);
                if (*mark == localHeader && source.touchesUnreadable(start + static_cast<std::uint64_t>(descriptorFrom),
                                                                     static_cast<std::uint64_t>(at - descriptorFrom)))
                    return at;
            }
            if (*mark == directoryHeader || *mark == endRecord) {
                const auto blockEnd = stretchEnd(dataAt, at);
                if (blockEnd && at - *blockEnd <= directoryEntryMaxBytes) return at;
            }
        }
        // No descriptor before the limit: where the data met an unreadable
        // block, that block held it.
        if (auto bad = source.firstUnreadable(start + static_cast<std::uint64_t>(dataAt),
                                              start + static_cast<std::uint64_t>(limit))) {
            unreadable = static_cast<std::int64_t>(*bad - start);
            endedInBlock = stretchEnd(dataAt, limit);
        }
        return std::nullopt;
    };
    // Where the zip64 extra field's data begins and its length, or nullopt.
    auto zip64Field = [&](std::int64_t extraAt,
                          std::uint64_t extraBytes) -> std::optional<std::pair<std::int64_t, std::uint64_t>> {
        for (std::uint64_t k = 0; k + 4 <= extraBytes;) {
            const auto at = extraAt + static_cast<std::int64_t>(k);
            const auto id = field(at, 2), length = field(at + 2, 2);
            if (!id || !length || k + 4 + *length > extraBytes) return std::nullopt;
            if (*id == 0x0001) return std::pair(at + 4, *length);
            k += 4 + *length;
        }
        return std::nullopt;
    };
    // The compressed size of a zip64 member, from the zip64 extra field of its
    // local header (which holds the original size first, then the compressed
    // one), or nullopt when the field is not there.
    auto zip64Size = [&](std::int64_t extraAt, std::uint64_t extraBytes,
                         bool originalInField) -> std::optional<std::uint64_t> {
        const auto zip64 = zip64Field(extraAt, extraBytes);
        if (!zip64) return std::nullopt;
        if (zip64->second >= 16) return field(zip64->first + 8, 8);
        if (zip64->second >= 8 && !originalInField) return field(zip64->first, 8);
        return std::nullopt;
    };
    // The local headers met: where they lie (ascending) and their CRC-32.
    std::vector<std::pair<std::int64_t, std::uint64_t>> members;
    // A streamed member's end was taken from a descriptor found by search.
    bool streamedMet = false;
    auto signature = field(position, 4);
    while (signature == localHeader) {
        const auto flags = field(position + 6, 2), crc = field(position + 14, 4), stored = field(position + 18, 4);
        const auto original = field(position + 22, 4);
        const auto nameBytes = field(position + 26, 2), extraBytes = field(position + 28, 2);
        if (!flags || !crc || !stored || !original || !nameBytes || !extraBytes) return stop();
        members.emplace_back(position, *crc);
        if (position == 0) walk.firstHeaderBytes = static_cast<std::int64_t>(30 + *nameBytes + *extraBytes);
        if (position > 0) walk.laterMembers.push_back(position);
        const bool descriptorFollows = (*flags & 0x08) != 0;
        const std::int64_t dataAt = position + static_cast<std::int64_t>(30 + *nameBytes + *extraBytes);
        // A zip64 extra field gives the member's descriptor 64-bit sizes.
        const bool zip64Extra =
            descriptorFollows && zip64Field(position + 30 + static_cast<std::int64_t>(*nameBytes), *extraBytes).has_value();
        if (descriptorFollows && (*stored == 0 || *stored == 0xFFFF'FFFF)) {
            // A streamed member: its size is only in the descriptor after its data.
            const auto next = streamedMemberEnd(dataAt, zip64Extra);
            if (!next) {
                walk.lostEndAt = endedInBlock;
                walk.lostEndMayLieFurther = endedInBlock.has_value();
                return stop();
            }
            streamedMet = true;
            walk.memberData.emplace_back(dataAt, *next);
            position = *next;
        } else {
            const bool zip64 = *stored == 0xFFFF'FFFF;
            const auto size = zip64 ? zip64Size(position + 30 + static_cast<std::int64_t>(*nameBytes), *extraBytes,
                                                *original == 0xFFFF'FFFF)
                                    : stored;
            if (!size || *size > static_cast<std::uint64_t>(limit - dataAt)) {
                walk.stoppedAtMember = !unreadable;
                return stop();
            }
            position = dataAt + static_cast<std::int64_t>(*size);
            walk.memberData.emplace_back(dataAt, position);
            if (descriptorFollows) {
                const auto mark = field(position, 4);
                if (!mark) return stop();
                const std::int64_t signed_ = *mark == dataDescriptor ? 4 : 0;
                const bool wide = zip64 || zip64Extra ||
                                  (!recordAt(position + signed_ + 12) && recordAt(position + signed_ + 20));
                position += signed_ + (wide ? 20 : 12);
            }
        }
        signature = field(position, 4);
        // A size of 0 followed by no record. After members stepped over by the
        // sizes in their headers, the writer gives them there: this member is
        // empty, and unless a signing block follows, what followed it (the
        // directory and the end record) was overwritten with its name. A
        // first member's size may have been left out of its header, so it was
        // not stepped over.
        if (!descriptorFollows && *stored == 0 && signature && !isRecord(*signature)) {
            if (walk.memberData.size() == 1 || streamedMet) {
                walk.memberData.pop_back();
                return done();
            }
            walk.emptyLastMember = members.back().first;
            break;
        }
    }
    pastMembers = true;
    std::int64_t membersEnd = position;
    // An Android package's signing block lies between the members and the
    // directory: its size (64-bit, not counting itself), pairs, the size
    // again, then its magic.
    if (signature && !isRecord(*signature)) {
        static constexpr std::string_view signingMagic = "APK Sig Block 42";
        const auto blockBytes = peek(position, 8);
        if (blockBytes && *blockBytes >= 8 + signingMagic.size() &&
            *blockBytes <= static_cast<std::uint64_t>(limit - position - 8)) {
            const std::int64_t magicAt = position + 8 + static_cast<std::int64_t>(*blockBytes - signingMagic.size());
            bool signed_ = true;
            for (std::size_t k = 0; k < signingMagic.size() && signed_; ++k)
                signed_ = in.at(magicAt + static_cast<std::int64_t>(k)) == static_cast<unsigned char>(signingMagic[k]);
            if (signed_) {
                position += 8 + static_cast<std::int64_t>(*blockBytes);
                membersEnd = position;
                signature = field(position, 4);
            }
        }
    }
    // Bytes that begin no record of any ZIP where the next record should be:
    // the archive ends with its last member, or before an empty one whose
    // name the overwriting began in. After a streamed member, the descriptor
    // the walk took may have been a look-alike in its data.
    auto overwritten = [&] { return signature && !isRecord(*signature) && !walk.memberData.empty(); };
    if (overwritten()) {
        walk.lostEndAt = walk.emptyLastMember.value_or(membersEnd);
        walk.lostEndMayLieFurther = streamedMet;
        return done();
    }
    while (signature == directoryHeader) {
        const auto nameBytes = field(position + 28, 2), extraBytes = field(position + 30, 2);
        const auto commentBytes = field(position + 32, 2);
        auto memberAt = field(position + 42, 4);
        const auto crc = field(position + 16, 4);
        const auto stored = field(position + 20, 4), original = field(position + 24, 4);
        if (!nameBytes || !extraBytes || !commentBytes || !memberAt || !crc || !stored || !original) return stop();
        // A zip64 entry's offset is in its extra field, after the sizes that
        // are there too.
        if (*memberAt == 0xFFFF'FFFF) {
            if (const auto zip64 = zip64Field(position + 46 + static_cast<std::int64_t>(*nameBytes), *extraBytes)) {
                const std::uint64_t offsetAt = (*original == 0xFFFF'FFFF ? 8 : 0) + (*stored == 0xFFFF'FFFF ? 8 : 0);
                if (offsetAt + 8 <= zip64->second) memberAt = field(zip64->first + static_cast<std::int64_t>(offsetAt), 8);
                if (!memberAt) return stop();
            }
        }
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
    if (*signature != endRecord) {
        if (overwritten()) {
            walk.lostEndAt = membersEnd;
            walk.lostEndMayLieFurther = streamedMet;
        }
        return done();
    }
    const auto commentBytes = field(position + 20, 2);
    if (!commentBytes) return stop();
    walk.end = position + 22 + static_cast<std::int64_t>(*commentBytes);
    walk.recordAt = position;
    return done();
}

// The end of a ZIP whose end record, at `recordAt`, could not be read whole:
// the unreadable stretch ends at `hidden`. The rest of the record and its
// comment are read past the block: the comment's length where the record's
// last bytes read (a record that begins in the block is placed by its
// directory's size and offset, when they read), else the comment's readable
// bytes (up to its largest size, to the last byte that is not zero), then
// cut before the next item the scan finds.
// How many of the first bytes of `bytes` read as text: printable ASCII,
// tabs and line ends, and whole UTF-8 sequences.
std::size_t leadingText(const Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t lead = bytes[at];
        if ((lead >= 0x20 && lead < 0x7F) || lead == '\t' || lead == '\r' || lead == '\n') {
            ++at;
            continue;
        }
        std::size_t extra = 0;  // continuation bytes after a UTF-8 lead byte
        if (lead >= 0xC2 && lead <= 0xDF) extra = 1;
        if (lead >= 0xE0 && lead <= 0xEF) extra = 2;
        if (lead >= 0xF0 && lead <= 0xF4) extra = 3;
        if (extra == 0 || at + extra >= bytes.size()) break;
        bool whole = true;
        for (std::size_t k = 1; k <= extra; ++k) whole = whole && (bytes[at + k] & 0xC0) == 0x80;
        if (!whole) break;
        at += extra + 1;
    }
    return at;
}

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
    // The directory's size (at 12), its offset (at 16) and the comment's length
    // (at 20) of a record straddling the stretch's end.
    for (std::int64_t straddling = std::max(recordAt, hidden - 12); straddling < hidden; ++straddling) {
        const auto fields = in.exactly(at(straddling + 12), 10);
        if (!fields) continue;
        const std::uint64_t directoryBytes = RawSourceReader::readUInt32LE(*fields, 0);
        const std::uint64_t directoryOffset = RawSourceReader::readUInt32LE(*fields, 4);
        if (directoryOffset + directoryBytes == static_cast<std::uint64_t>(straddling))
            return found(std::min(reach, straddling + recordBytes + RawSourceReader::readUInt16LE(*fields, 8)),
                         RescueIntegrity::partial);
    }
    std::int64_t end = std::min(reach, std::max(recordAt + recordBytes, hidden));
    Outcome outcome = found(end, RescueIntegrity::partial);
    const std::int64_t commentTo = std::min(reach, recordAt + recordBytes + 0xFFFF);
    if (commentTo > end) {
        if (auto tail = in.some(at(end), commentTo - end)) {
            // A comment is text: the bytes after the block are the rest of it
            // only as far as they read as text. Bytes of an erased card (FF)
            // or of another file's data end it.
            const std::size_t kept = leadingText(*tail);
            if (kept > 0) {
                outcome.length = end + static_cast<std::int64_t>(kept);
                outcome.cutFrom = hidden;
            }
        }
    }
    return outcome;
}

// The end of a ZIP none of whose end records leads back to its start: the
// record is in an unreadable block, damaged, or overwritten (by another
// archive from `laterArchiveAt`, when known). Never Excellent. An end
// hidden by an unreadable block past the members lies in that block (the end
// record is 22 bytes and its comment); one hidden among the members may be
// anywhere up to the reach.
Outcome unclosedZipEnd(SourceReads& in, std::uint64_t start, std::int64_t reach, std::int64_t directoryReach,
                       std::optional<std::int64_t> firstRecordEnd, const ZipEntryWalk& walk,
                       std::optional<std::int64_t> laterArchiveAt) {
    if (laterArchiveAt) return found(*laterArchiveAt, RescueIntegrity::partial);
    if (walk.lostEndAt) {
        // A later member of an archive whose own start keeps these bytes.
        if (walk.foreignDirectory) return found(0, RescueIntegrity::partial);
        return found(std::min(reach, *walk.lostEndAt), RescueIntegrity::partial);
    }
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
                    std::optional<std::int64_t> firstRecordEnd, const ZipEntryWalk& walk,
                    std::optional<std::int64_t> laterArchiveAt) {
    Outcome outcome = unclosedZipEnd(in, start, reach, directoryReach, firstRecordEnd, walk, laterArchiveAt);
    outcome.headerBytes = walk.firstHeaderBytes;
    // The walk stepped from header to header over the members to the
    // directory, whose end lay in an unreadable block: the members are the
    // archive's, and a file stored whole in one of them is content.
    if (!laterArchiveAt && !walk.lostEndAt && walk.unreadableAt && walk.pastMembers && !walk.foreignDirectory)
        outcome.checkedTo = std::min(*walk.unreadableAt, outcome.length);
    // The empty member the archive ends before is one of its parts too.
    for (std::int64_t member : walk.laterMembers)
        if (member < outcome.length || (member == outcome.length && member == walk.emptyLastMember))
            outcome.memberHeaders.push_back(member);
    return outcome;
}

// What checking an archive's members may inflate: deflate data is decoded
// for its CRC-32 while the bytes produced stay within this many times the
// archive's length (text and logs deflate to a tenth or less; a member past
// that is checked by its headers alone, and the scan looks inside it), and
// they are priced at an eighth of a byte read, as a gzip stream's are.
constexpr std::int64_t inflatedPerArchiveByte = 32;
constexpr std::int64_t inflatedPerWork = 8;
// The members whose data a check apart from the walk sums, at most.
constexpr std::size_t membersSummedApart = 4096;

struct MemberCheck {
    /// The local header of the first member that is not what the directory
    /// says, or where the directory breaks.
    std::optional<std::int64_t> damagedAt;
    /// The local header of the first member whose data no check here
    /// verifies (encrypted, another method, past what the check may read or
    /// inflate): the scan looks inside it.
    std::optional<std::int64_t> uncheckedAt;
    /// The local headers the directory names, after the first, ascending.
    std::vector<std::int64_t> members;
};

// A member's data whose CRC-32 is checked apart from the walk of the
// headers: where it lies (relative to the archive), how it is stored, and
// what the directory says of it.
struct MemberData {
    std::int64_t member = 0;
    std::int64_t dataAt = 0;
    std::int64_t stored = 0;
    bool deflated = false;
    std::uint64_t original = 0;
    std::uint64_t crc = 0;
};

// Reads a member's data and sums it: the CRC-32 of its data, stored or
// inflated, or nullopt when its bytes cannot be read or its deflate data
// does not decode to `original` bytes within its `stored` bytes.
class MemberSums {
public:
    explicit MemberSums(SourceReads& in) : in_(in), chunkBytes_(in.bufferFor(searchChunkBytes)) {}

    std::optional<std::uint32_t> crc(std::uint64_t dataAt, std::int64_t stored, bool deflated, std::uint64_t original) {
        if (!chunk_) chunk_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(chunkBytes_));
        z_stream stream{};
        if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
        struct Closer {
            z_stream* stream;
            ~Closer() {
                if (stream) inflateEnd(stream);
            }
        } closer{deflated ? &stream : nullptr};
        if (deflated && !inflated_) inflated_ = std::make_unique_for_overwrite<std::uint8_t[]>(inflatedChunkBytes);
        std::uint32_t crc = 0;
        std::uint64_t produced = 0;
        int status = Z_OK;
        for (std::int64_t done = 0; done < stored;) {
            // The window's bytes are summed where they lie.
            const std::int64_t want = std::min(chunkBytes_, stored - done);
            const std::uint64_t from = dataAt + static_cast<std::uint64_t>(done);
            const std::uint8_t* bytes = in_.inWindow(from, want);
            if (!bytes) {
                if (in_.read(chunk_.get(), want, from) != want) return std::nullopt;
                bytes = chunk_.get();
            }
            done += want;
            if (!deflated) {
                crc = CarvingHeaderChecks::crc32(bytes, static_cast<std::size_t>(want), crc);
                continue;
            }
            stream.next_in = const_cast<std::uint8_t*>(bytes);
            stream.avail_in = static_cast<uInt>(want);
            do {
                stream.next_out = inflated_.get();
                stream.avail_out = static_cast<uInt>(inflatedChunkBytes);
                status = inflate(&stream, Z_NO_FLUSH);
                const auto made = static_cast<std::int64_t>(inflatedChunkBytes - stream.avail_out);
                produced += static_cast<std::uint64_t>(made);
                crc = CarvingHeaderChecks::crc32(inflated_.get(), static_cast<std::size_t>(made), crc);
                if (produced > original || !in_.spend(made / inflatedPerWork)) return std::nullopt;
            } while (status == Z_OK && stream.avail_out == 0);
            if (status == Z_STREAM_END) break;
            if (status != Z_OK && status != Z_BUF_ERROR) return std::nullopt;
        }
        if (deflated && (status != Z_STREAM_END || produced != original)) return std::nullopt;
        return crc;
    }

    /// The first of `members` (in order) whose data does not give its CRC-32;
    /// data in unreadable blocks proves nothing, and the check stops where
    /// its budget runs out.
    std::optional<std::int64_t> firstDamaged(std::uint64_t start, const std::vector<MemberData>& members) {
        std::optional<std::int64_t> damaged;
        for (const MemberData& data : members) {
            if (in_.ranOut()) break;
            const std::uint64_t dataAt = start + static_cast<std::uint64_t>(data.dataAt);
            const auto sum = crc(dataAt, data.stored, data.deflated, data.original);
            if (in_.ranOut() || in_.touchesUnreadable(dataAt, static_cast<std::uint64_t>(data.stored))) continue;
            if (!sum || *sum != data.crc) damaged = std::min(damaged.value_or(data.member), data.member);
        }
        return damaged;
    }

private:
    static constexpr std::size_t inflatedChunkBytes = 64 * 1024;
    SourceReads& in_;
    std::int64_t chunkBytes_;
    std::unique_ptr<std::uint8_t[]> chunk_;
    std::unique_ptr<std::uint8_t[]> inflated_;
};

// Whether the members of an archive closed by its directory are still the
// ones it names: each entry's local header lies where the entry says, with
// the same name, CRC-32 and sizes (for a streamed member, the descriptor
// after its data holds them), its data ends before the directory, and a
// stored member's data (a deflated one's, where the cost allows) gives its
// CRC-32. A deleted archive whose middle clusters were reused keeps its
// directory and end record, so that record alone proves its end, not its
// members. Bytes in unreadable blocks, encrypted members and other methods
// prove nothing either way.
//
// With `data`, the members' data is not read here: where it lies is written
// there, for a check of its own (MemberSums).
MemberCheck checkMembers(SourceReads& in, std::uint64_t start, DirectorySpan directory, std::int64_t archiveBytes,
                         std::vector<MemberData>* data = nullptr) {
    MemberCheck check;
    const std::int64_t directoryEnd = directory.at + directory.bytes;
    ForwardReader entries(in, start, directoryEnd);
    auto field = [&](std::int64_t at, int bytes) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        for (int k = 0; k < bytes; ++k) {
            const int byte = entries.at(at + k);
            if (byte < 0) return std::nullopt;
            value |= static_cast<std::uint64_t>(byte) << (8 * k);
        }
        return value;
    };
    auto damaged = [&](std::int64_t at) { check.damagedAt = std::min(check.damagedAt.value_or(at), at); };
    auto unchecked = [&](std::int64_t at) { check.uncheckedAt = std::min(check.uncheckedAt.value_or(at), at); };
    auto at = [&](std::int64_t relative) { return start + static_cast<std::uint64_t>(relative); };
    // A real archive's members, headers and data, lie once over before its
    // directory: the check reads no more of them than the archive's length,
    // so a directory that names one member many times, or headers whose
    // fields overlap, costs no more than the archive (the check stops there,
    // with no verdict on the rest).
    std::int64_t checkLeft = archiveBytes;
    std::int64_t inflateLeft = archiveBytes * inflatedPerArchiveByte;
    std::optional<MemberSums> sums;
    constexpr std::uint64_t wide = 0xFFFF'FFFF;
    for (std::int64_t position = directory.at; position < directoryEnd && !in.ranOut();) {
        const auto signature = field(position, 4), flags = field(position + 8, 2), method = field(position + 10, 2);
        const auto crc = field(position + 16, 4);
        auto stored = field(position + 20, 4), original = field(position + 24, 4);
        const auto nameBytes = field(position + 28, 2), extraBytes = field(position + 30, 2);
        const auto commentBytes = field(position + 32, 2);
        auto memberAt = field(position + 42, 4);
        if (!signature || !flags || !method || !crc || !stored || !original || !nameBytes || !extraBytes ||
            !commentBytes || !memberAt)
            break;  // unreadable: nothing is known of the entries after it
        if (*signature != 0x0201'4B50) {
            damaged(directory.at);
            break;
        }
        const std::int64_t nameAt = position + 46;
        const std::int64_t extraAt = nameAt + static_cast<std::int64_t>(*nameBytes);
        position = extraAt + static_cast<std::int64_t>(*extraBytes + *commentBytes);
        // The zip64 extra field holds, in this order, those of the original
        // size, the compressed size and the offset that read 0xFFFFFFFF.
        bool entryRead = true;
        for (std::int64_t k = 0; k + 4 <= static_cast<std::int64_t>(*extraBytes);) {
            const auto id = field(extraAt + k, 2), length = field(extraAt + k + 2, 2);
            if (!id || !length) {
                entryRead = false;
                break;
            }
            if (*id == 0x0001) {
                std::int64_t next = extraAt + k + 4;
                const std::int64_t fieldEnd = next + static_cast<std::int64_t>(*length);
                for (auto* value : {&original, &stored, &memberAt}) {
                    if (**value != wide || next + 8 > fieldEnd) continue;
                    *value = field(next, 8);
                    if (!*value) entryRead = false;
                    if (!*value) break;
                    next += 8;
                }
                break;
            }
            k += 4 + static_cast<std::int64_t>(*length);
        }
        if (!entryRead) continue;
        if (*memberAt >= static_cast<std::uint64_t>(directory.at)) {
            damaged(directory.at);
            continue;
        }
        const auto member = static_cast<std::int64_t>(*memberAt);
        if (member > 0) check.members.push_back(member);
        if (checkLeft < 30) {
            unchecked(member);
            break;
        }
        checkLeft -= 30;
        bool unreadable = false;
        const auto header = in.exactly(at(member), 30, &unreadable);
        if (!header) {
            if (!unreadable) damaged(member);
            continue;
        }
        const std::uint64_t localNameBytes = RawSourceReader::readUInt16LE(*header, 26);
        const std::uint64_t localExtraBytes = RawSourceReader::readUInt16LE(*header, 28);
        const std::int64_t dataAt = member + 30 + static_cast<std::int64_t>(localNameBytes + localExtraBytes);
        if (RawSourceReader::readUInt32LE(*header, 0) != 0x0403'4B50 || localNameBytes != *nameBytes ||
            *stored > static_cast<std::uint64_t>(directory.at - std::min(dataAt, directory.at))) {
            damaged(member);
            continue;
        }
        const bool streamed = (RawSourceReader::readUInt16LE(*header, 6) & 0x08) != 0;
        const std::uint64_t localCRC = RawSourceReader::readUInt32LE(*header, 14);
        std::uint64_t localStored = RawSourceReader::readUInt32LE(*header, 18);
        std::uint64_t localOriginal = RawSourceReader::readUInt32LE(*header, 22);
        const bool extraRead = !streamed && (localStored == wide || localOriginal == wide);
        const auto headerBytes = static_cast<std::int64_t>(localNameBytes + (extraRead ? localExtraBytes : 0)) +
                                 (streamed ? 12 : 0);
        if (headerBytes > checkLeft) {
            unchecked(member);
            break;
        }
        checkLeft -= headerBytes;
        const auto localName = in.exactly(at(member + 30), static_cast<std::int64_t>(localNameBytes), &unreadable);
        if (!localName) {
            if (!unreadable) damaged(member);
            continue;
        }
        bool sameName = true;
        for (std::uint64_t k = 0; k < localNameBytes && sameName; ++k) {
            const auto byte = field(nameAt + static_cast<std::int64_t>(k), 1);
            sameName = !byte || *byte == (*localName)[k];
        }
        bool sameSizes = true;
        if (!streamed) {
            if (extraRead) {
                const auto extra = in.exactly(at(member + 30 + static_cast<std::int64_t>(localNameBytes)),
                                              static_cast<std::int64_t>(localExtraBytes), &unreadable);
                if (!extra && unreadable) continue;
                for (std::size_t k = 0; extra && k + 4 <= extra->size();) {
                    const std::uint16_t id = RawSourceReader::readUInt16LE(*extra, k);
                    const std::size_t length = RawSourceReader::readUInt16LE(*extra, k + 2);
                    // Both sizes are there when either is 0xFFFFFFFF, the
                    // original one first.
                    if (id == 0x0001) {
                        const std::size_t fieldEnd = std::min(extra->size(), k + 4 + length);
                        if (k + 20 <= fieldEnd) {
                            if (localOriginal == wide) localOriginal = RawSourceReader::readUInt64LE(*extra, k + 4);
                            if (localStored == wide) localStored = RawSourceReader::readUInt64LE(*extra, k + 12);
                        } else if (k + 12 <= fieldEnd) {
                            auto& value = localOriginal == wide ? localOriginal : localStored;
                            value = RawSourceReader::readUInt64LE(*extra, k + 4);
                        }
                        break;
                    }
                    k += 4 + length;
                }
            }
            sameSizes = localCRC == *crc && localStored == *stored && localOriginal == *original;
        } else {
            // The descriptor after the data: its signature, if any, then the
            // CRC-32 and the compressed size (its low half when 64-bit).
            const auto descriptor = in.exactly(at(dataAt + static_cast<std::int64_t>(*stored)), 12, &unreadable);
            if (descriptor) {
                const std::size_t skip = RawSourceReader::readUInt32LE(*descriptor, 0) == 0x0807'4B50 ? 4 : 0;
                sameSizes = RawSourceReader::readUInt32LE(*descriptor, skip) == *crc &&
                            RawSourceReader::readUInt32LE(*descriptor, skip + 4) == (*stored & 0xFFFF'FFFF);
            } else {
                sameSizes = unreadable;
            }
        }
        if (!sameName || !sameSizes) {
            damaged(member);
            continue;
        }
        const bool encrypted = (*flags & 0x01) != 0;
        const bool deflated = *method == 8;
        if (encrypted || (*method != 0 && !deflated)) {
            unchecked(member);
            continue;
        }
        if (!deflated && *stored != *original) {
            damaged(member);
            continue;
        }
        if (*stored > static_cast<std::uint64_t>(checkLeft)) {
            unchecked(member);
            continue;
        }
        if (deflated) {
            if (*original > static_cast<std::uint64_t>(inflateLeft)) {
                unchecked(member);
                continue;
            }
            inflateLeft -= static_cast<std::int64_t>(*original);
        }
        checkLeft -= static_cast<std::int64_t>(*stored);
        const MemberData memberData{member, dataAt, static_cast<std::int64_t>(*stored), deflated, *original, *crc};
        // What a check apart holds stays small whatever the directory names:
        // the members past the first few thousand are summed here.
        if (data && data->size() < membersSummedApart) {
            data->push_back(memberData);
            continue;
        }
        if (!sums) sums.emplace(in);
        if (const auto damagedData = sums->firstDamaged(start, {memberData})) damaged(*damagedData);
    }
    std::sort(check.members.begin(), check.members.end());
    check.members.erase(std::unique(check.members.begin(), check.members.end()), check.members.end());
    return check;
}

}  // namespace

// How many end records past bytes of no ZIP a walk tries before it leaves
// the archive's end unproven: an archive stores few archives of its own.
constexpr int lostHeaderRecordsTried = 64;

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
    std::optional<DirectorySpan> directory;
    std::optional<std::int64_t> firstRecordEnd;
    if (walk.recordAt && !walk.foreignDirectory) {
        const auto record = bytesAt(*walk.recordAt, 22);
        if (record && (directory = recordClosesArchive(bytesAt, *walk.recordAt, *record)))
            closed = found(std::min(reach, *walk.end), RescueIntegrity::excellent);
    }
    // A walk that shows the end record gone ends the archive itself: no
    // record further on can close it. Unless the walk's way there rested on a
    // descriptor it searched for, or lost in an unreadable block.
    if (!closed && (!walk.lostEndAt || walk.lostEndMayLieFurther)) {
        const ZipEndSearch end = searchZipEnd(in, start, reach, directoryReach, walk);
        if (end.closedAt) closed = found(*end.closedAt, RescueIntegrity::excellent);
        directory = end.directory;
        firstRecordEnd = end.firstRecordEnd;
    } else if (!closed && walk.lostEndAt) {
        // Bytes of no ZIP where the next header should be may be a file
        // written over a member, the directory after it intact: an end
        // record past them whose directory leads back to this start still
        // proves the archive, and the member check finds what was written
        // over. The records of archives the members store come first, so
        // each record is tried in turn, up to a few: past them lie a later
        // archive's records, and a card of archives whose directories were
        // overwritten tries a few records for each.
        static const Bytes endSignature{0x50, 0x4B, 0x05, 0x06};
        const std::uint64_t from = start + static_cast<std::uint64_t>(std::max<std::int64_t>(0, *walk.lostEndAt));
        int recordsLeft = lostHeaderRecordsTried;
        forEachOccurrence(in, endSignature, from, start + static_cast<std::uint64_t>(directoryReach),
                          [&](std::uint64_t hit) {
                              const auto at = static_cast<std::int64_t>(hit - start);
                              const auto record = bytesAt(at, 22);
                              if (record && (directory = recordClosesArchive(bytesAt, at, *record))) {
                                  closed = found(std::min(reach, at + 22 + RawSourceReader::readUInt16LE(*record, 20)),
                                                 RescueIntegrity::excellent);
                                  return false;
                              }
                              return --recordsLeft > 0 && !in.ranOut();
                          });
    }
    if (closed) closed->endTiedToStart = true;
    // The directory proves where the archive ends, not that its members are
    // still there: one that is not what the directory says makes the archive
    // Partial, at the whole length its directory proves, and the scan looks
    // inside it, from that member on, for the file written over it. The
    // members before it are what the directory says: the scan passes over
    // them.
    if (closed && directory) {
        // The members' data is summed apart from the walk of their headers.
        auto data = std::make_shared<std::vector<MemberData>>();
        const MemberCheck check = checkMembers(in, start, *directory, closed->length, data.get());
        const auto outcomeFor = [whole = *closed, check, firstHeaderBytes = walk.firstHeaderBytes](
                                    std::optional<std::int64_t> damagedData) {
            Outcome outcome = whole;
            std::optional<std::int64_t> damagedAt = check.damagedAt;
            if (damagedData) damagedAt = std::min(damagedAt.value_or(*damagedData), *damagedData);
            // A member no check verifies is looked inside, as a damaged one is.
            std::optional<std::int64_t> lookedFrom = damagedAt;
            if (check.uncheckedAt) lookedFrom = std::min(lookedFrom.value_or(*check.uncheckedAt), *check.uncheckedAt);
            if (!lookedFrom) return outcome;
            outcome.contentFailed = damagedAt.has_value();
            outcome.contentCheckedTo = *lookedFrom;
            outcome.headerBytes = firstHeaderBytes;
            outcome.memberHeaders = check.members;
            std::erase_if(outcome.memberHeaders, [&](std::int64_t member) { return member >= outcome.length; });
            return outcome;
        };
        *closed = outcomeFor(std::nullopt);
        if (!data->empty()) {
            auto sums = std::make_shared<ContentCheck>();
            sums->run = [fd = in.fd(), blockSize = in.blockSize(), start, data,
                         known = in.unreadableKnown()](std::int64_t budget) {
                SourceReads again(fd, blockSize, budget);
                again.rereadAround(known);
                const auto damaged = MemberSums(again).firstDamaged(start, *data);
                return ContentVerdict{damaged ? 1 : 0, again.workDone(), again.ranOut(), damaged};
            };
            sums->outcomeFor = [outcomeFor](const ContentVerdict& verdict) { return outcomeFor(verdict.at); };
            sums->heldBytes = static_cast<std::int64_t>(data->size() * sizeof(MemberData));
            closed->content = std::move(sums);
        }
    }
    // The directory the walk reached counts its members from a local header
    // the walk stepped over: an archive written over this one's directory,
    // from where it began, whose first member the walk took for one of this
    // archive's. This archive ends where that one begins.
    std::optional<std::int64_t> laterArchiveAt;
    if (!closed && walk.recordAt) {
        if (const auto record = bytesAt(*walk.recordAt, 22)) {
            const std::uint64_t directoryBytes = RawSourceReader::readUInt32LE(*record, 12);
            const std::uint64_t directoryOffset = RawSourceReader::readUInt32LE(*record, 16);
            const auto recordAt = static_cast<std::uint64_t>(*walk.recordAt);
            if (directoryOffset != 0xFFFF'FFFF && directoryOffset + directoryBytes < recordAt) {
                const auto origin = static_cast<std::int64_t>(recordAt - directoryOffset - directoryBytes);
                if (std::binary_search(walk.laterMembers.begin(), walk.laterMembers.end(), origin))
                    laterArchiveAt = origin;
            }
        }
    }
    const Outcome outcome =
        closed ? *closed : unclosedZip(in, start, reach, directoryReach, firstRecordEnd, walk, laterArchiveAt);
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

}  // namespace lumbra::CarvedCandidateResolver::ends

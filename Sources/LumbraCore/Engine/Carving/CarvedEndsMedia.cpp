// Where a carved audio or video container ends: ISO base media, RIFF, AIFF,
// ASF and Matroska. The audio streams (Ogg, FLAC, MP3, MIDI) and a WAV
// written to a pipe are in CarvedEndsAudio.cpp.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"
#include "LumbraCore/Engine/Carving/CarvedEndsAudio.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

// Whole boxes up to an unreadable block, then the default length: the block
// hides how the file goes on, not that it does.
Outcome beyondUnreadable(std::int64_t walked, std::int64_t reach) {
    return found(std::min(reach, walked + unprovenLength), RescueIntegrity::partial);
}

Outcome resolveISOBaseMedia(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach,
                            Working& working) {
    const BoxWalk walk = walkBoxes(in, start, reach);
    if (walk.stoppedAtUnreadableBytes) return beyondUnreadable(walk.totalBytes, reach);
    if (spec.category == RescueFileCategory::video && !walk.hasMoovOrMeta)
        working.label += " \xE2\x80\x94 missing moov (repairable)";
    if (walk.lastBoxRunsToEnd) {
        // The last box (a recording's mdat) runs to the end of the file: the
        // item reaches as far as it may, and the next file found after the
        // box's start ends it.
        if (reach < spec.minBytes) return rejected();
        Outcome outcome = found(reach, RescueIntegrity::partial);
        outcome.cutFrom = walk.totalBytes + 8;
        return outcome;
    }
    if (walk.totalBytes < spec.minBytes) return rejected();
    const bool whole = walk.hasMoovOrMeta && walk.endProven;
    return found(walk.totalBytes, whole ? RescueIntegrity::excellent : RescueIntegrity::partial);
}

bool printableType(const std::uint8_t* type) {
    return std::all_of(type, type + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// Top-level boxes met in files as they are written. A box of another type is
// taken only where a box header follows it: random bytes look like a box
// header often enough that one alone proves nothing.
bool knownTopLevelType(std::string_view type) {
    static constexpr std::string_view known[] = {"ftyp", "styp", "moov", "moof", "mdat", "free", "skip", "wide",
                                                 "meta", "uuid", "pdin", "sidx", "ssix", "mfra", "prft", "emsg",
                                                 "udta", "edts", "pnot", "idat", "junk"};
    return std::find(std::begin(known), std::end(known), type) != std::end(known);
}

enum class BoxHeader { box, runsToEnd, noBox, unproven, unreadable };

struct BoxAt {
    BoxHeader kind = BoxHeader::noBox;
    std::uint64_t size = 0;
    std::string type;
};

// The box header at `at`, judged against the `room` bytes left.
BoxAt readBox(SourceReads& in, std::uint64_t at, std::int64_t room) {
    BoxAt box;
    const auto header = in.some(at, std::min<std::int64_t>(16, room));
    if (!header || header->size() < 8) {
        box.kind = BoxHeader::unproven;  // the source ended early
        return box;
    }
    if (in.touchesUnreadable(at, header->size())) {
        box.kind = BoxHeader::unreadable;
        return box;
    }
    if (!printableType(header->data() + 4)) return box;
    box.type.assign(header->begin() + 4, header->begin() + 8);
    const bool known = knownTopLevelType(box.type);
    std::uint64_t size = RawSourceReader::readUInt32BE(*header, 0);
    if (size == 0) {
        box.kind = known ? BoxHeader::runsToEnd : BoxHeader::noBox;
        return box;
    }
    if (size == 1) {
        if (header->size() < 16) {
            box.kind = known ? BoxHeader::unproven : BoxHeader::noBox;
            return box;
        }
        size = (std::uint64_t{RawSourceReader::readUInt32BE(*header, 8)} << 32) |
               RawSourceReader::readUInt32BE(*header, 12);
        if (size < 16) return box;
    } else if (size < 8) {
        return box;
    }
    // A known box that does not fit was cut by the end of the range; an
    // unknown one that does not fit was never a box.
    if (size > static_cast<std::uint64_t>(room)) {
        box.kind = known ? BoxHeader::unproven : BoxHeader::noBox;
        return box;
    }
    box.kind = BoxHeader::box;
    box.size = size;
    return box;
}

// ASF objects are named by GUIDs, stored as their little-endian bytes.
using Guid = std::array<std::uint8_t, 16>;
constexpr Guid asfFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid asfData = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// The objects that may follow the data object: simple index, index, media
// object index and timecode index.
constexpr Guid asfIndexes[] = {
    {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB},
    {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE},
    {0xF8, 0x03, 0xB1, 0xFE, 0xAD, 0x12, 0x64, 0x4C, 0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4, 0x8C},
    {0xD0, 0x3F, 0xB7, 0x3C, 0x4A, 0x0C, 0x03, 0x48, 0x95, 0x3D, 0xED, 0xF7, 0xB6, 0x22, 0x8F, 0x0C},
};
constexpr std::int64_t asfObjectHeaderBytes = 24;
constexpr std::int64_t asfDataObjectMinimum = 50;  // header, file id, packet count, reserved

bool isGuid(const Bytes& bytes, const Guid& guid) {
    return bytes.size() >= guid.size() && std::equal(guid.begin(), guid.end(), bytes.begin());
}

// An object header (GUID and size) at `at`, or nullopt; `unreadable` tells
// whether a bad block kept it.
std::optional<Bytes> asfObject(SourceReads& in, std::uint64_t at, bool& unreadable) {
    bool lost = false;
    auto header = in.exactly(at, asfObjectHeaderBytes, &lost);
    unreadable = unreadable || lost;
    return header;
}

// ASF: the file properties object in the header gives the file's size;
// without it (a broadcast file) the header, the data object and the index
// objects after it, walked by their sizes.
Outcome resolveASF(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 30);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    const std::uint64_t size = RawSourceReader::readUInt64LE(*header.bytes, 16);
    if (size <= 30 || size > static_cast<std::uint64_t>(reach)) return rejected();
    const auto headerBytes = static_cast<std::int64_t>(size);
    bool unreadable = false;
    auto guessed = [&] {
        return found(std::min(reach, std::max(headerBytes, unprovenLength)), RescueIntegrity::partial);
    };

    std::optional<std::uint64_t> declaredSize;
    for (std::int64_t position = 30; position + asfObjectHeaderBytes <= headerBytes;) {
        const auto object = asfObject(in, start + static_cast<std::uint64_t>(position), unreadable);
        if (!object) break;
        const std::uint64_t objectSize = RawSourceReader::readUInt64LE(*object, 16);
        if (objectSize < static_cast<std::uint64_t>(asfObjectHeaderBytes) ||
            objectSize > static_cast<std::uint64_t>(headerBytes - position))
            break;
        if (isGuid(*object, asfFileProperties) && objectSize >= 104) {
            bool lost = false;
            const auto properties = in.exactly(start + static_cast<std::uint64_t>(position), 104, &lost);
            unreadable = unreadable || lost;
            // The broadcast flag says the file size was not known when written.
            if (properties && (RawSourceReader::readUInt32LE(*properties, 88) & 1) == 0)
                declaredSize = RawSourceReader::readUInt64LE(*properties, 40);
        }
        position += static_cast<std::int64_t>(objectSize);
    }

    const auto data = asfObject(in, start + static_cast<std::uint64_t>(headerBytes), unreadable);
    if (!data || !isGuid(*data, asfData)) return unreadable ? beyondUnreadable(headerBytes, reach) : guessed();
    const std::uint64_t dataBytes = RawSourceReader::readUInt64LE(*data, 16);
    // A size that leaves no room for the data object it declares is no size.
    if (declaredSize && *declaredSize >= static_cast<std::uint64_t>(headerBytes + asfDataObjectMinimum) &&
        *declaredSize - static_cast<std::uint64_t>(headerBytes) >= dataBytes) {
        if (*declaredSize > static_cast<std::uint64_t>(reach)) return found(reach, RescueIntegrity::partial);
        return found(static_cast<std::int64_t>(*declaredSize), RescueIntegrity::excellent);
    }
    if (dataBytes < static_cast<std::uint64_t>(asfDataObjectMinimum) ||
        dataBytes > static_cast<std::uint64_t>(reach - headerBytes))
        return guessed();
    std::int64_t position = headerBytes + static_cast<std::int64_t>(dataBytes);
    while (position + asfObjectHeaderBytes <= reach) {
        bool lost = false;
        const auto object = asfObject(in, start + static_cast<std::uint64_t>(position), lost);
        if (lost) return beyondUnreadable(position, reach);
        if (!object || std::none_of(std::begin(asfIndexes), std::end(asfIndexes),
                                    [&](const Guid& guid) { return isGuid(*object, guid); }))
            break;
        const std::uint64_t objectSize = RawSourceReader::readUInt64LE(*object, 16);
        if (objectSize < static_cast<std::uint64_t>(asfObjectHeaderBytes) ||
            objectSize > static_cast<std::uint64_t>(reach - position))
            return found(position, RescueIntegrity::partial);
        position += static_cast<std::int64_t>(objectSize);
    }
    return found(position, RescueIntegrity::excellent);
}

// An EBML variable-length integer: element ids keep their length marker,
// sizes lose it; a size of all ones is unknown.
struct Vint {
    std::uint64_t value = 0;
    int length = 0;
    bool unknown = false;
};

std::optional<Vint> readVint(ForwardReader& bytes, std::int64_t at, int maxLength, bool keepMarker) {
    const int first = bytes.at(at);
    if (first <= 0) return std::nullopt;
    const int length = __builtin_clz(static_cast<unsigned>(first)) - 23;
    if (length > maxLength) return std::nullopt;
    const int mask = 0xFF >> length;
    Vint vint{keepMarker ? static_cast<std::uint64_t>(first) : static_cast<std::uint64_t>(first & mask), length,
              (first & mask) == mask};
    for (int k = 1; k < length; ++k) {
        const int byte = bytes.at(at + k);
        if (byte < 0) return std::nullopt;
        vint.value = (vint.value << 8) | static_cast<std::uint64_t>(byte);
        vint.unknown = vint.unknown && byte == 0xFF;
    }
    return vint;
}

constexpr std::uint64_t ebmlSegment = 0x18538067;
constexpr std::uint64_t ebmlCluster = 0x1F43B675;

bool segmentChild(std::uint64_t id) {
    static constexpr std::uint64_t children[] = {0x114D9B74, 0x1549A966, 0x1654AE6B, ebmlCluster, 0x1C53BB6B,
                                                 0x1941A469, 0x1043A770, 0x1254C367, 0xEC,        0xBF};
    return std::find(std::begin(children), std::end(children), id) != std::end(children);
}

bool clusterChild(std::uint64_t id) {
    static constexpr std::uint64_t children[] = {0xE7, 0x5854, 0xA7, 0xAB, 0xA3, 0xA0, 0xAF, 0xEC, 0xBF};
    return std::find(std::begin(children), std::end(children), id) != std::end(children);
}

struct ElementHeader {
    std::uint64_t id = 0;
    Vint size;
    std::int64_t dataAt = 0;
};

std::optional<ElementHeader> readElement(ForwardReader& bytes, std::int64_t at) {
    const auto id = readVint(bytes, at, 4, true);
    if (!id) return std::nullopt;
    const auto size = readVint(bytes, at + id->length, 8, false);
    if (!size) return std::nullopt;
    return ElementHeader{id->value, *size, at + id->length + size->length};
}

// Matroska and WebM: the EBML header by its size, then the segment by its
// size. A segment of unknown size (a live recording) is walked through its
// children, clusters of unknown size through theirs, to where they stop:
// nothing marks that as the end.
Outcome resolveMatroska(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    ForwardReader bytes(in, start, reach);
    const auto header = readElement(bytes, 0);
    if (!header || header->size.unknown) return in.touchesUnreadable(start, 16) ? unproven(reach) : rejected();
    if (header->size.value > static_cast<std::uint64_t>(reach - header->dataAt)) return rejected();
    const std::int64_t segmentAt = header->dataAt + static_cast<std::int64_t>(header->size.value);
    const auto segment = readElement(bytes, segmentAt);
    if (!segment) return in.touchesUnreadable(start + static_cast<std::uint64_t>(segmentAt), 12)
                             ? beyondUnreadable(segmentAt, reach)
                             : found(std::min(reach, segmentAt), RescueIntegrity::partial);
    if (segment->id != ebmlSegment) return found(segmentAt, RescueIntegrity::partial);
    if (!segment->size.unknown) {
        if (segment->size.value > static_cast<std::uint64_t>(reach - segment->dataAt))
            return found(reach, RescueIntegrity::partial);
        return found(segment->dataAt + static_cast<std::int64_t>(segment->size.value), RescueIntegrity::excellent);
    }
    std::int64_t position = segment->dataAt;
    bool inCluster = false;
    while (position < reach) {
        const auto element = readElement(bytes, position);
        if (!element) {
            if (in.touchesUnreadable(start + static_cast<std::uint64_t>(position), 12))
                return beyondUnreadable(position, reach);
            break;
        }
        if (inCluster && !clusterChild(element->id)) inCluster = false;
        if (!inCluster && !segmentChild(element->id)) break;
        if (element->size.unknown) {
            if (element->id != ebmlCluster) break;
            inCluster = true;
            position = element->dataAt;
            continue;
        }
        if (element->size.value > static_cast<std::uint64_t>(reach - element->dataAt)) break;
        position = element->dataAt + static_cast<std::int64_t>(element->size.value);
    }
    return found(std::max(position, segment->dataAt), RescueIntegrity::partial);
}

}  // namespace

BoxWalk walkBoxes(SourceReads& in, std::uint64_t startOffset, std::int64_t maxLength) {
    BoxWalk walk;
    std::int64_t position = 0;
    for (;;) {
        if (maxLength - position < 8) {
            walk.endProven = true;
            break;
        }
        const BoxAt box = readBox(in, startOffset + static_cast<std::uint64_t>(position), maxLength - position);
        if (box.kind == BoxHeader::unreadable) {
            walk.stoppedAtUnreadableBytes = true;
            break;
        }
        if (box.kind == BoxHeader::noBox || (position > 0 && box.type == "ftyp")) {
            walk.endProven = true;
            break;
        }
        if (box.kind == BoxHeader::runsToEnd) {
            walk.lastBoxRunsToEnd = true;
            break;
        }
        if (box.kind != BoxHeader::box) break;
        if (!knownTopLevelType(box.type)) {
            const std::int64_t after = position + static_cast<std::int64_t>(box.size);
            if (after < maxLength) {
                const BoxAt next = readBox(in, startOffset + static_cast<std::uint64_t>(after), maxLength - after);
                if (next.kind == BoxHeader::noBox || next.kind == BoxHeader::unproven) break;
            }
        }
        if (box.type == "moov" || box.type == "meta") walk.hasMoovOrMeta = true;
        position += static_cast<std::int64_t>(box.size);
    }
    walk.totalBytes = position;
    return walk;
}

std::optional<Outcome> mediaEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                std::int64_t reach, Working& working) {
    const std::string& id = spec.id;
    if (id == "webp" || id == "wav" || id == "avi") {
        const HeaderRead header = readHeader(in, start, 12);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        const std::uint32_t riffSize = RawSourceReader::readUInt32LE(*header.bytes, 4);
        if (id == "wav" && riffSize == 0xFFFFFFFF) return wavFromPipeEnd(in, spec, start, reach);
        const std::uint64_t length = std::uint64_t{riffSize} + 8;
        if (length < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
        return lengthField(length, spec.minBytes, reach);
    }
    if (id == "aiff") {
        const HeaderRead header = readHeader(in, start, 12);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        return lengthField(std::uint64_t{RawSourceReader::readUInt32BE(*header.bytes, 4)} + 8, spec.minBytes, reach);
    }
    if (id == "asf_wmv") return resolveASF(in, start, reach);
    if (id == "mp4_isom" || id == "mp4_mp42" || id == "mov_qt" || id == "video_3gp" || id == "heic" ||
        id == "avif" || id == "cr3" || id == "m4a")
        return resolveISOBaseMedia(in, spec, start, reach, working);
    if (id == "mkv") return resolveMatroska(in, start, reach);
    return audioStreamEnd(in, spec, start, reach);
}

}  // namespace lumbra::CarvedCandidateResolver::ends

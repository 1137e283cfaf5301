// Where a carved audio or video container ends: ISO base media, RIFF, AIFF and ASF.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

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

}  // namespace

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

std::optional<Outcome> mediaEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                std::int64_t reach, Working& working) {
    const std::string& id = spec.id;
    if (id == "webp" || id == "wav" || id == "avi") {
        const HeaderRead header = readHeader(in, start, 12);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        const std::uint64_t length = std::uint64_t{RawSourceReader::readUInt32LE(*header.bytes, 4)} + 8;
        if (length < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
        return lengthField(length, spec.minBytes, reach);
    }
    if (id == "aiff") {
        const HeaderRead header = readHeader(in, start, 12);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        return lengthField(std::uint64_t{RawSourceReader::readUInt32BE(*header.bytes, 4)} + 8, spec.minBytes, reach);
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
    if (id == "mp4_isom" || id == "mp4_mp42" || id == "mov_qt" || id == "video_3gp" || id == "heic" ||
        id == "avif" || id == "cr3" || id == "m4a")
        return resolveISOBaseMedia(in, spec, start, reach, working);
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends

// Where a carved image ends: JPEG, BMP, ICNS, PSD and JPEG 2000 (GIF in
// CarvedEndsGif.cpp, TIFF and camera RAW in CarvedEndsTiff.cpp).

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"
#include "LumbraCore/Engine/Carving/CarvedEndsAudio.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/Carving/JPEGScanDecode.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include <zlib.h>

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

// What a JPEG's walk and the decoding of its scans say about the end it
// reached. Only an end reached by walking the structure and the scan data
// is proven; scan data whose codes do not decode to the frame's blocks did
// not end at that marker (random bytes after a cut scan hold one), however
// the marker was found. An end marker found by searching after the chain
// broke may belong to anything, and a coding whose codes are not decoded
// here leaves the end walked to, but not proven: both are only claimed.
// Whatever the coding, the segments before the first scan were each walked
// by their lengths: a file found inside them (a thumbnail in APP1) is the
// photo's content.
Outcome jpegOutcome(const JPEGWalk& walk) {
    RescueIntegrity grade = RescueIntegrity::excellent;
    if (!walk.reachedTrueEOI || walk.scans == JPEGScanVerdict::broken) grade = RescueIntegrity::partial;
    else if (walk.foundBySearch || walk.scans == JPEGScanVerdict::unprovable) grade = RescueIntegrity::good;
    Outcome outcome = found(walk.length, grade);
    outcome.endClaimed = grade != RescueIntegrity::excellent;
    if (walk.firstScanAt > 0) outcome.checkedTo = std::min(walk.firstScanAt, walk.length);
    return outcome;
}

// The worse of two verdicts on a photo's scans.
JPEGScanVerdict worseScans(JPEGScanVerdict a, JPEGScanVerdict b) {
    for (const JPEGScanVerdict worse : {JPEGScanVerdict::broken, JPEGScanVerdict::unreadable,
                                        JPEGScanVerdict::unprovable})
        if (a == worse || b == worse) return worse;
    return JPEGScanVerdict::whole;
}

// A multi-picture photo: the pictures its MP index lists after the first
// follow it in order, each a JPEG walked to its own end marker at the size
// the index gives. Where they all do, the file ends after the last, and their scans
// count as its own; otherwise it is the first picture alone.
JPEGWalk withOtherPictures(SourceReads& in, std::uint64_t start, std::int64_t reach, const JPEGWalk& first) {
    if (first.otherPictures.empty() || first.foundBySearch) return first;
    JPEGWalk whole = first;
    for (const auto& [at, size] : first.otherPictures) {
        if (at < whole.length || !checked::fitsWithin(at, size, reach)) return first;
        const auto picture = walkJPEG(in, start + static_cast<std::uint64_t>(at), size);
        if (!picture || picture->length != size || picture->foundBySearch) return first;
        whole.length = std::max(whole.length, at + size);
        // The worst of the scans' verdicts stands for the file.
        whole.scans = worseScans(whole.scans, picture->scans);
    }
    return whole;
}

// Entropy-coded data cannot tell whether the end marker lay in an unreadable
// block it runs through: the bytes after the block are kept, up to the end
// found past it, but the next item the scan lists there ends the photo. With
// no end past the block, the photo ends with the block.
//
// The photo's own structure is walked as far as the source goes, whatever
// the catalog's maximum: only the searches for an end past a break stay
// within the reach, and a scan's data is followed past it no further than
// its frame's blocks can take.
Outcome resolveJPEG(SourceReads& in, std::uint64_t start, std::int64_t reach, Working& working) {
    auto log = std::make_shared<JPEGScanLog>();
    const std::int64_t searchReach = std::min(reach, markerWalkReach);
    const std::int64_t walkReach = std::max(searchReach, working.provableReach);
    std::int64_t reached = 0;
    std::int64_t placedOnlyFrom = 0;
    if (auto walk = walkJPEG(in, start, walkReach, log.get(), {searchReach, &reached, &placedOnlyFrom})) {
        if (walk->skippedEXIFSegments > 0) working.label += " \xE2\x80\x94 EXIF-safe full frame";
        // The first picture's scans are decoded apart from the walk, from the
        // data it found; those of the other pictures an MP index lists, with
        // their own walks.
        JPEGWalk first = *walk;
        first.scans = JPEGScanVerdict::whole;
        const JPEGWalk whole = withOtherPictures(in, start, walkReach, first);
        const std::optional<std::int64_t> cutFrom = firstUnreadableStretchEnd(in, start, whole.length);
        // Application data and comments before the scans are only placed by
        // their lengths: the scan looks inside them (a photo written over one
        // is listed as well), and the photo keeps its length.
        const auto outcomeFor = [whole, cutFrom, placedOnlyFrom](JPEGScanVerdict firstScans) {
            JPEGWalk walked = whole;
            walked.scans = worseScans(firstScans, whole.scans);
            Outcome outcome = jpegOutcome(walked);
            outcome.cutFrom = cutFrom;
            if (placedOnlyFrom > 0) outcome.contentCheckedTo = placedOnlyFrom;
            return outcome;
        };
        Outcome outcome = outcomeFor(JPEGScanVerdict::whole);
        if (walk->reachedTrueEOI) {
            auto check = std::make_shared<ContentCheck>();
            const JPEGScanCost cost = loggedScansCost(*log);
            for (const JPEGScanLog::Step& step : log->steps)
                check->heldBytes += static_cast<std::int64_t>(sizeof step + (step.segment ? step.segment->size() : 0));
            // Refinement masks past those of any photo (a frame of more than
            // 2 Mi blocks) count as held: such a check is run where it is
            // met, one at a time, never many at once beside the scan.
            check->heldBytes +=
                std::max<std::int64_t>(0, cost.memory - JPEGScanCheck::refinedBlocksOfAnyPhoto * 8);
            // A photo the window holds whole is kept beside its check, which
            // then reads its scans from the copy instead of asking the
            // source again: a card of photos is read once.
            std::shared_ptr<const Bytes> held;
            if (check->heldBytes + whole.length <= mostHeldByAWaitingCheck)
                if (const std::uint8_t* bytes = in.heldByWindow(start, whole.length)) {
                    held = std::make_shared<const Bytes>(bytes, bytes + whole.length);
                    check->heldBytes += whole.length;
                }
            check->run = [fd = in.fd(), blockSize = in.blockSize(), start, log, known = in.unreadableKnown(),
                          held](std::int64_t budget) {
                const JPEGScanReplay replay = decodeLoggedScans(fd, blockSize, start, *log, known, budget, held);
                return ContentVerdict{static_cast<int>(replay.verdict), replay.spent, replay.ranOut, std::nullopt};
            };
            check->outcomeFor = [outcomeFor](const ContentVerdict& verdict) {
                return outcomeFor(static_cast<JPEGScanVerdict>(verdict.code));
            };
            check->allowance = structuredCheckAllowance(cost.work, whole.length);
            outcome.content = std::move(check);
        }
        return outcome;
    }
    // A photo whose structure the walk followed past the reach before it
    // broke (cut, or run into other bytes) is listed as far as it was
    // followed: the end is not proven, and a file found past it ends it.
    if (reached > searchReach && !in.ranOut()) {
        Outcome outcome = claimedEnd(reached);
        outcome.checkedTo = reached;
        outcome.cutFrom = firstUnreadableStretchEnd(in, start, reached);
        return outcome;
    }
    const std::int64_t footerReach = std::min(reach, footerSearchReach);
    const auto at = findFooterIn(in, start, footerReach, Bytes{0xFF, 0xD9});
    if (auto stretchEnd = firstUnreadableStretchEnd(in, start, at ? *at : footerReach)) {
        Outcome outcome =
            at ? found(*at + 2, RescueIntegrity::good) : found(std::min(reach, *stretchEnd), RescueIntegrity::partial);
        outcome.endClaimed = at.has_value();
        outcome.cutFrom = stretchEnd;
        return outcome;
    }
    if (!at) return unproven(reach);
    Outcome outcome = found(*at + 2, RescueIntegrity::good);
    outcome.endClaimed = true;
    return outcome;
}

}  // namespace

// PNG: the chunks by their lengths from the signature, each one's CRC-32 over
// its type and data checked, to IEND. A chunk whose CRC fails (a file cut
// short runs into other bytes there) ends the proof: the file is Partial, up
// to an IEND found by searching on, which may be the next file's, so its end
// is only claimed. A chunk holding an unreadable block cannot be checked; the
// walk steps over it by its length. Where a chunk header itself cannot be
// read, the end is searched for as for any footer.
Outcome resolvePNG(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    Bytes buffer(static_cast<std::size_t>(searchChunkBytes));
    std::int64_t bufferStart = 0;
    std::int64_t bufferLength = 0;
    // `count` bytes at `position` (count up to the buffer's size), or nullptr
    // where the reach or the source ends first.
    auto bytesAt = [&](std::int64_t position, std::int64_t count) -> const std::uint8_t* {
        if (position + count > reach) return nullptr;
        if (position < bufferStart || position + count > bufferStart + bufferLength) {
            const std::int64_t want = std::min<std::int64_t>(searchChunkBytes, reach - position);
            bufferLength = std::max<std::int64_t>(
                0, in.read(buffer.data(), want, start + static_cast<std::uint64_t>(position)));
            bufferStart = position;
            if (bufferLength < count) return nullptr;
        }
        return buffer.data() + (position - bufferStart);
    };
    auto be32 = [](const std::uint8_t* p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    auto isLetter = [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };

    std::int64_t position = 8;
    bool lost = false;
    while (true) {
        const std::uint8_t* header = bytesAt(position, 8);
        if (!header) break;
        if (in.touchesUnreadable(start + static_cast<std::uint64_t>(position), 8))
            return resolveGeneric(in, spec, start, reach);
        const std::uint32_t length = be32(header);
        if (length > 0x7FFFFFFFu || !std::all_of(header + 4, header + 8, isLetter)) break;
        const bool last = std::memcmp(header + 4, "IEND", 4) == 0;
        const std::int64_t end = position + 12 + length;
        if (end > reach) break;
        {
            uLong crc = ::crc32(0L, header + 4, 4);
            std::int64_t done = 0;
            while (done < length) {
                const std::int64_t piece = std::min<std::int64_t>(length - done, searchChunkBytes);
                const std::uint8_t* data = bytesAt(position + 8 + done, piece);
                if (!data) break;
                crc = ::crc32(crc, data, static_cast<uInt>(piece));
                done += piece;
            }
            const std::uint8_t* stored = done == length ? bytesAt(end - 4, 4) : nullptr;
            // The chunk's bytes were read before its CRC: an unreadable block
            // among them is known by now.
            if (in.touchesUnreadable(start + static_cast<std::uint64_t>(position),
                                     static_cast<std::uint64_t>(end - position))) {
                lost = true;
            } else if (!stored || be32(stored) != static_cast<std::uint32_t>(crc)) {
                break;
            }
        }
        position = end;
        if (last) {
            if (position < spec.minBytes) return rejected();
            return found(position, RescueIntegrity::excellent);
        }
    }
    // The chunk at `position` breaks the chain.
    if (lost) return resolveGeneric(in, spec, start, reach);
    const std::int64_t searchReach = std::min(reach, footerSearchReach);
    Outcome outcome;
    if (position < searchReach) {
        static const Bytes iend{0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
        if (auto at = findFooterIn(in, start + static_cast<std::uint64_t>(position), searchReach - position, iend)) {
            return claimedEnd(position + *at + static_cast<std::int64_t>(iend.size()));
        }
    }
    return claimedEnd(std::min(reach, std::max(position, unprovenLength)));
}

namespace {

// Whether `count` PackBits bytes unpack to exactly `rowBytes` bytes: a header
// n of 0 to 127 copies n + 1 bytes, one of -1 to -127 repeats the next byte
// 1 - n times, -128 is skipped.
bool packBitsRowUnpacks(const std::uint8_t* packed, std::uint64_t count, std::uint64_t rowBytes) {
    std::uint64_t unpacked = 0;
    for (std::uint64_t at = 0; at < count;) {
        const int header = static_cast<std::int8_t>(packed[at++]);
        if (header >= 0) {
            if (at + static_cast<std::uint64_t>(header) + 1 > count) return false;
            at += static_cast<std::uint64_t>(header) + 1;
            unpacked += static_cast<std::uint64_t>(header) + 1;
        } else if (header != -128) {
            if (at + 1 > count) return false;
            at += 1;
            unpacked += static_cast<std::uint64_t>(1 - header);
        }
        if (unpacked > rowBytes) return false;
    }
    return unpacked == rowBytes;
}

// Whether the image resource blocks of a PSD tile [from, to): each a
// signature, an id, a name padded to an even length and a size, its data
// padded to an even length. Read a few KiB at a time, so a large thumbnail
// or profile is stepped over.
bool psdResourcesTile(SourceReads& in, std::uint64_t start, std::uint64_t from, std::uint64_t to,
                      SteppedOver* content = nullptr) {
    ForwardReader bytes(in, start, static_cast<std::int64_t>(to), 4 * KiB);
    auto at = [&](std::uint64_t position) { return bytes.at(static_cast<std::int64_t>(position)); };
    std::uint64_t position = from;
    while (position < to) {
        if (to - position < 12) return false;
        const int s0 = at(position), s1 = at(position + 1), s2 = at(position + 2), s3 = at(position + 3);
        if (s0 < 0x20 || s0 > 0x7E || s1 < 0x20 || s1 > 0x7E || s2 < 0x20 || s2 > 0x7E || s3 < 0x20 || s3 > 0x7E)
            return false;
        const int nameLength = at(position + 6);
        if (nameLength < 0) return false;
        const std::uint64_t sizeAt = position + 6 + ((static_cast<std::uint64_t>(nameLength) + 2) & ~std::uint64_t{1});
        if (sizeAt + 4 > to) return false;
        std::uint64_t size = 0;
        for (int k = 0; k < 4; ++k) {
            const int byte = at(sizeAt + static_cast<std::uint64_t>(k));
            if (byte < 0) return false;
            size = (size << 8) | static_cast<std::uint64_t>(byte);
        }
        // A thumbnail (after its 28-byte header, a JPEG) is the file's and
        // decodes; a short resource lies between headers that vouch for it;
        // the scan looks inside any other.
        const int id0 = at(position + 4), id1 = at(position + 5);
        const std::uint64_t id = static_cast<std::uint64_t>(std::max(id0, 0) << 8 | std::max(id1, 0));
        const auto dataAt = static_cast<std::int64_t>(sizeAt + 4);
        if (content && size > 0 && size <= to - (sizeAt + 4)) {
            if ((id == 1033 || id == 1036) && size > 28)
                content->picture(dataAt + 28, static_cast<std::int64_t>(size) - 28);
            else if (size > static_cast<std::uint64_t>(vouchedBodyBytes))
                content->unchecked(dataAt);
        }
        position = sizeAt + 4 + size + (size & 1);
    }
    return position == to;
}

// PSD: the 26-byte header, three sections that each begin with their 32-bit
// length (colour-mode data, image resources, layers and masks), then the
// merged image: raw planes of a size the header gives, or RLE rows whose
// byte counts precede them. Other compressions leave the end unknown.
Outcome resolvePSD(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 26);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    const std::uint64_t channels = RawSourceReader::readUInt16BE(*header.bytes, 12);
    const std::uint64_t height = RawSourceReader::readUInt32BE(*header.bytes, 14);
    const std::uint64_t width = RawSourceReader::readUInt32BE(*header.bytes, 18);
    const std::uint64_t depth = RawSourceReader::readUInt16BE(*header.bytes, 22);
    const auto limit = static_cast<std::uint64_t>(reach);
    std::uint64_t position = 26;
    std::uint64_t sectionAt[3] = {};
    for (int section = 0; section < 3; ++section) {
        sectionAt[section] = position;
        const auto length = in.exactly(start + position, 4);
        if (!length) return unproven(reach);
        position += 4 + std::uint64_t{RawSourceReader::readUInt32BE(*length, 0)};
        if (position > limit) return unproven(reach);
    }
    const auto compression = in.exactly(start + position, 2);
    if (!compression) return unproven(reach);
    position += 2;
    // The sections up to the image data are the file's (its thumbnail among
    // the resources); the image data's size is what the end rests on.
    const std::uint64_t imageAt = position;
    SteppedOver resources;
    auto checkedTo = [&] {
        return static_cast<std::int64_t>(
            psdResourcesTile(in, start, sectionAt[1] + 4, sectionAt[2], &resources) ? imageAt : sectionAt[1]);
    };
    // The header check bounds channels, height, width and depth: no product overflows.
    const std::uint64_t rows = channels * height;
    const std::uint32_t method = RawSourceReader::readUInt16BE(*compression, 0);
    const std::uint64_t rowBytes = (width * depth + 7) / 8;
    if (method == 0) {
        position += rowBytes * rows;
    } else if (method == 1) {
        if (position + 2 * rows > limit) return unproven(reach);
        const auto counts = in.exactly(start + position, static_cast<std::int64_t>(2 * rows));
        if (!counts) return unproven(reach);
        position += 2 * rows;
        for (std::size_t row = 0; row < rows; ++row) position += RawSourceReader::readUInt16BE(*counts, 2 * row);
        if (position > limit) return unproven(reach);
        if (position < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
        // The counts alone only claim the end: the last rows of the last
        // channel, which end the file, must unpack to a row each.
        const std::uint64_t checkedRows = std::min<std::uint64_t>(height, 8);
        std::uint64_t packedBytes = 0;
        for (std::uint64_t row = rows - checkedRows; row < rows; ++row)
            packedBytes += RawSourceReader::readUInt16BE(*counts, 2 * row);
        const auto packed = in.exactly(start + position - packedBytes, static_cast<std::int64_t>(packedBytes));
        bool unpacked = packed.has_value();
        for (std::uint64_t row = rows - checkedRows, at = 0; unpacked && row < rows; ++row) {
            const std::uint64_t count = RawSourceReader::readUInt16BE(*counts, 2 * row);
            unpacked = packBitsRowUnpacks(packed->data() + at, count, rowBytes);
            at += count;
        }
        Outcome outcome = found(static_cast<std::int64_t>(position),
                                unpacked ? RescueIntegrity::excellent : RescueIntegrity::partial);
        outcome.endClaimed = !unpacked;
        if (!unpacked) outcome.checkedTo = checkedTo();
        // The last rows prove where the image data ends, not what the other
        // rows and the layers hold: past the resources (whose thumbnail is
        // the file's), the scan looks inside them.
        if (unpacked) {
            outcome.contentCheckedTo = std::min<std::int64_t>(checkedTo(), static_cast<std::int64_t>(sectionAt[2]));
            resources.applyTo(outcome, in, start, outcome.length);
        }
        return outcome;
    } else {
        return unproven(reach);
    }
    if (position > limit) return unproven(reach);
    if (position < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
    // Raw planes carry nothing that checks their size.
    Outcome outcome = found(static_cast<std::int64_t>(position), RescueIntegrity::excellent);
    outcome.endClaimed = true;
    outcome.checkedTo = checkedTo();
    return outcome;
}

// BMP: the file header's size is only a claim; the headers and the colour
// table before the pixels are the file's.
Outcome resolveBMP(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 14);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    const std::uint64_t size = RawSourceReader::readUInt32LE(*header.bytes, 2);
    const std::uint64_t pixelOffset = RawSourceReader::readUInt32LE(*header.bytes, 10);
    if (size < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
    if (size > static_cast<std::uint64_t>(reach) || pixelOffset <= 13 || pixelOffset >= size) return rejected();
    Outcome outcome = found(static_cast<std::int64_t>(size), RescueIntegrity::excellent);
    outcome.endClaimed = true;
    outcome.checkedTo = static_cast<std::int64_t>(pixelOffset);
    return outcome;
}

// Whether `body` bytes at `at`, the last of a file, end as the picture they
// begin with does: a PNG with its IEND chunk, a JPEG 2000 file or codestream
// with its end-of-codestream marker.
bool embeddedPictureEnds(SourceReads& in, std::uint64_t at, std::int64_t body) {
    static const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const Bytes jp2 = {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' '};
    static const Bytes codestream = {0xFF, 0x4F, 0xFF, 0x51};
    static const Bytes iend = {0x00, 0x00, 0x00, 0x00, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (body < 24) return false;
    const auto head = in.exactly(at, 8);
    const auto tail = in.exactly(at + static_cast<std::uint64_t>(body) - 12, 12);
    if (!head || !tail) return false;
    if (std::equal(png.begin(), png.end(), head->begin())) return *tail == iend;
    const bool isJP2 = std::equal(jp2.begin(), jp2.end(), head->begin()) ||
                       std::equal(codestream.begin(), codestream.end(), head->begin());
    return isJP2 && (*tail)[10] == 0xFF && (*tail)[11] == 0xD9;
}

// The bytes of an icon whose elements tile it whose content a check
// verified, from its start: up to the first element nothing verifies. A PNG
// icon is verified by its chunks' CRCs (`failed` when one does not hold), a
// table of contents by naming the elements that follow it as they are; an
// element too small to hold a file needs no check. The scan looks inside the
// rest (RLE and ARGB icons, masks, JPEG 2000 icons).
ContentHeld iconElementsHold(SourceReads& in, std::uint64_t start, std::int64_t length) {
    static const Bytes pngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    constexpr std::int64_t smallestFile = 16;
    constexpr std::int64_t mostContentsBytes = 64 * KiB;
    const FileSignatureSpec* png = FileSignatureCatalog::signature("png");
    std::optional<Bytes> contents;
    std::size_t named = 0;
    for (std::int64_t position = 8; position < length;) {
        const auto element = in.exactly(start + static_cast<std::uint64_t>(position), 8);
        if (!element) return {position, false};
        const std::int64_t size = RawSourceReader::readUInt32BE(*element, 4);
        if (size < 8 || !checked::fitsWithin(position, size, length)) return {position, false};
        const std::uint64_t body = start + static_cast<std::uint64_t>(position + 8);
        // Each element after a table of contents is the one it names next.
        const bool listed = contents && named + 8 <= contents->size() &&
                            std::equal(element->begin(), element->end(), contents->begin() + static_cast<std::ptrdiff_t>(named));
        if (contents && !listed) return {8, false};
        if (contents) named += 8;
        if (std::equal(element->begin(), element->begin() + 4, "TOC ") && position == 8 && size - 8 <= mostContentsBytes &&
            (size - 8) % 8 == 0) {
            contents = in.exactly(body, size - 8);
            if (!contents) return {position, false};
        } else if (size - 8 >= static_cast<std::int64_t>(pngSignature.size())) {
            const auto head = in.exactly(body, static_cast<std::int64_t>(pngSignature.size()));
            const bool isPNG = head && *head == pngSignature;
            if (!isPNG && size - 8 >= smallestFile) return {contents ? 8 : position, false};
            if (isPNG && png) {
                const Outcome picture = resolvePNG(in, *png, body, size - 8);
                if (picture.integrity != RescueIntegrity::excellent || picture.endClaimed || picture.length != size - 8)
                    return {contents ? 8 : position, true};
            }
        }
        position += size;
    }
    // A table of contents verifies only when it names every element.
    if (contents && named != contents->size()) return {8, false};
    return {length, false};
}

// ICNS: elements of a type and a length (its own 8 bytes included) that
// tile the length the header gives. The last element's length is checked
// only where its picture ends there (a PNG's IEND, a JPEG 2000 end marker);
// otherwise it stays a claim, and the elements before it are the file's.
Outcome resolveICNS(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 8);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    Outcome outcome = lengthField(RawSourceReader::readUInt32BE(*header.bytes, 4), spec.minBytes, reach);
    if (outcome.rejected) return outcome;
    const std::int64_t length = outcome.length;
    ForwardReader bytes(in, start, length, 4 * KiB);
    std::int64_t position = 8, checkedTo = 8, lastAt = 8, lastSize = 0;
    bool unreadable = false;
    std::vector<PlacedPart> elements;
    while (length - position >= 8) {
        std::uint8_t element[8];
        bool read = true;
        for (int k = 0; k < 8 && read; ++k) {
            const int byte = bytes.at(position + k);
            read = byte >= 0;
            element[k] = static_cast<std::uint8_t>(byte);
        }
        if (!read) {
            unreadable = in.touchesUnreadable(start + static_cast<std::uint64_t>(position), 8);
            break;
        }
        const bool printable = printableFourCC(element);
        const std::int64_t size = (std::int64_t{element[4]} << 24) | (std::int64_t{element[5]} << 16) |
                                  (std::int64_t{element[6]} << 8) | element[7];
        if (!printable || size < 8 || !checked::fitsWithin(position, size, length)) break;
        checkedTo = position + 8;
        lastAt = position;
        lastSize = size;
        placePart(elements, position + 8, size - 8);
        position += size;
    }
    if (position == length && embeddedPictureEnds(in, start + static_cast<std::uint64_t>(lastAt + 8), lastSize - 8)) {
        outcome.endClaimed = false;
        // Each element's icon (a PNG, a JPEG 2000 codestream) is the icon
        // file's, never a picture of its own.
        outcome.parts = std::move(elements);
        // The elements prove where the icons lie, not what all of them hold.
        const ContentHeld held = iconElementsHold(in, start, length);
        if (held.checkedTo < length) outcome.contentCheckedTo = held.checkedTo;
        outcome.contentFailed = held.failed;
        return outcome;
    }
    if (position != length && !unreadable) outcome.integrity = RescueIntegrity::partial;
    outcome.checkedTo = checkedTo;
    return outcome;
}


bool isBoxType(const Bytes& bytes, std::size_t at) { return printableFourCC(bytes.data() + at); }

// A JPEG 2000 codestream from its SOC marker: the main header's marker
// segments, then tile-parts by their lengths up to the EOC marker. A tile-part
// of length 0 runs to the EOC, which its data cannot hold (the coder keeps
// any byte pair from FF90 up out of it). Length to the EOC's end, or nullopt.
std::optional<std::uint64_t> codestreamEnd(SourceReads& in, std::uint64_t start, std::uint64_t codestream,
                                           std::uint64_t limit) {
    const auto soc = in.exactly(start + codestream, 2);
    if (!soc || (*soc)[0] != 0xFF || (*soc)[1] != 0x4F) return std::nullopt;
    std::uint64_t position = codestream + 2;
    while (position + 2 <= limit) {
        const auto marker = in.exactly(start + position, std::min<std::uint64_t>(12, limit - position));
        if (!marker || (*marker)[0] != 0xFF) return std::nullopt;
        const std::uint8_t code = (*marker)[1];
        if (code == 0xD9) return position + 2;
        if (marker->size() < 4) return std::nullopt;
        if (code == 0x90) {
            if (marker->size() < 12) return std::nullopt;
            const std::uint64_t tilePart = RawSourceReader::readUInt32BE(*marker, 6);
            if (tilePart == 0) {
                const auto eoc = findFooterIn(in, start + position, static_cast<std::int64_t>(limit - position),
                                              Bytes{0xFF, 0xD9});
                if (!eoc) return std::nullopt;
                return position + static_cast<std::uint64_t>(*eoc) + 2;
            }
            if (tilePart < 14) return std::nullopt;
            position += tilePart;
        } else {
            const std::uint64_t length = RawSourceReader::readUInt16BE(*marker, 2);
            if (length < 2) return std::nullopt;
            position += 2 + length;
        }
    }
    return std::nullopt;
}

// JP2: boxes by their lengths (1: a 64-bit length follows the type; 0: the
// box runs to the end of the file, which only the codestream box may do, and
// then its EOC marker ends it). The file ends after the codestream box and
// the boxes of the kinds that may follow it.
Outcome resolveJP2(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    static const std::set<std::string_view> followers{"xml ", "uuid", "uinf", "jp2i", "res ", "free", "asoc"};
    const auto limit = static_cast<std::uint64_t>(reach);
    std::uint64_t position = 0;
    bool sawCodestream = false;
    std::uint64_t codestreamAt = 0;
    while (position + 8 <= limit) {
        const auto box = in.exactly(start + position, std::min<std::uint64_t>(16, limit - position));
        if (!box) return unproven(reach);
        const std::string_view type(reinterpret_cast<const char*>(box->data()) + 4, 4);
        if (sawCodestream && !followers.contains(type)) break;
        if (!isBoxType(*box, 4)) return unproven(reach);
        std::uint64_t size = RawSourceReader::readUInt32BE(*box, 0);
        if (size == 0) {
            if (type != "jp2c") return unproven(reach);
            const auto end = codestreamEnd(in, start, position + 8, limit);
            if (!end) return unproven(reach);
            codestreamAt = position + 8;
            position = *end;
            sawCodestream = true;
            break;
        }
        if (size == 1) {
            if (box->size() < 16) return unproven(reach);
            size = readUInt64BE(*box, 8);
            if (size < 16) return unproven(reach);
        } else if (size < 8) {
            return unproven(reach);
        }
        if (size > limit - position) return unproven(reach);
        if (type == "jp2c") {
            // The codestream box's length only claims its end: the codestream
            // must end there with its EOC marker.
            const std::uint64_t headerBytes = RawSourceReader::readUInt32BE(*box, 0) == 1 ? 16 : 8;
            if (codestreamEnd(in, start, position + headerBytes, position + size) != position + size) {
                return claimedEnd(static_cast<std::int64_t>(position + size));
            }
            codestreamAt = position + headerBytes;
            sawCodestream = true;
        }
        position += size;
    }
    if (!sawCodestream) return unproven(reach);
    if (position < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
    Outcome outcome = found(static_cast<std::int64_t>(position), RescueIntegrity::excellent);
    // The tile-parts' lengths lead to the end marker, but nothing here
    // decodes what they hold: the scan looks inside the codestream.
    outcome.contentCheckedTo = static_cast<std::int64_t>(codestreamAt);
    return outcome;
}

// The pictures after the first that a multi-picture (MPF) APP2 segment
// lists: `bytes` the segment from its length field on, at `segmentAt` from
// the file's start. Each as its start from the file's start and its size;
// none when the segment is no MP index or does not hold together. The
// offsets count from the MP header, the byte after "MPF\0".
std::vector<std::pair<std::int64_t, std::int64_t>> multiPictureEntries(const Bytes& bytes, std::int64_t segmentAt) {
    constexpr std::size_t headerAt = 6;  // length field and "MPF\0"
    if (bytes.size() < headerAt + 8 || std::memcmp(bytes.data() + 2, "MPF\0", 4) != 0) return {};
    const std::uint8_t* header = bytes.data() + headerAt;
    const std::size_t headerBytes = bytes.size() - headerAt;
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M')) return {};
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return little ? header[at] | header[at + 1] << 8 : header[at] << 8 | header[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    const std::uint32_t ifd = u32(4);
    if (!checked::fitsWithin(ifd, 2, headerBytes)) return {};
    const std::uint32_t count = u16(ifd);
    std::optional<std::uint32_t> entriesAt, entriesBytes;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t field = ifd + 2 + 12 * std::size_t{k};
        if (!checked::fitsWithin(field, 12, headerBytes)) return {};
        if (u16(field) == 0xB002 && u16(field + 2) == 7) {
            entriesBytes = u32(field + 4);
            entriesAt = u32(field + 8);
        }
    }
    // Sixteen bytes an entry: attributes, size, offset, two dependents.
    if (!entriesAt || *entriesBytes < 32 || *entriesBytes % 16 != 0 ||
        !checked::fitsWithin(*entriesAt, *entriesBytes, headerBytes))
        return {};
    std::vector<std::pair<std::int64_t, std::int64_t>> pictures;
    const std::int64_t base = segmentAt + static_cast<std::int64_t>(headerAt);
    for (std::uint32_t at = *entriesAt + 16; at < *entriesAt + *entriesBytes; at += 16) {
        const std::int64_t size = u32(at + 4);
        const std::int64_t offset = u32(at + 8);
        if (size == 0 || offset == 0) return {};
        pictures.emplace_back(base + offset, size);
    }
    return pictures;
}

// Whether the segment `bytes` (its length field first) of the marker `code`,
// met after a scan, may stand between two scans of a frame whose components
// are `components`: a table of the classes, ids and counts the format allows
// that fills the segment exactly, or a scan header naming components of this
// frame. Application data and comments carry nothing to check.
bool fitsBetweenScans(std::uint8_t code, const Bytes& bytes, const std::vector<std::uint8_t>& components) {
    const std::size_t length = bytes.size();
    if (code == 0xC4) {
        std::size_t at = 2;
        while (at < length) {
            if (at + 17 > length || (bytes[at] >> 4) > 1 || (bytes[at] & 0x0F) > 3) return false;
            std::size_t symbols = 0;
            for (std::size_t k = 1; k <= 16; ++k) symbols += bytes[at + k];
            if (symbols > 256) return false;
            at += 17 + symbols;
        }
        return at == length;
    }
    if (code == 0xDB) {
        std::size_t at = 2;
        while (at < length) {
            const int precision = bytes[at] >> 4;
            if (precision > 1 || (bytes[at] & 0x0F) > 3) return false;
            at += 1 + (precision ? 128 : 64);
        }
        return at == length;
    }
    if (code == 0xDD) return length == 4;
    if (code == 0xDA) {
        const std::size_t count = length > 2 ? bytes[2] : 0;
        if (count < 1 || count > 4 || length != 6 + 2 * count) return false;
        std::vector<std::uint8_t> named;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t id = bytes[3 + 2 * k];
            const std::uint8_t tables = bytes[4 + 2 * k];
            if ((tables >> 4) > 3 || (tables & 0x0F) > 3) return false;
            if (std::find(named.begin(), named.end(), id) != named.end()) return false;
            if (!components.empty() && std::find(components.begin(), components.end(), id) == components.end())
                return false;
            named.push_back(id);
        }
        return bytes[3 + 2 * count] <= 63 && bytes[4 + 2 * count] <= 63;
    }
    return code == 0xFE || (code >= 0xE0 && code <= 0xEF);
}

// The most bytes the entropy-coded data of the scan whose header is `scan`
// (its length field first) can take in the frame `frame`: every block coded
// with at most 64 codes of 16 bits, each with at most 16 bits of value (an
// end-of-band run's bits and a refinement's correction bits take no more),
// every byte of it stuffed, a restart marker after each MCU, and a little for
// fill and padding. nullopt where the headers do not give the scan's blocks.
std::optional<std::int64_t> mostScanDataBytes(const Bytes& frame, const Bytes& scan) {
    if (frame.size() < 8 || scan.size() < 3) return std::nullopt;
    const std::int64_t height = frame[3] << 8 | frame[4];
    const std::int64_t width = frame[5] << 8 | frame[6];
    const std::size_t count = frame[7];
    const std::size_t named = scan[2];
    if (height == 0 || width == 0 || count == 0 || frame.size() < 8 + 3 * count || named == 0 ||
        scan.size() < 3 + 2 * named)
        return std::nullopt;
    std::int64_t hMost = 1;
    std::int64_t vMost = 1;
    for (std::size_t k = 0; k < count; ++k) {
        hMost = std::max<std::int64_t>(hMost, frame[9 + 3 * k] >> 4);
        vMost = std::max<std::int64_t>(vMost, frame[9 + 3 * k] & 0x0F);
    }
    const auto ceilDiv = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
    const std::int64_t mcus = ceilDiv(width, 8 * hMost) * ceilDiv(height, 8 * vMost);
    std::int64_t blocks = 0;
    for (std::size_t n = 0; n < named; ++n) {
        std::size_t k = 0;
        while (k < count && frame[8 + 3 * k] != scan[3 + 2 * n]) ++k;
        if (k == count) return std::nullopt;
        const std::int64_t h = std::max(1, frame[9 + 3 * k] >> 4);
        const std::int64_t v = std::max(1, frame[9 + 3 * k] & 0x0F);
        // Dimensions are 16-bit and sampling factors at most 15: no sum here nears a wrap.
        blocks += named == 1 ? ceilDiv(ceilDiv(width * h, hMost), 8) * ceilDiv(ceilDiv(height * v, vMost), 8)
                             : mcus * h * v;
    }
    constexpr std::int64_t stuffedBlockBytes = 2 * 64 * (16 + 16) / 8;
    const auto coded = checked::multiply(blocks, stuffedBlockBytes);
    const auto restarts = checked::multiply(named == 1 ? blocks : mcus, 2);
    if (!coded || !restarts) return std::nullopt;
    return checked::add(*coded, *restarts + 64 * KiB);
}

}  // namespace

EmbeddedJPEG walkEmbeddedJPEG(SourceReads& in, std::uint64_t at, std::int64_t size) {
    if (in.workLeft() / 4 <= size + 64 * KiB) return {};
    // The walk reads the picture in the holder's budget; its scans are then
    // decoded within what its own frame and scan headers say they cost.
    JPEGScanLog log;
    const auto walk = walkJPEG(in, at, size, &log);
    if (in.ranOut()) return {};
    if (!walk || !walk->reachedTrueEOI || walk->foundBySearch) return {EmbeddedJPEG::Verdict::failed, 0};
    const JPEGScanReplay replay = decodeLoggedScans(in.fd(), in.blockSize(), at, log, in.unreadableKnown(),
                                                    structuredCheckAllowance(loggedScansWork(log), walk->length));
    if (replay.verdict == JPEGScanVerdict::broken) return {EmbeddedJPEG::Verdict::failed, 0};
    if (replay.verdict != JPEGScanVerdict::whole) return {};
    return {EmbeddedJPEG::Verdict::whole, walk->length};
}

std::optional<JPEGWalk> walkJPEG(SourceReads& in, std::uint64_t startOffset, std::int64_t maxLength,
                                 JPEGScanLog* log, JPEGWalkBounds bounds) {
    const std::int64_t limit = maxLength;
    // Searches past a break stay within the search reach.
    const std::int64_t searchLimit = bounds.searchReach >= 0 ? std::min(limit, bounds.searchReach) : limit;
    if (bounds.reached) *bounds.reached = 0;
    if (limit <= 3) return std::nullopt;
    const auto soi = in.exactly(startOffset, 2);
    if (!soi || (*soi)[0] != 0xFF || (*soi)[1] != 0xD8) return std::nullopt;
    auto at = [&](std::int64_t relative) { return startOffset + static_cast<std::uint64_t>(relative); };

    std::int64_t position = 2;
    // Where the walk fails: how far it followed the structure.
    const auto failedAt = [&bounds](std::int64_t reached) -> std::optional<JPEGWalk> {
        if (bounds.reached) *bounds.reached = reached;
        return std::nullopt;
    };
    std::optional<Bytes> frameSegment;
    int markers = 0;
    int exifSegments = 0;
    bool fallback = false;
    // After a scan only a marker that may stand between scans, with a segment
    // that fits this frame, goes on: any other byte pair there (another
    // file's start among them) breaks the chain.
    bool betweenScans = false;
    std::vector<std::uint8_t> components;
    JPEGScanCheck scans;
    scans.logInto(log);
    std::int64_t firstScanAt = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> otherPictures;
    auto finish = [&](std::int64_t length, bool foundBySearch) {
        return JPEGWalk{length, true, exifSegments, foundBySearch, scans.verdict(), firstScanAt,
                        std::move(otherPictures)};
    };
    while (!fallback) {
        if (limit < position + 2 || markers >= 256) return failedAt(position);
        const auto bytes = in.some(at(position), std::min<std::int64_t>(4, limit - position));
        if (!bytes || bytes->size() < 2) return failedAt(position);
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
        const bool mayFollowScan = code == 0xD9 || code == 0xC4 || code == 0xDB || code == 0xDD || code == 0xDA ||
                                   code == 0xFE || (code >= 0xE0 && code <= 0xEF);
        if (betweenScans && !mayFollowScan) {
            fallback = true;
            break;
        }
        if (code == 0xD8) {
            // Another image's start.
            fallback = true;
            break;
        }
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            position = segment;
        } else if (code == 0xD9) {
            return finish(segment, false);
        } else {
            if (segment + 2 > limit) return failedAt(position);
            bool lengthUnreadable = false;
            const auto lengthBytes = in.exactly(at(segment), 2, &lengthUnreadable);
            if (lengthUnreadable) {
                fallback = true;
                break;
            }
            if (!lengthBytes) return failedAt(position);
            const std::int64_t length = RawSourceReader::readUInt16BE(*lengthBytes, 0);
            if (length < 2) return failedAt(position);
            const std::int64_t next = segment + length;
            if (next > limit) {
                if (betweenScans) {
                    fallback = true;
                    break;
                }
                return failedAt(position);
            }
            const bool startOfFrame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
            const bool checked = betweenScans && code != 0xFE && (code < 0xE0 || code > 0xEF);
            std::optional<Bytes> segmentBytes;
            const bool multiPicture = code == 0xE2 && otherPictures.empty() && firstScanAt == 0;
            if (startOfFrame || checked || multiPicture || JPEGScanCheck::wantsSegment(code)) {
                segmentBytes = in.exactly(at(segment), length);
                if (checked && (!segmentBytes || !fitsBetweenScans(code, *segmentBytes, components))) {
                    fallback = true;
                    break;
                }
                // The frame's component ids, which its scans name.
                if (startOfFrame && segmentBytes) {
                    for (std::size_t k = 8; k + 2 < segmentBytes->size(); k += 3)
                        components.push_back((*segmentBytes)[k]);
                    if (!frameSegment) frameSegment = segmentBytes;
                }
            }
            scans.segment(code, segmentBytes ? &*segmentBytes : nullptr);
            // A segment before the scans whose bytes nothing checks, long
            // enough to hold a file at a sector boundary (a photo's smallest
            // after it). An EXIF segment's thumbnail is the photo's own.
            const std::uint64_t dataAt = at(segment + 2);
            const std::uint64_t sectorAt = (dataAt + 511) / 512 * 512;
            if (bounds.placedOnlyFrom && *bounds.placedOnlyFrom == 0 && firstScanAt == 0 && !betweenScans &&
                (code == 0xFE || (code >= 0xE0 && code <= 0xEF)) && sectorAt >= dataAt &&
                sectorAt - dataAt + 128 <= static_cast<std::uint64_t>(length - 2)) {
                const auto kind = code == 0xE1 ? in.exactly(dataAt, 6) : std::nullopt;
                if (!kind || std::memcmp(kind->data(), "Exif\0\0", 6) != 0) *bounds.placedOnlyFrom = position;
            }
            if (code == 0xE1) ++exifSegments;
            if (multiPicture && segmentBytes) otherPictures = multiPictureEntries(*segmentBytes, segment);
            if (code == 0xDA) {
                if (firstScanAt == 0) firstScanAt = position;
                // Entropy-coded data, decoded where the coding allows, up to
                // the marker that ends it. The zeros of an unreadable block
                // hold no FF, so the search runs on through them to the data
                // behind.
                // Past the search reach, the data is followed as far as the
                // frame's blocks can take, never to wherever an FF next lies.
                std::int64_t dataLimit = limit;
                if (bounds.searchReach >= 0) {
                    const auto most = frameSegment && segmentBytes ? mostScanDataBytes(*frameSegment, *segmentBytes)
                                                                   : std::nullopt;
                    const std::int64_t structural = most ? checked::add(next, *most).value_or(limit) : 0;
                    dataLimit = std::min(limit, std::max(searchLimit, structural));
                }
                const auto dataEnd = scans.scanData(in, startOffset, next, dataLimit);
                // Data that runs to the end of what can be read is the
                // photo's, cut there; data that runs past what the frame's
                // blocks can take is not known to be the photo's.
                if (!dataEnd) return failedAt(dataLimit == limit && !in.ranOut() ? limit : position);
                if (dataEnd->code == 0xD9) return finish(dataEnd->marker + 2, false);
                position = dataEnd->marker;
                betweenScans = true;
            } else {
                position = next;
            }
        }
        ++markers;
    }

    // A segment that does not begin with FF: look for the end-of-image marker.
    if (bounds.reached) *bounds.reached = position;
    const std::int64_t remaining = searchLimit - position;
    if (remaining < 3) return std::nullopt;
    static const Bytes eoi{0xFF, 0xD9};
    if (const auto hit = nextOccurrence(in, eoi, at(position), at(searchLimit)))
        return finish(static_cast<std::int64_t>(*hit - startOffset) + 2, true);
    return std::nullopt;
}

std::optional<Outcome> imageEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                std::int64_t reach, Working& working) {
    const std::string& id = spec.id;
    if (id == "jpeg") return resolveJPEG(in, start, reach, working);
    if (id == "png") return resolvePNG(in, spec, start, reach);
    if (id == "gif89a" || id == "gif87a") return resolveGIF(in, spec, start, reach);
    if (id == "bmp") return resolveBMP(in, spec, start, reach);
    if (id == "icns") return resolveICNS(in, spec, start, reach);
    if (id == "psd") return resolvePSD(in, spec, start, reach);
    if (id == "jp2") return resolveJP2(in, spec, start, reach);
    if (auto outcome = tiffEnd(in, spec, start, reach)) return outcome;
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends

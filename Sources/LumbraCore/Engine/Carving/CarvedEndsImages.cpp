// Where a carved image ends: JPEG, GIF, BMP, ICNS, PSD and JPEG 2000 (TIFF
// and camera RAW in CarvedEndsTiff.cpp).

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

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
        // The blocks lead into an unreadable one, past which they cannot be
        // followed: the GIF ends with it. The footer bytes 00 3B occur in any
        // data, so a pair found past the block would prove nothing.
        const auto stretchEnd =
            static_cast<std::int64_t>(in.unreadableEnd(start + static_cast<std::uint64_t>(*unreadableAt)) - start);
        return found(std::min(reach, stretchEnd), RescueIntegrity::partial);
    }
    Outcome outcome = resolveGeneric(in, spec, start, reach);
    // A footer found by search may sit inside the image data.
    if (outcome.integrity == RescueIntegrity::excellent) outcome.integrity = RescueIntegrity::good;
    return outcome;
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
    for (int section = 0; section < 3; ++section) {
        const auto length = in.exactly(start + position, 4);
        if (!length) return unproven(reach);
        position += 4 + std::uint64_t{RawSourceReader::readUInt32BE(*length, 0)};
        if (position > limit) return unproven(reach);
    }
    const auto compression = in.exactly(start + position, 2);
    if (!compression) return unproven(reach);
    position += 2;
    // The header check bounds channels, height, width and depth: no product overflows.
    const std::uint64_t rows = channels * height;
    const std::uint32_t method = RawSourceReader::readUInt16BE(*compression, 0);
    if (method == 0) {
        position += (width * depth + 7) / 8 * rows;
    } else if (method == 1) {
        if (position + 2 * rows > limit) return unproven(reach);
        const auto counts = in.exactly(start + position, static_cast<std::int64_t>(2 * rows));
        if (!counts) return unproven(reach);
        position += 2 * rows;
        for (std::size_t row = 0; row < rows; ++row) position += RawSourceReader::readUInt16BE(*counts, 2 * row);
    } else {
        return unproven(reach);
    }
    if (position > limit) return unproven(reach);
    if (position < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
    return found(static_cast<std::int64_t>(position), RescueIntegrity::excellent);
}

std::uint64_t readUInt64BE(const Bytes& bytes, std::size_t at) {
    return (std::uint64_t{RawSourceReader::readUInt32BE(bytes, at)} << 32) | RawSourceReader::readUInt32BE(bytes, at + 4);
}

bool isBoxType(const Bytes& bytes, std::size_t at) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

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
        if (type == "jp2c") sawCodestream = true;
        position += size;
    }
    if (!sawCodestream) return unproven(reach);
    if (position < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
    return found(static_cast<std::int64_t>(position), RescueIntegrity::excellent);
}

}  // namespace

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

std::optional<Outcome> imageEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                std::int64_t reach, Working& working) {
    const std::string& id = spec.id;
    if (id == "jpeg") return resolveJPEG(in, start, reach, working);
    if (id == "gif89a" || id == "gif87a") return resolveGIF(in, spec, start, reach);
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
    if (id == "icns") {
        const HeaderRead header = readHeader(in, start, 8);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        return lengthField(RawSourceReader::readUInt32BE(*header.bytes, 4), spec.minBytes, reach);
    }
    if (id == "psd") return resolvePSD(in, spec, start, reach);
    if (id == "jp2") return resolveJP2(in, spec, start, reach);
    if (auto outcome = tiffEnd(in, spec, start, reach)) return outcome;
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends

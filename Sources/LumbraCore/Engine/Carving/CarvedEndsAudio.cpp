// Where a carved audio stream ends: Ogg pages to the end of every stream
// they began, FLAC frames to the stream's sample count, MP3 frames after the
// ID3 tag (and the tags that may close the file), MIDI's header and track
// chunks, and a WAV written to a pipe, whose sizes were never filled in.

#include "LumbraCore/Engine/Carving/CarvedEndsAudio.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

bool startsWith(const Bytes& bytes, std::string_view text) {
    return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}


// The page's CRC, its own field counted as zeros.
std::uint32_t pageCRC(const Bytes& page) {
    static constexpr std::uint8_t zeros[4] = {};
    std::uint32_t crc = CarvingHeaderChecks::oggCRC(page.data(), 22);
    crc = CarvingHeaderChecks::oggCRC(zeros, 4, crc);
    return CarvingHeaderChecks::oggCRC(page.data() + 26, page.size() - 26, crc);
}

// A walk stopped by an unreadable block that found nothing past it that
// checks: the whole structures before the block, then the default length,
// up to where the scan next finds a file past the block (the block may have
// held the end).
Outcome lostInUnreadable(SourceReads& in, std::uint64_t start, std::int64_t walked, std::int64_t reach) {
    Outcome outcome = beyondUnreadable(walked, reach);
    if (const auto stretchEnd = firstUnreadableStretchEnd(in, start, outcome.length)) outcome.cutFrom = *stretchEnd;
    return outcome;
}

// The end of the unreadable stretch that the bytes [position, position +
// length) touch, relative to `start`; `position` when they touch none.
std::int64_t stretchEndFrom(const SourceReads& in, std::uint64_t start, std::int64_t position, std::int64_t length) {
    const auto at = start + static_cast<std::uint64_t>(position);
    const auto bad = in.firstUnreadable(at, at + static_cast<std::uint64_t>(std::max<std::int64_t>(length, 1)));
    return bad ? static_cast<std::int64_t>(in.unreadableEnd(*bad) - start) : position;
}

// The serials of the logical streams open in an Ogg file. A file multiplexes
// a few streams (sound, pictures, a skeleton); more than this many begun at
// once is no file.
class OpenStreams {
public:
    static constexpr std::size_t capacity = 16;
    bool contains(std::uint32_t serial) const {
        return std::find(serials_.begin(), serials_.begin() + count_, serial) != serials_.begin() + count_;
    }
    bool add(std::uint32_t serial) {
        if (count_ == capacity) return false;
        serials_[count_++] = serial;
        return true;
    }
    void remove(std::uint32_t serial) {
        const auto end = serials_.begin() + count_;
        const auto found = std::find(serials_.begin(), end, serial);
        if (found == end) return;
        *found = serials_[--count_];
    }
    bool empty() const { return count_ == 0; }

private:
    std::array<std::uint32_t, capacity> serials_{};
    std::size_t count_ = 0;
};

// The longest an Ogg page can be: its header, 255 lacing values of 255.
constexpr std::int64_t oggPageMaximum = 27 + 255 + 255 * 255;

struct OggPage {
    enum class Kind { page, noPage, unreadable } kind = Kind::noPage;
    std::int64_t bytes = 0;
    std::uint32_t serial = 0;
    int flags = 0;
};

// The page at `position` whose CRC matches, within the reach.
OggPage readOggPage(SourceReads& in, std::uint64_t start, std::int64_t position, std::int64_t reach) {
    OggPage page;
    if (reach - position < 27) return page;
    const std::uint64_t at = start + static_cast<std::uint64_t>(position);
    bool lost = false;
    const auto header = in.exactly(at, 27, &lost);
    if (lost) page.kind = OggPage::Kind::unreadable;
    if (!header || !startsWith(*header, "OggS") || (*header)[4] != 0 || ((*header)[5] & 0xF8) != 0) return page;
    const int segments = (*header)[26];
    const auto table = in.exactly(at + 27, segments, &lost);
    if (lost) page.kind = OggPage::Kind::unreadable;
    if (!table) return page;
    std::int64_t pageBytes = 27 + segments;
    for (std::uint8_t lacing : *table) pageBytes += lacing;
    if (pageBytes > reach - position) return page;
    const auto bytes = in.exactly(at, pageBytes, &lost);
    if (lost) page.kind = OggPage::Kind::unreadable;
    if (!bytes || pageCRC(*bytes) != RawSourceReader::readUInt32LE(*bytes, 22)) return page;
    page.kind = OggPage::Kind::page;
    page.bytes = pageBytes;
    page.serial = RawSourceReader::readUInt32LE(*bytes, 14);
    page.flags = (*bytes)[5];
    return page;
}

// Past an unreadable block inside an Ogg file: the first page after it whose
// CRC matches and that goes on a stream still open. It begins within one
// page's length of the block's end.
std::optional<std::int64_t> resumeOgg(SourceReads& in, std::uint64_t start, std::int64_t from, std::int64_t reach,
                                      const OpenStreams& open) {
    ForwardReader bytes(in, start, std::min(reach, from + oggPageMaximum + 4));
    for (std::int64_t at = bytes.find(from, 'O'); at >= 0; at = bytes.find(at + 1, 'O')) {
        if (bytes.at(at + 1) != 'g' || bytes.at(at + 2) != 'g' || bytes.at(at + 3) != 'S') continue;
        const OggPage page = readOggPage(in, start, at, reach);
        if (page.kind == OggPage::Kind::page && (page.flags & 0x02) == 0 && open.contains(page.serial)) return at;
    }
    return std::nullopt;
}

// Ogg: pages (a 27-byte header, the segment table, the body) whose CRCs
// match, to the end-of-stream page of every stream that began in the file.
// Every stream begins before any stream's data: a beginning page after data
// pages, or a page of a stream that did not begin here, belongs to another
// file. Once every stream has ended, a beginning page that follows at once
// chains a new group of streams to the file. An unreadable block costs the
// pages it holds: the walk resumes at the next page past it.
Outcome resolveOgg(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    OpenStreams open;
    bool dataSeen = false;
    bool ended = false;  // every stream begun so far has ended
    std::int64_t position = 0;
    for (;;) {
        const OggPage page = readOggPage(in, start, position, reach);
        const bool begins = page.kind == OggPage::Kind::page && (page.flags & 0x02) != 0;
        if (ended) {
            if (!begins) return found(position, RescueIntegrity::excellent);
            ended = false;
            dataSeen = false;
        }
        if (page.kind == OggPage::Kind::unreadable) {
            const std::int64_t resumeAt = stretchEndFrom(in, start, position, oggPageMaximum);
            const auto resumed = resumeAt > position ? resumeOgg(in, start, resumeAt, reach, open) : std::nullopt;
            if (!resumed) return lostInUnreadable(in, start, position, reach);
            position = *resumed;
            continue;
        }
        if (page.kind != OggPage::Kind::page) break;
        if (begins) {
            if (dataSeen || open.contains(page.serial) || !open.add(page.serial)) break;
        } else if (open.contains(page.serial)) {
            dataSeen = true;
        } else {
            break;
        }
        position += page.bytes;
        if ((page.flags & 0x04) != 0) {
            open.remove(page.serial);
            ended = open.empty();
        }
    }
    return found(position, RescueIntegrity::partial);
}

// MIDI: the header chunk by its length, then chunks by theirs until the
// header's number of track chunks has been passed. Every track chunk ends
// with the End of Track event (FF 2F 00): a track whose last bytes are not
// that was cut, and what its length claims is only a claim.
Outcome resolveMIDI(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 14);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    const std::uint32_t headerLength = RawSourceReader::readUInt32BE(*header.bytes, 4);
    if (headerLength < 6 || headerLength > static_cast<std::uint64_t>(reach - 8)) return rejected();
    const int tracks = RawSourceReader::readUInt16BE(*header.bytes, 10);
    std::int64_t position = 8 + static_cast<std::int64_t>(headerLength);

    for (int seen = 0; seen < tracks;) {
        if (reach - position < 8) return found(reach, RescueIntegrity::partial);
        bool lost = false;
        const auto chunk = in.exactly(start + static_cast<std::uint64_t>(position), 8, &lost);
        if (lost) return beyondUnreadable(position, reach);
        if (!chunk || !(chunk->size() >= 4 && printableFourCC(chunk->data()))) return found(position, RescueIntegrity::partial);
        const std::uint32_t length = RawSourceReader::readUInt32BE(*chunk, 4);
        if (length > static_cast<std::uint64_t>(reach - position - 8)) return beyondUnreadable(position, reach);
        const std::int64_t end = position + 8 + static_cast<std::int64_t>(length);
        if (startsWith(*chunk, "MTrk")) {
            ++seen;
            const auto last = length >= 3 ? in.exactly(start + static_cast<std::uint64_t>(end - 3), 3, &lost)
                                           : std::nullopt;
            if (lost) return beyondUnreadable(position, reach);
            if (!last || (*last)[0] != 0xFF || (*last)[1] != 0x2F || (*last)[2] != 0x00) return claimedEnd(end);
        }
        position = end;
    }
    // The chunks and their End of Track events prove where the tracks lie,
    // not what they hold: the scan looks inside every track.
    Outcome outcome = found(position, RescueIntegrity::excellent);
    outcome.contentCheckedTo = 8 + static_cast<std::int64_t>(headerLength);
    return outcome;
}

// MPEG audio frame headers: the frame length from the version, the layer,
// the bit rate, the sample rate and the padding bit. Frames of one stream
// keep their version, layer and sample rate.
struct MPEGFrame {
    int version = 0;  // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
    int layer = 0;    // 3 = layer I, 2 = layer II, 1 = layer III
    int sampleRateIndex = 0;
    std::int64_t length = 0;
    /// Where an encoder's "Xing" or "Info" tag would lie in the frame: after
    /// the header, its CRC and the layer III side information.
    std::int64_t tagAt = 0;
};

std::optional<MPEGFrame> mpegFrame(const std::uint8_t h[4]) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    MPEGFrame frame;
    frame.version = (h[1] >> 3) & 3;
    frame.layer = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4;
    frame.sampleRateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // Free-format frames (bit rate index 0) give no length.
    if (frame.version == 1 || frame.layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
        frame.sampleRateIndex == 3)
        return std::nullopt;
    static constexpr int kbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layers II, III
    };
    static constexpr int rates[3] = {44100, 48000, 32000};
    const bool mpeg1 = frame.version == 3;
    const int row = mpeg1 ? 3 - frame.layer : (frame.layer == 3 ? 3 : 4);
    const std::int64_t bitsPerSecond = std::int64_t{kbps[row][bitrateIndex]} * 1000;
    const int divisor = frame.version == 3 ? 1 : frame.version == 2 ? 2 : 4;
    const std::int64_t sampleRate = rates[frame.sampleRateIndex] / divisor;
    if (frame.layer == 3) {
        frame.length = (12 * bitsPerSecond / sampleRate + padding) * 4;
    } else {
        const int factor = (frame.layer == 1 && !mpeg1) ? 72 : 144;
        frame.length = factor * bitsPerSecond / sampleRate + padding;
    }
    const bool mono = (h[3] >> 6) == 3;
    const int sideInformation = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    frame.tagAt = 4 + ((h[1] & 1) == 0 ? 2 : 0) + sideInformation;
    return frame;
}

// The stream's length in bytes from its first frame, where the encoder wrote
// it into that frame's "Xing" or "Info" tag; 0 when it did not.
std::uint32_t declaredStreamBytes(SourceReads& in, std::uint64_t frameAt, const MPEGFrame& frame) {
    if (frame.layer != 1 || frame.tagAt + 16 > frame.length) return 0;
    const auto tag = in.exactly(frameAt + static_cast<std::uint64_t>(frame.tagAt), 16);
    if (!tag || !(startsWith(*tag, "Xing") || startsWith(*tag, "Info"))) return 0;
    const std::uint32_t flags = RawSourceReader::readUInt32BE(*tag, 4);
    if ((flags & 2) == 0) return 0;
    return RawSourceReader::readUInt32BE(*tag, (flags & 1) != 0 ? 12 : 8);
}

// The frame header at `position`, when its four bytes were read.
struct FrameHeaderAt {
    std::optional<MPEGFrame> frame;
    bool read = false;
};

FrameHeaderAt frameHeaderAt(ForwardReader& bytes, std::int64_t position, std::uint8_t h[4]) {
    FrameHeaderAt header;
    header.read = true;
    for (int k = 0; k < 4; ++k) {
        const int byte = bytes.at(position + k);
        if (byte < 0) header.read = false;
        h[k] = static_cast<std::uint8_t>(std::max(byte, 0));
    }
    if (header.read) header.frame = mpegFrame(h);
    return header;
}

bool sameStream(const MPEGFrame& frame, const MPEGFrame& first) {
    return frame.version == first.version && frame.layer == first.layer &&
           frame.sampleRateIndex == first.sampleRateIndex;
}

// The longest MPEG audio frame (layer II at 384 kbit/s and 8 kHz) is under
// 7 KiB.
constexpr std::int64_t mpegFrameMaximum = 8 * KiB;
// Frames in a row that a resumed walk needs to see before it trusts them.
constexpr int resumeChain = 4;

// Past an unreadable block inside an MP3: the first position, within one
// frame's length of the block's end, where frames of the stream follow each
// other by their lengths several times in a row.
std::optional<std::int64_t> resumeMP3(ForwardReader& bytes, std::int64_t from, std::int64_t reach,
                                      const MPEGFrame& first) {
    const std::int64_t last = std::min(reach, from + mpegFrameMaximum);
    for (std::int64_t at = bytes.find(from, 0xFF); at >= 0 && at < last; at = bytes.find(at + 1, 0xFF)) {
        std::int64_t next = at;
        int chain = 0;
        for (; chain < resumeChain; ++chain) {
            std::uint8_t h[4];
            const FrameHeaderAt header = frameHeaderAt(bytes, next, h);
            if (!header.frame || !sameStream(*header.frame, first) || header.frame->length > reach - next) break;
            next += header.frame->length;
        }
        if (chain == resumeChain) return at;
    }
    return std::nullopt;
}

// The frames of an ID3v2.3 or 2.4 tag whose body is the `size` bytes at
// `at`: each a header and a body by its size, one after another up to the
// padding, which holds zeros to the tag's end. An attached picture is the
// file's and decodes; a short body lies between headers that vouch for it.
// Any other long body, a tag that is unsynchronised or carries an extended
// header, and whatever follows frames that stop following each other or
// padding that is not zeros (a tagger may leave an old tag's bytes there),
// is looked inside.
void checkID3Frames(SourceReads& in, std::uint64_t start, const Bytes& tag, std::int64_t at, std::int64_t size,
                    SteppedOver& content) {
    const int version = tag[3];
    if ((version != 3 && version != 4) || (tag[5] & 0xC0) != 0) {
        if (size > 0) content.unchecked(at);
        return;
    }
    const std::int64_t end = at + size;
    std::int64_t position = at;
    while (end - position >= 10) {
        const auto header = in.exactly(start + static_cast<std::uint64_t>(position), 10);
        if (!header) {
            content.unchecked(position);
            return;
        }
        const Bytes& h = *header;
        if (h[0] == 0) break;  // the padding
        for (int k = 0; k < 4; ++k) {
            if (!((h[k] >= 'A' && h[k] <= 'Z') || (h[k] >= '0' && h[k] <= '9'))) {
                content.unchecked(position);
                return;
            }
        }
        std::int64_t bodyBytes = 0;
        if (version == 4) {
            for (int k = 4; k < 8; ++k) bodyBytes = (bodyBytes << 7) | (h[static_cast<std::size_t>(k)] & 0x7F);
        } else {
            bodyBytes = RawSourceReader::readUInt32BE(h, 4);
        }
        const std::int64_t bodyAt = position + 10;
        if (bodyBytes > end - bodyAt) {
            content.unchecked(position);
            return;
        }
        // Compressed, encrypted or unsynchronised bodies hold other bytes
        // than they give.
        const bool coded = version == 3 ? (h[9] & 0xC0) != 0 : (h[9] & 0x0E) != 0;
        if (std::memcmp(h.data(), "APIC", 4) == 0 && !coded && bodyBytes > vouchedBodyBytes) {
            // The text encoding, the MIME type to its zero, the picture's
            // type, the description to its terminator, then the picture.
            const auto lead = in.some(start + static_cast<std::uint64_t>(bodyAt), std::min<std::int64_t>(bodyBytes, 4 * KiB));
            std::optional<std::int64_t> pictureAt;
            if (lead && !lead->empty()) {
                const Bytes& b = *lead;
                const bool wide = b[0] == 1 || b[0] == 2;
                const auto mimeEnd = std::find(b.begin() + 1, b.end(), 0);
                std::size_t k = static_cast<std::size_t>(mimeEnd - b.begin()) + 2;
                for (; k + (wide ? 1 : 0) < b.size(); k += wide ? 2 : 1) {
                    if (b[k] == 0 && (!wide || b[k + 1] == 0)) {
                        pictureAt = bodyAt + static_cast<std::int64_t>(k + (wide ? 2 : 1));
                        break;
                    }
                }
            }
            if (pictureAt) content.picture(*pictureAt, bodyAt + bodyBytes - *pictureAt);
            else content.unchecked(bodyAt);
        } else if (bodyBytes > vouchedBodyBytes) {
            content.unchecked(bodyAt);
        }
        position = bodyAt + bodyBytes;
    }
    if (position < end) content.padding(position, end - position, false);
}

// MP3: the ID3v2 tag by its size (and footer), the frames by their lengths
// to the first bytes that are no frame of the stream, then an APE tag and a
// 128-byte ID3v1 tag where they follow. Where the first frame says how long
// the stream is, frames that stop short of that are a file cut short. An
// unreadable block costs the frames it holds: the walk resumes at the chain
// of frames past it.
Outcome resolveMP3(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    std::int64_t position = 0;
    SteppedOver content;
    for (;;) {  // the tag, and any tag written right after it
        bool lost = false;
        const auto tag = in.exactly(start + static_cast<std::uint64_t>(position), 10, &lost);
        if (lost) return beyondUnreadable(position, reach);
        if (!tag || !startsWith(*tag, "ID3")) break;
        std::int64_t size = 0;
        for (int k = 6; k < 10; ++k) size = (size << 7) | ((*tag)[k] & 0x7F);
        const bool footer = (*tag)[3] == 4 && ((*tag)[5] & 0x10) != 0;
        if (position + 10 + size <= reach) checkID3Frames(in, start, *tag, position + 10, size, content);
        position += 10 + size + (footer ? 10 : 0);
        if (position >= reach) return found(reach, RescueIntegrity::partial);
    }
    ForwardReader bytes(in, start, reach);
    std::optional<MPEGFrame> first;
    std::optional<std::int64_t> declaredEnd;
    bool cut = false;
    for (;;) {
        std::uint8_t h[4];
        const FrameHeaderAt header = frameHeaderAt(bytes, position, h);
        if (!header.read) {
            if (in.touchesUnreadable(start + static_cast<std::uint64_t>(position), 4)) {
                const std::int64_t resumeAt = stretchEndFrom(in, start, position, 4);
                const auto resumed = first ? resumeMP3(bytes, resumeAt, reach, *first) : std::nullopt;
                if (!resumed) return lostInUnreadable(in, start, position, reach);
                position = *resumed;
                continue;
            }
            cut = position != reach && position + 4 > reach && h[0] == 0xFF;
            break;
        }
        const auto& frame = header.frame;
        if (!frame || (first && !sameStream(*frame, *first))) break;
        if (frame->length > reach - position) {
            cut = true;
            break;
        }
        if (!first) {
            first = frame;
            const std::uint64_t frameAt = start + static_cast<std::uint64_t>(position);
            if (const std::uint32_t streamBytes = declaredStreamBytes(in, frameAt, *frame))
                declaredEnd = position + std::int64_t{streamBytes};
        }
        position += frame->length;
    }
    if (!first) return unproven(reach);
    // Encoders differ on whether that length counts the tag's own frame or
    // the tags around the stream: only frames that stop short of it tell.
    if (declaredEnd && position < *declaredEnd) cut = true;
    bool lost = false;
    if (reach - position >= 32) {
        if (const auto ape = in.exactly(start + static_cast<std::uint64_t>(position), 32, &lost);
            ape && startsWith(*ape, "APETAGEX") && (RawSourceReader::readUInt32LE(*ape, 20) & 0x20000000u) != 0) {
            // A header (the flag's bit 29): the size counts the items and the footer.
            const std::uint32_t size = RawSourceReader::readUInt32LE(*ape, 12);
            if (size <= static_cast<std::uint64_t>(reach - position - 32)) position += 32 + size;
        }
    }
    if (const auto tag = in.exactly(start + static_cast<std::uint64_t>(position), 3, &lost);
        tag && startsWith(*tag, "TAG") && reach - position >= 128)
        position += 128;
    if (lost) return beyondUnreadable(position, reach);
    Outcome outcome = found(position, cut ? RescueIntegrity::partial : RescueIntegrity::excellent);
    content.applyTo(outcome, in, start, position);
    return outcome;
}

}  // namespace

void SteppedOver::applyTo(Outcome& outcome, const SourceReads& in, std::uint64_t start, std::int64_t whole) const {
    if (uncheckedFrom)
        outcome.contentCheckedTo = std::min(*uncheckedFrom, outcome.contentCheckedTo.value_or(*uncheckedFrom));
    outcome.contentFailed = outcome.contentFailed || failed;
    for (const PlacedPart& part : parts) placePart(outcome.parts, part.at, part.length);
    if (pending.empty()) return;
    const auto heldBytes = static_cast<std::int64_t>(pending.size() * sizeof(Pending));
    checkContentApart(outcome, in, whole, heldBytes, [start, whole, pending = pending](SourceReads& reads) {
        return checkSteppedOver(reads, start, pending, whole);
    });
}

namespace {

enum class Held { verified, unverified, failed };

Held pictureHolds(SourceReads& in, std::uint64_t start, std::int64_t at, std::int64_t size) {
    static const Bytes pngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const std::uint64_t from = start + static_cast<std::uint64_t>(at);
    const auto head = in.some(from, std::min<std::int64_t>(size, 8));
    if (!head || head->size() < 2) return Held::unverified;
    if (*head == pngSignature) {
        // Its chunks by their CRCs to IEND; a chunk the reads could not
        // give (an unreadable block, the budget spent) checks nothing.
        const FileSignatureSpec* png = FileSignatureCatalog::signature("png");
        if (!png) return Held::unverified;
        const Outcome picture = resolvePNG(in, *png, from, size);
        if (in.ranOut() || in.touchesUnreadable(from, static_cast<std::uint64_t>(size))) return Held::unverified;
        if (picture.rejected || picture.integrity != RescueIntegrity::excellent || picture.endClaimed)
            return Held::failed;
        return picture.length + vouchedBodyBytes >= size ? Held::verified : Held::unverified;
    }
    if ((*head)[0] != 0xFF || (*head)[1] != 0xD8) return Held::unverified;
    const EmbeddedJPEG jpeg = walkEmbeddedJPEG(in, from, size);
    if (jpeg.verdict == EmbeddedJPEG::Verdict::failed) return Held::failed;
    // A picture that ends well before its place does leaves bytes no check
    // covers.
    return jpeg.verdict == EmbeddedJPEG::Verdict::whole && jpeg.length + vouchedBodyBytes >= size ? Held::verified
                                                                                                 : Held::unverified;
}

// Where padding first holds other bytes than zeros (from the piece that
// holds them), or where it could not be read; nullopt when it is all zeros.
std::optional<std::pair<std::int64_t, Held>> paddingHolds(SourceReads& in, std::uint64_t start, std::int64_t at,
                                                          std::int64_t size) {
    constexpr std::int64_t piece = 64 * KiB;
    for (std::int64_t done = 0; done < size; done += piece) {
        const std::int64_t count = std::min(piece, size - done);
        const auto bytes = in.exactly(start + static_cast<std::uint64_t>(at + done), count);
        if (!bytes) return std::pair(at + done, Held::unverified);
        if (std::any_of(bytes->begin(), bytes->end(), [](std::uint8_t byte) { return byte != 0; }))
            return std::pair(at + done, Held::failed);
    }
    return std::nullopt;
}

}  // namespace

ContentHeld checkSteppedOver(SourceReads& in, std::uint64_t start, const std::vector<SteppedOver::Pending>& pending,
                             std::int64_t whole) {
    ContentHeld content{whole, false};
    for (const SteppedOver::Pending& part : pending) {
        std::optional<std::pair<std::int64_t, Held>> missed;
        if (part.padding) {
            missed = paddingHolds(in, start, part.at, part.size);
            if (missed && !part.zerosRequired) missed->second = Held::unverified;
        } else if (const Held held = pictureHolds(in, start, part.at, part.size); held != Held::verified) {
            missed = std::pair(part.at, held);
        }
        if (!missed) continue;
        content.checkedTo = std::min(content.checkedTo, missed->first);
        content.failed = content.failed || missed->second == Held::failed;
    }
    return content;
}

namespace {

// FLAC's frame header CRC-8 (polynomial 0x07) and frame CRC-16 (0x8005),
// most significant bit first, from zero.
constexpr std::array<std::uint8_t, 256> crc8Table = [] {
    std::array<std::uint8_t, 256> table{};
    for (int n = 0; n < 256; ++n) {
        int c = n;
        for (int k = 0; k < 8; ++k) c = (c & 0x80) ? ((c << 1) ^ 0x07) & 0xFF : (c << 1) & 0xFF;
        table[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(c);
    }
    return table;
}();

constexpr std::array<std::uint16_t, 256> crc16Table = [] {
    std::array<std::uint16_t, 256> table{};
    for (int n = 0; n < 256; ++n) {
        int c = n << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) & 0xFFFF : (c << 1) & 0xFFFF;
        table[static_cast<std::size_t>(n)] = static_cast<std::uint16_t>(c);
    }
    return table;
}();

// Bits read forward, most significant first, through the forward reader.
class BitReader {
public:
    BitReader(ForwardReader& bytes, std::int64_t position) : bytes_(bytes), start_(position), next_(position) {}

    /// `count` bits (at most 32) as a number; 0 once a read failed.
    std::uint32_t read(int count) {
        while (bits_ < count) {
            if (failed_ || !load()) return 0;
        }
        bits_ -= count;
        return count == 0 ? 0 : static_cast<std::uint32_t>((cache_ >> bits_) & ((std::uint64_t{1} << count) - 1));
    }

    void skip(std::uint64_t count) {
        for (; count > 32 && !failed_; count -= 32) read(32);
        if (!failed_) read(static_cast<int>(count));
    }

    /// The number of zero bits before the next set bit, which is consumed.
    std::uint32_t unary() {
        std::uint32_t zeros = 0;
        for (;;) {
            if (failed_ || (bits_ == 0 && !load())) return 0;
            const std::uint64_t valid = cache_ & ((std::uint64_t{1} << bits_) - 1);
            if (valid == 0) {
                zeros += static_cast<std::uint32_t>(bits_);
                bits_ = 0;
                if (zeros > (1u << 20)) {  // no stream codes a run this long
                    failed_ = true;
                    return 0;
                }
                continue;
            }
            const int top = 63 - __builtin_clzll(valid);
            zeros += static_cast<std::uint32_t>(bits_ - 1 - top);
            bits_ = top;
            return zeros;
        }
    }

    void alignToByte() { bits_ -= bits_ % 8; }
    /// The position of the next whole byte (after `alignToByte`).
    std::int64_t bytePosition() const { return next_ - bits_ / 8; }
    bool failed() const { return failed_; }
    /// The byte that could not be read, once a read failed.
    std::int64_t failedAt() const { return next_; }
    /// The CRC-16 of the bytes read from the start up to `end` (which lies
    /// at most 8 bytes behind the last byte loaded).
    std::uint16_t crc16To(std::int64_t end) const {
        return end <= start_ ? 0 : crcAfter_[static_cast<std::size_t>((end - 1) & 7)];
    }

private:
    bool load() {
        const int byte = bytes_.at(next_);
        if (byte < 0) {
            failed_ = true;
            return false;
        }
        crc16_ = static_cast<std::uint16_t>((crc16_ << 8) ^ crc16Table[((crc16_ >> 8) ^ byte) & 0xFF]);
        crcAfter_[static_cast<std::size_t>(next_ & 7)] = crc16_;
        ++next_;
        cache_ = (cache_ << 8) | static_cast<std::uint64_t>(byte);
        bits_ += 8;
        return true;
    }

    ForwardReader& bytes_;
    std::int64_t start_;
    std::int64_t next_;
    std::uint64_t cache_ = 0;
    int bits_ = 0;
    bool failed_ = false;
    std::uint16_t crc16_ = 0;
    std::array<std::uint16_t, 8> crcAfter_{};
};

struct StreamInfo {
    int minBlock = 0;
    int maxBlock = 0;
    std::int64_t maxFrame = 0;  ///< bytes; 0 when unknown
    int bitsPerSample = 0;
    std::uint64_t totalSamples = 0;
};

enum class FrameRead { frame, noFrame };

struct FLACFrame {
    FrameRead result = FrameRead::noFrame;
    /// Where a read failed: an unreadable block, or the end of the reach.
    std::optional<std::int64_t> failedAt;
    std::int64_t end = 0;
    std::uint32_t blockSize = 0;
    int blocking = 0;
    /// The frame's number (fixed block size) or its first sample's
    /// (variable block size), from its header.
    std::uint64_t number = 0;
};

// The residual of a subframe: Rice-coded partitions, each with its own
// parameter or an escape to plain numbers.
bool skipResidual(BitReader& bits, std::uint32_t blockSize, std::uint32_t order) {
    const std::uint32_t method = bits.read(2);
    if (method > 1) return false;
    const int parameterBits = method == 0 ? 4 : 5;
    const std::uint32_t escape = method == 0 ? 15 : 31;
    const std::uint32_t partitionOrder = bits.read(4);
    const std::uint32_t perPartition = blockSize >> partitionOrder;
    if ((perPartition << partitionOrder) != blockSize || perPartition < order) return false;
    for (std::uint32_t partition = 0; partition < (1u << partitionOrder) && !bits.failed(); ++partition) {
        const std::uint32_t samples = perPartition - (partition == 0 ? order : 0);
        const std::uint32_t parameter = bits.read(parameterBits);
        if (parameter == escape) {
            bits.skip(std::uint64_t{samples} * bits.read(5));
            continue;
        }
        for (std::uint32_t k = 0; k < samples && !bits.failed(); ++k) {
            bits.unary();
            bits.read(static_cast<int>(parameter));
        }
    }
    return true;
}

// One frame from `position`: its header (with a matching CRC-8), its
// subframes, read through without decoding, and its CRC-16.
FLACFrame readFLACFrame(ForwardReader& bytes, std::int64_t position, const StreamInfo& info) {
    FLACFrame frame;
    BitReader bits(bytes, position);
    auto failed = [&] {
        if (bits.failed()) frame.failedAt = bits.failedAt();
        return frame;
    };
    if (bits.read(14) != 0x3FFE || bits.read(1) != 0) return failed();
    frame.blocking = static_cast<int>(bits.read(1));
    const std::uint32_t blockCode = bits.read(4), rateCode = bits.read(4);
    const std::uint32_t channelCode = bits.read(4), sizeCode = bits.read(3);
    if (bits.read(1) != 0 || blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3) return failed();
    const std::uint32_t lead = bits.read(8);
    int more = 0;
    if (lead == 0xFF || (lead & 0xC0) == 0x80) return failed();
    while (more < 6 && (lead & (0x40u >> more)) != 0 && (lead & 0x80) != 0) ++more;
    frame.number = lead & ((lead & 0x80) != 0 ? (0x3Fu >> more) : 0x7Fu);
    for (int k = 0; k < more; ++k) {
        const std::uint32_t next = bits.read(8);
        if ((next & 0xC0) != 0x80) return failed();
        frame.number = (frame.number << 6) | (next & 0x3F);
    }
    if (blockCode == 1) frame.blockSize = 192;
    else if (blockCode <= 5) frame.blockSize = 576u << (blockCode - 2);
    else if (blockCode == 6) frame.blockSize = bits.read(8) + 1;
    else if (blockCode == 7) frame.blockSize = bits.read(16) + 1;
    else frame.blockSize = 256u << (blockCode - 8);
    if (rateCode == 12) bits.read(8);
    else if (rateCode == 13 || rateCode == 14) bits.read(16);
    const std::int64_t headerEnd = bits.bytePosition();
    const std::uint32_t storedCRC8 = bits.read(8);
    if (bits.failed()) return failed();
    std::uint8_t crc8 = 0;
    for (std::int64_t at = position; at < headerEnd; ++at)
        crc8 = crc8Table[static_cast<std::uint8_t>(crc8 ^ bytes.at(at))];
    if (crc8 != storedCRC8) return failed();

    static constexpr int sampleBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    const int bitsPerSample = sizeCode == 0 ? info.bitsPerSample : sampleBits[sizeCode];
    const int channels = channelCode < 8 ? static_cast<int>(channelCode) + 1 : 2;
    for (int channel = 0; channel < channels; ++channel) {
        // The side channel of a stereo pair carries one bit more.
        const bool side = (channelCode == 8 && channel == 1) || (channelCode == 9 && channel == 0) ||
                          (channelCode == 10 && channel == 1);
        int subframeBits = bitsPerSample + (side ? 1 : 0);
        if (bits.read(1) != 0) return failed();
        const std::uint32_t type = bits.read(6);
        if (bits.read(1) != 0) subframeBits -= static_cast<int>(bits.unary()) + 1;
        if (subframeBits <= 0 || bits.failed()) return failed();
        const auto warmUp = [&](std::uint32_t order) {
            bits.skip(std::uint64_t{order} * static_cast<std::uint64_t>(subframeBits));
        };
        if (type == 0) {
            bits.skip(static_cast<std::uint64_t>(subframeBits));
        } else if (type == 1) {
            bits.skip(std::uint64_t{frame.blockSize} * static_cast<std::uint64_t>(subframeBits));
        } else if (type >= 8 && type <= 12) {
            warmUp(type - 8);
            if (!skipResidual(bits, frame.blockSize, type - 8)) return failed();
        } else if (type >= 32) {
            const std::uint32_t order = type - 31;
            warmUp(order);
            const std::uint32_t precision = bits.read(4);
            if (precision == 15) return failed();
            bits.read(5);
            bits.skip(std::uint64_t{order} * (precision + 1));
            if (!skipResidual(bits, frame.blockSize, order)) return failed();
        } else {
            return failed();
        }
        if (bits.failed()) return failed();
    }
    bits.alignToByte();
    bits.read(16);
    if (bits.failed()) return failed();
    // Taken over the frame and its own CRC, the CRC comes out zero.
    const std::int64_t end = bits.bytePosition();
    if (bits.crc16To(end) != 0) return failed();
    frame.result = FrameRead::frame;
    frame.end = end;
    return frame;
}

// The samples a stream holds up to the end of `frame`, by the number in
// its header: a fixed-size frame counts frames of the stream's block size.
std::uint64_t samplesThrough(const FLACFrame& frame, const StreamInfo& info) {
    const std::uint64_t first = frame.blocking == 0 ? frame.number * static_cast<std::uint64_t>(info.maxBlock)
                                                    : frame.number;
    return first + frame.blockSize;
}

// Past an unreadable block inside a FLAC stream: the first frame after it,
// within one frame's length of the block's end, whose header CRC-8 and frame
// CRC-16 match and whose number comes after the samples already walked.
std::optional<FLACFrame> resumeFLAC(ForwardReader& bytes, std::int64_t from, std::int64_t reach,
                                    const StreamInfo& info, const FLACFrame& previous, std::uint64_t samples) {
    const std::int64_t last = std::min(reach, from + (info.maxFrame > 0 ? info.maxFrame : 1 * MiB));
    for (std::int64_t at = bytes.find(from, 0xFF); at >= 0 && at < last; at = bytes.find(at + 1, 0xFF)) {
        const int second = bytes.at(at + 1);
        if (second < 0 || (second & 0xFE) != 0xF8) continue;
        FLACFrame frame = readFLACFrame(bytes, at, info);
        if (frame.result != FrameRead::frame || frame.blocking != previous.blocking) continue;
        const std::uint64_t through = samplesThrough(frame, info);
        if (through <= samples || (info.totalSamples != 0 && through > info.totalSamples)) continue;
        return frame;
    }
    return std::nullopt;
}

// What a FLAC metadata block after STREAMINFO holds, by its type: padding
// holds zeros, a picture block's picture is the file's and decodes, and a
// short block lies between headers that vouch for it; the frames' CRCs
// check the rest. Any other long block (an application's, a cue sheet, a
// long comment) is looked inside.
void checkMetadataBlock(SourceReads& in, std::uint64_t start, int type, std::int64_t at, std::int64_t length,
                        SteppedOver& content) {
    constexpr int padding = 1, picture = 6;
    if (type == padding) {
        content.padding(at, length);
        return;
    }
    if (type == picture) {
        // The picture's type, its MIME type and description by their
        // lengths, its size and colours, then the picture by its length,
        // which ends the block.
        std::int64_t field = at + 4;
        for (int text = 0; text < 2; ++text) {
            const auto size = in.exactly(start + static_cast<std::uint64_t>(field), 4);
            if (!size) break;
            field += 4 + std::int64_t{RawSourceReader::readUInt32BE(*size, 0)};
            if (field > at + length) break;
        }
        field += 16;
        const auto dataSize = field + 4 <= at + length ? in.exactly(start + static_cast<std::uint64_t>(field), 4)
                                                       : std::nullopt;
        if (!dataSize || field + 4 + std::int64_t{RawSourceReader::readUInt32BE(*dataSize, 0)} != at + length) {
            if (length > vouchedBodyBytes) content.failedAt(at);
            return;
        }
        content.picture(field + 4, at + length - field - 4);
        return;
    }
    if (length > vouchedBodyBytes) content.unchecked(at);
}

// FLAC: the metadata blocks to the one flagged last, then the frames. The
// stream's sample count, when STREAMINFO gives it, proves the end once the
// frames hold that many samples. Without it, only a closing frame shorter
// than the stream's fixed block size shows that no frame follows. An
// unreadable block costs the frames it holds: the walk resumes at the next
// frame past it that checks.
Outcome resolveFLAC(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    ForwardReader bytes(in, start, reach);
    std::int64_t position = 4;
    StreamInfo info;
    SteppedOver content;
    for (bool last = false; !last;) {
        bool lost = false;
        const auto block = in.exactly(start + static_cast<std::uint64_t>(position), 4, &lost);
        if (lost) return beyondUnreadable(position, reach);
        if (!block || ((*block)[0] & 0x7F) == 127) return rejected();
        last = ((*block)[0] & 0x80) != 0;
        const std::int64_t length = ((*block)[1] << 16) | ((*block)[2] << 8) | (*block)[3];
        if (position == 4) {
            const auto streamInfo = in.exactly(start + 8, 34, &lost);
            if (lost) return unproven(reach);
            if (!streamInfo || length != 34) return rejected();
            const Bytes& s = *streamInfo;
            info.minBlock = (s[0] << 8) | s[1];
            info.maxBlock = (s[2] << 8) | s[3];
            info.maxFrame = (s[7] << 16) | (s[8] << 8) | s[9];
            info.bitsPerSample = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1;
            info.totalSamples = (std::uint64_t{s[13] & 0x0Fu} << 32) | (std::uint64_t{s[14]} << 24) |
                                (std::uint64_t{s[15]} << 16) | (std::uint64_t{s[16]} << 8) | s[17];
        }
        if (position > 4 && position + 4 + length <= reach) checkMetadataBlock(in, start, (*block)[0] & 0x7F, position + 4, length, content);
        position += 4 + length;
        if (position > reach) return found(reach, RescueIntegrity::partial);
    }
    std::uint64_t samples = 0;
    std::optional<FLACFrame> previous;
    while (info.totalSamples == 0 || samples < info.totalSamples) {
        FLACFrame frame = readFLACFrame(bytes, position, info);
        if (frame.failedAt && in.touchesUnreadable(start + static_cast<std::uint64_t>(*frame.failedAt), 1)) {
            const std::int64_t resumeAt = static_cast<std::int64_t>(
                in.unreadableEnd(start + static_cast<std::uint64_t>(*frame.failedAt)) - start);
            const auto resumed =
                previous ? resumeFLAC(bytes, resumeAt, reach, info, *previous, samples) : std::nullopt;
            if (!resumed) return lostInUnreadable(in, start, position, reach);
            frame = *resumed;
            samples = samplesThrough(frame, info) - frame.blockSize;
        }
        if (frame.result == FrameRead::noFrame || (previous && frame.blocking != previous->blocking)) break;
        samples += frame.blockSize;
        position = frame.end;
        previous = frame;
    }
    if (!previous) return found(position, RescueIntegrity::partial);
    const bool counted = info.totalSamples != 0 && samples == info.totalSamples;
    const bool shortLastFrame = info.totalSamples == 0 && previous->blocking == 0 && info.minBlock == info.maxBlock &&
                                previous->blockSize < static_cast<std::uint32_t>(info.maxBlock);
    Outcome outcome = found(position, counted || shortLastFrame ? RescueIntegrity::excellent : RescueIntegrity::partial);
    content.applyTo(outcome, in, start, position);
    return outcome;
}

}  // namespace

Outcome wavFromPipeEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 12);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    if (!startsWith(Bytes(header.bytes->begin() + 8, header.bytes->end()), "WAVE")) return rejected();
    std::int64_t position = 12;
    while (reach - position >= 8) {
        bool lost = false;
        const auto chunk = in.exactly(start + static_cast<std::uint64_t>(position), 8, &lost);
        if (lost) return beyondUnreadable(position, reach);
        if (!chunk || !(chunk->size() >= 4 && printableFourCC(chunk->data()))) break;
        const std::uint32_t size = RawSourceReader::readUInt32LE(*chunk, 4);
        const std::int64_t room = reach - position - 8;
        if (startsWith(*chunk, "data") && (size == 0xFFFFFFFF || size > static_cast<std::uint64_t>(room))) {
            // The samples run to where the recording stopped, which nothing
            // records: the item reaches as far as it may, and the next file
            // found inside the samples ends it.
            if (reach < spec.minBytes) return rejected();
            Outcome outcome = found(reach, RescueIntegrity::partial);
            outcome.cutFrom = position + 8;
            return outcome;
        }
        const std::int64_t padded = std::int64_t{size} + (size & 1);
        if (padded > room) break;
        position += 8 + padded;
    }
    return found(position, RescueIntegrity::partial);
}

std::optional<Outcome> audioStreamEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                      std::int64_t reach) {
    const std::string& id = spec.id;
    if (id == "ogg") return resolveOgg(in, start, reach);
    if (id == "flac") return resolveFLAC(in, start, reach);
    if (id == "mp3_id3") return resolveMP3(in, start, reach);
    if (id == "midi") return resolveMIDI(in, start, reach);
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends

// Where a carved audio or video container ends: ISO base media, RIFF, AIFF,
// ASF and Matroska. The audio streams (Ogg, FLAC, MP3, MIDI) and a WAV
// written to a pipe are in CarvedEndsAudio.cpp.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"
#include "LumbraCore/Engine/Carving/CarvedEndsAudio.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

struct Fragments;
BoxWalk walkCheckedBoxes(SourceReads& in, std::uint64_t startOffset, std::int64_t maxLength, Fragments& fragments);

// What a walk learns of a fragmented file's movie fragments.
struct Fragments {
    bool seen = false;     ///< a movie fragment (moof) was walked
    bool hold = true;      ///< each fragment's samples fill the mdat after it
    bool closed = false;   ///< the last box walked is a random-access index that checks
    /// Default sample sizes by track, from the movie's track extends boxes.
    std::array<std::pair<std::uint32_t, std::uint32_t>, 8> trackDefaults{};
    std::size_t tracks = 0;
    /// The samples of the fragment just walked: the mdat that follows holds them.
    std::optional<std::uint64_t> pendingSamples;
    /// Relative to the start: the first mdat's data and its end, and the
    /// movie box, where the walk met them.
    std::optional<std::int64_t> mediaAt;
    std::int64_t mediaEnd = 0;
    std::optional<std::int64_t> moovAt;
    std::uint64_t moovSize = 0;
};

// One sample of a movie's tracks, where its sample table places it.
struct Sample {
    std::int64_t at = 0;
    std::int64_t size = 0;
    bool jpeg = false;  ///< of a track whose samples are JPEG pictures
};

/// The samples the movie's sample tables place, in the order they lie;
/// empty when no track holds JPEG pictures, or the tables do not hold
/// together within `length`.
std::vector<Sample> jpegTrackSamples(SourceReads& in, std::uint64_t start, const Fragments& walked,
                                     std::int64_t length);
ContentHeld checkSamples(SourceReads& in, std::uint64_t start, const std::vector<Sample>& samples,
                         std::int64_t mediaAt, std::int64_t mediaEnd, std::int64_t length);
/// The cover pictures a movie box at `moovAt` keeps in its metadata (udta,
/// meta, ilst, covr), each a picture of `covers`: a part of the file, and
/// decoded.
void coverParts(SourceReads& in, std::uint64_t start, std::int64_t moovAt, std::uint64_t moovSize,
                SteppedOver& covers);
/// Whether the movie's sample tables place every sample inside the media
/// data the walk met and the last one right at its end.
bool samplesFillMediaEnd(SourceReads& in, std::uint64_t start, const Fragments& walked);

Outcome resolveISOBaseMedia(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach,
                            Working& working) {
    Fragments fragments;
    BoxWalk walk = walkCheckedBoxes(in, start, reach, fragments);
    if (walk.stoppedAtUnreadableBytes && !fragments.seen && walk.hasMoovOrMeta &&
        fragments.mediaEnd == walk.totalBytes && samplesFillMediaEnd(in, start, fragments)) {
        // The media data walked last ends where the movie's last sample
        // does: the movie ends there, whatever the block after it held.
        Outcome outcome = found(walk.totalBytes, RescueIntegrity::partial);
        outcome.checkedTo = walk.lastBoxAt + walk.lastBoxHeaderBytes;
        return outcome;
    }
    if (walk.stoppedAtUnreadableBytes) {
        // The boxes walked up to the unreadable block are the file's: a
        // picture inside them (a frame in the mdat) is content.
        Outcome outcome = beyondUnreadable(walk.totalBytes, reach);
        outcome.checkedTo = walk.totalBytes;
        return outcome;
    }
    if (spec.category == RescueFileCategory::video && !walk.hasMoovOrMeta)
        working.label += " \xE2\x80\x94 missing moov (repairable)";
    if (walk.lastBoxRunsToEnd) {
        // The last box (a recording's mdat) runs to the end of the file: the
        // item reaches as far as it may, and the next file found after the
        // box's start ends it.
        if (reach < spec.minBytes) return rejected();
        Outcome outcome = found(reach, RescueIntegrity::partial);
        outcome.cutFrom = walk.totalBytes + 8;
        outcome.checkedTo = walk.totalBytes + 8;
        return outcome;
    }
    if (walk.totalBytes < spec.minBytes) return rejected();
    // A fragmented file ends with the index of its fragments, which leads
    // back to them; where it does not, the last mdat's size is only a claim.
    const bool fragmentsEnd = !fragments.seen || (fragments.hold && fragments.closed);
    const bool whole = walk.hasMoovOrMeta && walk.endProven && fragmentsEnd;
    Outcome outcome = found(walk.totalBytes, whole ? RescueIntegrity::excellent : RescueIntegrity::partial);
    outcome.endClaimed = fragments.seen && !whole;
    // Each box but the last sits where the one before it ends; the last
    // one's size is only a claim.
    if (!whole) outcome.checkedTo = walk.lastBoxAt + walk.lastBoxHeaderBytes;
    // A clip's boxes prove where its media data lies, not what it holds: a
    // photo written over a deleted clip, photo (HEIC, AVIF, a CR3's raw
    // data) or song leaves every box in place. The scan looks inside the
    // samples, unless they are pictures that decode.
    if (whole && fragments.mediaAt) {
        // A cover picture kept in the movie box is the file's, and decodes
        // (one kept before the media data, in a file written for streaming,
        // is passed over while it does); the scan looks inside one that is
        // neither a JPEG nor a PNG.
        SteppedOver covers;
        if (fragments.moovAt && in.workLeft() > 4 * MiB)
            coverParts(in, start, *fragments.moovAt, fragments.moovSize, covers);
        std::vector<SteppedOver::Pending> pictures = std::move(covers.pending);
        covers.pending.clear();
        covers.applyTo(outcome, in, start, walk.totalBytes);
        const auto pictureBytes = static_cast<std::int64_t>(pictures.size() * sizeof(SteppedOver::Pending));
        auto samples = std::make_shared<const std::vector<Sample>>(
            jpegTrackSamples(in, start, fragments, walk.totalBytes));
        if (samples->empty()) {
            outcome.contentCheckedTo = std::min(*fragments.mediaAt, outcome.contentCheckedTo.value_or(INT64_MAX));
            if (!pictures.empty())
                checkContentApart(outcome, in, walk.totalBytes, pictureBytes,
                                  [start, pictures, length = walk.totalBytes](SourceReads& reads) {
                                      return checkSteppedOver(reads, start, pictures, length);
                                  });
        } else {
            for (const Sample& sample : *samples)
                if (sample.jpeg) placePart(outcome.parts, sample.at, sample.size);
            const auto heldBytes = static_cast<std::int64_t>(samples->size() * sizeof(Sample)) + pictureBytes;
            checkContentApart(outcome, in, walk.totalBytes, heldBytes,
                              [start, samples, pictures, mediaAt = *fragments.mediaAt, mediaEnd = fragments.mediaEnd,
                               length = walk.totalBytes](SourceReads& reads) {
                                  ContentHeld held = checkSamples(reads, start, *samples, mediaAt, mediaEnd, length);
                                  const ContentHeld covered = checkSteppedOver(reads, start, pictures, length);
                                  held.checkedTo = std::min(held.checkedTo, covered.checkedTo);
                                  held.failed = held.failed || covered.failed;
                                  return held;
                              });
        }
    }
    return outcome;
}


// What a walk of a RIFF or AIFF file's chunks found.
struct ChunkWalk {
    /// The chunks fill the size the header gives exactly.
    bool tiles = false;
    /// The last chunk's body was checked too (an AVI's index that leads back
    /// to its last frame): every byte of the file is checked structure.
    bool lastChecked = false;
    /// A chunk header lay in an unreadable block.
    bool unreadable = false;
    /// Relative to the start: every chunk header up to here sits where the
    /// chunk before it says it ends, so the bytes before it are the file's.
    /// The body of the chunk whose header is last read is only claimed by
    /// its size, unless a later check covers it.
    std::int64_t checkedTo = 12;
    /// An AVI's movie list: where its chunks begin, and its own bounds.
    std::int64_t movieAt = 0;
    std::int64_t movieEnd = 0;
    std::vector<std::int64_t> movieChunks;
    /// The video frames of its movie lists (the body of each "00dc" or
    /// "00db" chunk): the clip's, wherever a check of them stops.
    std::vector<PlacedPart> frames;
    /// Where the index chunk that ends the file begins.
    std::int64_t indexAt = 0;
};

// A chunk header of 8 bytes at `at` through `bytes`; false, with `unreadable`
// set when a bad block kept it, when it cannot be read.
bool chunkHeader(ForwardReader& bytes, SourceReads& in, std::uint64_t start, std::int64_t at, std::uint8_t* header,
                 bool& unreadable) {
    for (int k = 0; k < 8; ++k) {
        const int byte = bytes.at(at + k);
        if (byte < 0) {
            unreadable = in.touchesUnreadable(start + static_cast<std::uint64_t>(at + k), 1);
            return false;
        }
        header[k] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

std::uint32_t chunkSize(const std::uint8_t* header, bool bigEndian) {
    const std::uint8_t* size = header + 4;
    return bigEndian ? (std::uint32_t{size[0]} << 24) | (std::uint32_t{size[1]} << 16) | (std::uint32_t{size[2]} << 8) |
                           size[3]
                     : (std::uint32_t{size[3]} << 24) | (std::uint32_t{size[2]} << 16) | (std::uint32_t{size[1]} << 8) |
                           size[0];
}

// The chunks of a movie list whose places a walk keeps for the frame check:
// a longer list has the rest checked by place.
constexpr std::size_t mostMovieChunksChecked = std::size_t{1} << 20;

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool isLower(std::uint8_t c) { return c >= 'a' && c <= 'z'; }

// The chunks of an AVI's movie list: a stream number and a kind ("00dc",
// "01wb"), a stream's index ("ix00"), or a list or padding. Bytes of another
// file taken for a frame's header hardly ever read as one.
bool movieChunk(const std::uint8_t* id) {
    const std::string_view tag(reinterpret_cast<const char*>(id), 4);
    if (tag == "LIST" || tag == "JUNK") return true;
    if (id[0] == 'i' && id[1] == 'x') return isDigit(id[2]) && isDigit(id[3]);
    return isDigit(id[0]) && isDigit(id[1]) && isLower(id[2]) && isLower(id[3]);
}

// The chunks of [from, to), walked by their sizes through `bytes`; `walk`
// learns how far their headers were checked. The end reached, or nullopt
// when a header does not hold (or cannot be read) before `to`. Where
// `places` is given, each chunk's offset is kept there; where `frames` is,
// each video frame's body.
template <typename Accept>
std::optional<std::int64_t> walkChunks(ForwardReader& bytes, SourceReads& in, std::uint64_t start, std::int64_t from,
                                       std::int64_t to, bool bigEndian, ChunkWalk& walk, Accept accept,
                                       std::vector<std::int64_t>* places = nullptr,
                                       std::vector<PlacedPart>* frames = nullptr) {
    std::int64_t position = from;
    while (to - position >= 8) {
        std::uint8_t header[8];
        if (!chunkHeader(bytes, in, start, position, header, walk.unreadable)) return std::nullopt;
        const std::int64_t size = chunkSize(header, bigEndian);
        if (!accept(header) || !checked::fitsWithin(position + 8, size, to)) return std::nullopt;
        walk.checkedTo = position + 8;
        if (places && places->size() < mostMovieChunksChecked) places->push_back(position);
        if (frames && isDigit(header[0]) && isDigit(header[1]) && header[2] == 'd' &&
            (header[3] == 'c' || header[3] == 'b'))
            placePart(*frames, position + 8, size);
        position += 8 + size + (size & 1);
    }
    return position;
}

// An ID3v2 tag of `size` bytes at `at` (an AIFF's "ID3 " chunk body): its
// header's size, the frames walked by theirs, and zeros after them, fill it
// exactly. A cover picture inside it is the tag's.
bool id3TagFills(SourceReads& in, std::uint64_t at, std::int64_t size) {
    constexpr std::int64_t headerBytes = 10;
    if (size < headerBytes) return false;
    const auto header = in.exactly(at, headerBytes);
    if (!header || (*header)[0] != 'I' || (*header)[1] != 'D' || (*header)[2] != '3') return false;
    const int version = (*header)[3];
    const int flags = (*header)[5];
    if (version < 3 || version > 4) return false;
    std::int64_t tagBytes = 0;
    for (int k = 6; k < 10; ++k) {
        if ((*header)[static_cast<std::size_t>(k)] & 0x80) return false;
        tagBytes = tagBytes << 7 | (*header)[static_cast<std::size_t>(k)];
    }
    const std::int64_t footer = version == 4 && (flags & 0x10) ? 10 : 0;
    if (checked::add(headerBytes + footer, tagBytes) != size) return false;
    const std::int64_t framesEnd = headerBytes + tagBytes;
    std::int64_t position = headerBytes;
    if (flags & 0x40) {
        // An extended header, by its own size.
        const auto extended = in.exactly(at + static_cast<std::uint64_t>(position), 4);
        if (!extended) return false;
        const std::int64_t extendedBytes = version == 4 ? ((*extended)[0] << 21 | (*extended)[1] << 14 |
                                                          (*extended)[2] << 7 | (*extended)[3])
                                                        : RawSourceReader::readUInt32BE(*extended, 0) + 4;
        if (extendedBytes < 4 || !checked::fitsWithin(position, extendedBytes, framesEnd)) return false;
        position += extendedBytes;
    }
    while (framesEnd - position >= 10) {
        const auto frame = in.exactly(at + static_cast<std::uint64_t>(position), 10);
        if (!frame) return false;
        if ((*frame)[0] == 0) break;  // padding
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t c = (*frame)[static_cast<std::size_t>(k)];
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
        }
        std::int64_t frameBytes = RawSourceReader::readUInt32BE(*frame, 4);
        if (version == 4) {
            frameBytes = 0;
            for (int k = 4; k < 8; ++k) {
                if ((*frame)[static_cast<std::size_t>(k)] & 0x80) return false;
                frameBytes = frameBytes << 7 | (*frame)[static_cast<std::size_t>(k)];
            }
        }
        if (!checked::fitsWithin(position + 10, frameBytes, framesEnd)) return false;
        position += 10 + frameBytes;
    }
    // What the frames leave is padding: zeros only.
    if (position < framesEnd) {
        const auto padding = in.exactly(at + static_cast<std::uint64_t>(position), framesEnd - position);
        if (!padding || std::any_of(padding->begin(), padding->end(), [](std::uint8_t b) { return b != 0; }))
            return false;
    }
    return true;
}

// An AVI's standard index chunk (ix##) at `at`, of `size` bytes, that ends
// the movie list begun at `movieAt`: its last entry names, by offset from the
// index's base (from the file's start), a chunk of this list before the
// index, with the index's chunk id and the entry's size.
bool standardIndexLeadsBack(SourceReads& in, std::uint64_t start, std::int64_t at, std::int64_t size,
                            std::int64_t movieAt) {
    constexpr std::int64_t indexHeaderBytes = 24;
    if (size < indexHeaderBytes + 8) return false;
    const auto header = in.exactly(start + static_cast<std::uint64_t>(at + 8), indexHeaderBytes);
    if (!header) return false;
    const std::uint32_t entries = RawSourceReader::readUInt32LE(*header, 4);
    // Two 32-bit words an entry, an index of chunks.
    if (RawSourceReader::readUInt16LE(*header, 0) != 2 || (*header)[2] != 0 || (*header)[3] != 1 || entries == 0 ||
        entries > static_cast<std::uint64_t>((size - indexHeaderBytes) / 8))
        return false;
    const std::uint64_t base = RawSourceReader::readUInt64LE(*header, 12);
    const auto entry = in.exactly(
        start + static_cast<std::uint64_t>(at + 8 + indexHeaderBytes) + (std::uint64_t{entries} - 1) * 8, 8);
    if (!entry) return false;
    const std::uint64_t offset = RawSourceReader::readUInt32LE(*entry, 0);
    const std::uint32_t bytes = RawSourceReader::readUInt32LE(*entry, 4) & 0x7FFFFFFF;
    // The entry names the chunk's data; its header is the 8 bytes before.
    if (!checked::fitsWithin(base, offset, at)) return false;
    const std::uint64_t dataAt = base + offset;
    if (dataAt < static_cast<std::uint64_t>(movieAt + 12 + 8) || !checked::fitsWithin(dataAt, bytes, at))
        return false;
    const auto named = in.exactly(start + dataAt - 8, 8);
    return named && std::equal(header->begin() + 8, header->begin() + 12, named->begin()) &&
           RawSourceReader::readUInt32LE(*named, 4) == bytes;
}

// The OpenDML parts that follow an AVI's first RIFF list, from `from` on:
// each a RIFF list of type AVIX whose chunks (a movie list, its own chunks
// walked too) fill its size. Within `limit`.
struct ExtensionParts {
    bool any = false;
    /// Every part's chunks fill it; `end` is after the last part.
    bool tiles = true;
    bool unreadable = false;
    std::int64_t end = 0;
    /// What the last part's size claims, where its chunks do not fill it.
    std::int64_t claimedEnd = 0;
    /// The video frames of the parts' movie lists.
    std::vector<PlacedPart> frames;
    /// The last part ends with a standard index that leads back into it.
    bool lastChecked = false;
    std::int64_t checkedTo = 0;
};

ExtensionParts walkExtensionParts(SourceReads& in, std::uint64_t start, std::int64_t from, std::int64_t limit) {
    ExtensionParts parts;
    parts.end = parts.checkedTo = from;
    ForwardReader bytes(in, start, limit, 4 * KiB);
    std::int64_t position = from;
    while (limit - position >= 12) {
        std::uint8_t header[12];
        bool read = true;
        for (int k = 0; k < 12 && read; ++k) {
            const int byte = bytes.at(position + k);
            read = byte >= 0;
            header[k] = static_cast<std::uint8_t>(byte);
        }
        if (!read || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "AVIX", 4) != 0) break;
        const std::int64_t size = chunkSize(header, false);
        parts.any = true;
        parts.checkedTo = position + 12;
        const std::int64_t partEnd = position + 8 + size;
        if (size < 4 || !checked::fitsWithin(position + 8, size, limit)) {
            parts.tiles = false;
            parts.claimedEnd = partEnd;
            return parts;
        }
        ChunkWalk walk;
        walk.checkedTo = position + 12;
        std::int64_t at = position + 12;
        std::int64_t movieAt = -1;
        std::int64_t lastAt = -1;
        std::int64_t lastSize = 0;
        while (partEnd - at >= 8) {
            std::uint8_t chunk[8];
            if (!chunkHeader(bytes, in, start, at, chunk, walk.unreadable) || !printableFourCC(chunk)) break;
            const std::int64_t chunkBytes = chunkSize(chunk, false);
            if (!checked::fitsWithin(at + 8, chunkBytes, partEnd)) break;
            walk.checkedTo = at + 8;
            if (std::memcmp(chunk, "LIST", 4) == 0 && chunkBytes >= 4 && bytes.at(at + 8) == 'm' &&
                bytes.at(at + 9) == 'o' && bytes.at(at + 10) == 'v' && bytes.at(at + 11) == 'i') {
                movieAt = at;
                walk.checkedTo = at + 12;
                const std::int64_t listEnd = at + 8 + chunkBytes;
                const auto reached =
                    walkChunks(bytes, in, start, at + 12, listEnd, false, walk, movieChunk, nullptr, &parts.frames);
                if (!reached || *reached != listEnd) break;
                lastAt = walk.checkedTo - 8;
                const auto last = in.exactly(start + static_cast<std::uint64_t>(lastAt), 8);
                lastSize = last && (*last)[0] == 'i' && (*last)[1] == 'x' ? RawSourceReader::readUInt32LE(*last, 4) : -1;
            }
            at += 8 + chunkBytes + (chunkBytes & 1);
        }
        parts.checkedTo = walk.checkedTo;
        parts.unreadable = walk.unreadable;
        if (at != partEnd && at != partEnd + 1) {
            parts.tiles = false;
            parts.claimedEnd = partEnd;
            return parts;
        }
        parts.end = std::min(at, limit);
        parts.lastChecked = movieAt >= 0 && lastSize >= 0 &&
                            standardIndexLeadsBack(in, start, lastAt, lastSize, movieAt);
        position = parts.end;
    }
    return parts;
}

// A chunk no check here decodes, no longer than this, is verified by the
// chunk headers around it: a file written over it would run into the next.
constexpr std::int64_t smallChunkBytes = 4 * KiB;

// Checks the chunks of an AVI's movie list in order: a video frame
// ("00dc", "00db") holding a JPEG must decode to its frame; small chunks
// (padding, a short index) stand between checked headers. The index at the
// end must name the chunks the walk found, each by its tag and size. Each
// frame is decoded once; the decoding is never given more than the budget
// keeps for the rest of the rule. The headers and the movie's chunks up to
// the first whose content no check verified hold; the check fails at a frame
// whose JPEG does not decode.
ContentHeld checkMovieFrames(SourceReads& in, std::uint64_t start, const ChunkWalk& walk, std::int64_t length) {
    ContentHeld content;
    content.checkedTo = walk.movieAt + 12;
    ForwardReader bytes(in, start, length, 4 * KiB);
    auto chunkAt = [&](std::int64_t at, std::uint8_t* header) {
        bool unreadable = false;
        return chunkHeader(bytes, in, start, at, header, unreadable);
    };
    for (const std::int64_t at : walk.movieChunks) {
        std::uint8_t header[8];
        if (at != content.checkedTo || !chunkAt(at, header)) return content;
        const std::int64_t size = chunkSize(header, false);
        const auto chunkEnd = checked::add(at, 8 + size + (size & 1));
        if (!chunkEnd) return content;
        const std::int64_t end = std::min(walk.movieEnd, *chunkEnd);
        bool verified = size <= smallChunkBytes;
        const bool frame = isDigit(header[0]) && isDigit(header[1]) && header[2] == 'd' &&
                           (header[3] == 'c' || header[3] == 'b');
        // A frame that leaves out its Huffman tables (as Motion JPEG may)
        // decodes with the standard ones its decoders assume.
        if (frame && !verified && bytes.at(at + 8) == 0xFF && bytes.at(at + 9) == 0xD8) {
            const EmbeddedJPEG jpeg = walkEmbeddedJPEG(in, start + static_cast<std::uint64_t>(at + 8), size);
            content.failed = jpeg.verdict == EmbeddedJPEG::Verdict::failed;
            verified = jpeg.verdict == EmbeddedJPEG::Verdict::whole;
        }
        if (!verified) return content;
        content.checkedTo = end;
    }
    if (content.checkedTo != walk.movieEnd || walk.indexAt != walk.movieEnd) return content;
    // The index: each entry a chunk of the movie list, by its tag and size,
    // at an offset from the list's type or from the file's start.
    content.checkedTo = walk.indexAt;
    std::uint8_t header[8];
    if (!chunkAt(walk.indexAt, header)) return content;
    const std::int64_t entries = chunkSize(header, false) / 16;
    if (entries > static_cast<std::int64_t>(walk.movieChunks.size()) * 2 + 16) return content;
    std::optional<std::int64_t> base;
    for (std::int64_t k = 0; k < entries; ++k) {
        const std::int64_t entryAt = walk.indexAt + 8 + 16 * k;
        std::uint8_t entry[16];
        for (int b = 0; b < 16; ++b) {
            const int byte = bytes.at(entryAt + b);
            if (byte < 0) return content;
            entry[b] = static_cast<std::uint8_t>(byte);
        }
        const std::int64_t offset = entry[8] | (entry[9] << 8) | (entry[10] << 16) | (std::int64_t{entry[11]} << 24);
        const std::uint32_t size = entry[12] | (entry[13] << 8) | (entry[14] << 16) | (std::uint32_t{entry[15]} << 24);
        bool named = false;
        for (const std::int64_t from : {walk.movieAt + 8, std::int64_t{0}}) {
            if (base && *base != from) continue;
            const auto at = checked::add(from, offset);
            if (!at) continue;
            const std::int64_t chunk = *at;
            if (!std::binary_search(walk.movieChunks.begin(), walk.movieChunks.end(), chunk)) continue;
            std::uint8_t found[8];
            if (!chunkAt(chunk, found) || !std::equal(entry, entry + 4, found) || chunkSize(found, false) != size)
                continue;
            base = from;
            named = true;
            break;
        }
        if (!named) return content;
    }
    content.checkedTo = length;
    return content;
}

// The frames of a clip whose chunks end at `whole`, checked apart from the
// walk of its chunks.
void checkFramesApart(Outcome& outcome, const SourceReads& in, std::uint64_t start, const ChunkWalk& walk,
                      std::int64_t whole) {
    const auto heldBytes = static_cast<std::int64_t>(walk.movieChunks.size() * sizeof(std::int64_t));
    checkContentApart(outcome, in, whole, heldBytes, [start, walk, whole](SourceReads& reads) {
        return checkMovieFrames(reads, start, walk, whole);
    });
}

// A RIFF (WAV, AVI, WebP) or AIFF file's chunks, each a printable tag, a size
// and its bytes padded to an even count, walked to the size the header gives.
// An AVI's movie list is walked too, a header per frame, and its index,
// which follows the movie list, must lead back to the last chunk of it. The
// headers are read a few KiB at a time: the walk reads little of the bodies.
ChunkWalk walkRIFFChunks(SourceReads& in, std::uint64_t start, std::int64_t length, bool bigEndian, bool avi) {
    ChunkWalk walk;
    ForwardReader bytes(in, start, length, 4 * KiB);
    std::optional<std::int64_t> movieAt;
    std::int64_t position = 12;
    std::string lastTag;
    std::int64_t lastAt = 0;
    std::int64_t lastSize = 0;
    while (length - position >= 8) {
        std::uint8_t header[8];
        if (!chunkHeader(bytes, in, start, position, header, walk.unreadable) || !printableFourCC(header)) return walk;
        const std::int64_t size = chunkSize(header, bigEndian);
        if (!checked::fitsWithin(position + 8, size, length)) return walk;
        walk.checkedTo = position + 8;
        lastTag.assign(reinterpret_cast<const char*>(header), 4);
        lastAt = position;
        lastSize = size;
        if (avi && lastTag == "LIST" && size >= 4 && bytes.at(position + 8) == 'm' && bytes.at(position + 9) == 'o' &&
            bytes.at(position + 10) == 'v' && bytes.at(position + 11) == 'i') {
            movieAt = position;
            walk.checkedTo = position + 12;
            const std::int64_t listEnd = position + 8 + size;
            const auto reached =
                walkChunks(bytes, in, start, position + 12, listEnd, false, walk, movieChunk, &walk.movieChunks,
                           &walk.frames);
            if (!reached || *reached != listEnd) return walk;
            walk.movieAt = position;
            walk.movieEnd = listEnd;
        }
        position += 8 + size + (size & 1);
    }
    // The last chunk's pad byte may be left out.
    walk.tiles = position == length || position == length + 1;
    // A list that ends the file (tags after the samples) tiles with its own
    // chunks: only the last of those has a size that is a claim.
    if (walk.tiles && lastTag == "LIST" && lastSize >= 4 && movieAt != lastAt) {
        walk.checkedTo = lastAt + 12;
        walkChunks(bytes, in, start, lastAt + 12, lastAt + 8 + lastSize, bigEndian, walk, printableFourCC);
    }
    // An ID3 tag that ends the file (an AIFF's tags and cover) is walked by
    // its own size and frames.
    if (walk.tiles && lastTag == "ID3 " &&
        id3TagFills(in, start + static_cast<std::uint64_t>(lastAt + 8), lastSize)) {
        walk.lastChecked = true;
        walk.checkedTo = length;
        return walk;
    }
    if (!walk.tiles || !movieAt || lastTag != "idx1" || lastSize < 16 || lastSize % 16 != 0) return walk;
    // The index's last entry names a chunk of the movie list by its tag and
    // size, at an offset from the list's type or from the file's start.
    const auto entry = in.exactly(start + static_cast<std::uint64_t>(lastAt + 8 + lastSize - 16), 16);
    if (!entry) return walk;
    const std::uint32_t offset = RawSourceReader::readUInt32LE(*entry, 8);
    for (const std::int64_t base : {*movieAt + 8, std::int64_t{0}}) {
        const std::int64_t at = base + offset;
        if (at < *movieAt + 12 || !checked::fitsWithin(at, 8, lastAt)) continue;
        const auto named = in.exactly(start + static_cast<std::uint64_t>(at), 8);
        if (named && std::equal(entry->begin(), entry->begin() + 4, named->begin()) &&
            RawSourceReader::readUInt32LE(*named, 4) == RawSourceReader::readUInt32LE(*entry, 12)) {
            walk.lastChecked = true;
            walk.checkedTo = length;
            walk.indexAt = lastAt;
            break;
        }
    }
    return walk;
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
    std::int64_t headerBytes = 8;  ///< 16 with a 64-bit size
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
    if (!printableFourCC(header->data() + 4)) return box;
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
        box.headerBytes = 16;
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


// ASF: the header object's children tile it; the data object after it holds
// its 50 bytes and the packets the file properties give the size of, the
// last packet beginning like the first; the index objects follow. The sizes
// add up to the file size the properties give (a broadcast file gives none).
// A file cut short, or a header that is not one, is Partial at what its
// sizes claim, or past the header by the default length where they claim
// more than can be read.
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
    std::uint32_t packetBytes = 0;
    std::int64_t position = 30;
    while (position + asfObjectHeaderBytes <= headerBytes) {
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
            if (properties) {
                // The broadcast flag says the file size was not known when written.
                if ((RawSourceReader::readUInt32LE(*properties, 88) & 1) == 0)
                    declaredSize = RawSourceReader::readUInt64LE(*properties, 40);
                const std::uint32_t smallest = RawSourceReader::readUInt32LE(*properties, 92);
                if (smallest == RawSourceReader::readUInt32LE(*properties, 96)) packetBytes = smallest;
            }
        }
        position += static_cast<std::int64_t>(objectSize);
    }
    const bool headerTiled = position == headerBytes;

    bool lost = false;
    const auto data = in.exactly(start + static_cast<std::uint64_t>(headerBytes), asfDataObjectMinimum, &lost);
    if (!data || !isGuid(*data, asfData))
        return unreadable || lost ? beyondUnreadable(headerBytes, reach) : guessed();
    const std::uint64_t dataBytes = RawSourceReader::readUInt64LE(*data, 16);
    if (dataBytes < static_cast<std::uint64_t>(asfDataObjectMinimum) ||
        dataBytes > static_cast<std::uint64_t>(reach - headerBytes))
        return beyondUnreadable(headerBytes, reach);
    const std::uint64_t packets = RawSourceReader::readUInt64LE(*data, 40);
    const std::int64_t packetsAt = headerBytes + asfDataObjectMinimum;
    // The data object holds its packets exactly, and the last one begins as
    // the first does (its error correction or length flags).
    bool dataHolds = packetBytes > 0 && packets <= (dataBytes - asfDataObjectMinimum) / packetBytes &&
                     dataBytes - asfDataObjectMinimum == packets * packetBytes;
    if (dataHolds && packets > 0) {
        const auto firstLead = in.exactly(start + static_cast<std::uint64_t>(packetsAt), 1, &lost);
        const auto lastLead = in.exactly(
            start + static_cast<std::uint64_t>(packetsAt) + (packets - 1) * packetBytes, 1, &lost);
        dataHolds = firstLead && lastLead && (*firstLead)[0] == (*lastLead)[0];
    }
    position = headerBytes + static_cast<std::int64_t>(dataBytes);
    bool indexesHold = true;
    while (position + asfObjectHeaderBytes <= reach) {
        bool indexLost = false;
        const auto object = asfObject(in, start + static_cast<std::uint64_t>(position), indexLost);
        if (indexLost) return beyondUnreadable(position, reach);
        if (!object || std::none_of(std::begin(asfIndexes), std::end(asfIndexes),
                                    [&](const Guid& guid) { return isGuid(*object, guid); }))
            break;
        const std::uint64_t objectSize = RawSourceReader::readUInt64LE(*object, 16);
        if (objectSize < static_cast<std::uint64_t>(asfObjectHeaderBytes) ||
            objectSize > static_cast<std::uint64_t>(reach - position))
            return claimedEnd(position);
        // A simple index holds its entries of 6 bytes each.
        if (isGuid(*object, asfIndexes[0])) {
            const auto simple = in.exactly(start + static_cast<std::uint64_t>(position), 56, &indexLost);
            if (!simple || objectSize != 56 + std::uint64_t{RawSourceReader::readUInt32LE(*simple, 52)} * 6)
                indexesHold = false;
        }
        position += static_cast<std::int64_t>(objectSize);
    }
    const bool sizesAddUp = !declaredSize || *declaredSize == static_cast<std::uint64_t>(position);
    if (headerTiled && dataHolds && indexesHold && sizesAddUp) {
        // The objects prove where the packets lie, not what they hold: the
        // scan looks inside them.
        Outcome outcome = found(position, RescueIntegrity::excellent);
        outcome.contentCheckedTo = packetsAt;
        return outcome;
    }
    if (declaredSize && *declaredSize > static_cast<std::uint64_t>(position) &&
        *declaredSize <= static_cast<std::uint64_t>(reach))
        return claimedEnd(static_cast<std::int64_t>(*declaredSize));
    return claimedEnd(position);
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

constexpr std::uint64_t matroskaTracks = 0x1654AE6B;
constexpr std::uint64_t matroskaSimpleBlock = 0xA3;
// Tracks whose description is longer than this are not read for their codec.
constexpr std::uint64_t tracksMaximum = 64 * KiB;

// Whether the segment's tracks (at `tracks`: their data and size) name a
// Motion JPEG video track.
bool holdsJPEGFrames(SourceReads& in, std::uint64_t start,
                     const std::optional<std::pair<std::int64_t, std::uint64_t>>& tracks) {
    if (!tracks || tracks->second > tracksMaximum) return false;
    const auto bytes = in.exactly(start + static_cast<std::uint64_t>(tracks->first),
                                  static_cast<std::int64_t>(tracks->second));
    return bytes && contains(*bytes, "V_MJPEG");
}

// The clusters from `from` to the segment's end `to`, in order: each block
// a JPEG picture decoded to its frame, or no longer than a small chunk, and
// the other elements small enough that the headers around them vouch for
// them. The elements up to the first whose content no check verified (a
// laced block of sound, a large element) hold; the pictures after it are
// decoded all the same, and the check fails at one that does not decode.
ContentHeld checkClusters(SourceReads& in, std::uint64_t start, std::int64_t from, std::int64_t to) {
    ContentHeld content;
    content.checkedTo = from;
    bool unverifiedMet = false;
    auto verifiedTo = [&](std::int64_t end, bool verified) {
        unverifiedMet = unverifiedMet || !verified;
        if (!unverifiedMet) content.checkedTo = end;
    };
    ForwardReader bytes(in, start, to, 4 * KiB);
    std::int64_t position = from;
    while (position < to) {
        const auto element = readElement(bytes, position);
        if (!element || element->size.unknown ||
            element->size.value > static_cast<std::uint64_t>(to - element->dataAt))
            return content;
        const std::int64_t end = element->dataAt + static_cast<std::int64_t>(element->size.value);
        if (element->id != ebmlCluster) {
            verifiedTo(end, element->size.value <= static_cast<std::uint64_t>(smallChunkBytes));
            position = end;
            continue;
        }
        for (std::int64_t at = element->dataAt; at < end;) {
            const auto child = readElement(bytes, at);
            if (!child || child->size.unknown || child->size.value > static_cast<std::uint64_t>(end - child->dataAt))
                return content;
            const std::int64_t childEnd = child->dataAt + static_cast<std::int64_t>(child->size.value);
            bool verified = child->size.value <= static_cast<std::uint64_t>(smallChunkBytes);
            if (child->id == matroskaSimpleBlock && !verified) {
                // A track number, a timecode and flags; the frames of a laced
                // block are not told apart here.
                const auto track = readVint(bytes, child->dataAt, 8, false);
                const int flags = track ? bytes.at(child->dataAt + track->length + 2) : -1;
                if (flags < 0) return content;
                const std::int64_t frameAt = child->dataAt + track->length + 3;
                const std::int64_t frameBytes = childEnd - frameAt;
                if ((flags & 0x06) == 0 && frameBytes > 2 && bytes.at(frameAt) == 0xFF &&
                    bytes.at(frameAt + 1) == 0xD8) {
                    const EmbeddedJPEG jpeg =
                        walkEmbeddedJPEG(in, start + static_cast<std::uint64_t>(frameAt), frameBytes);
                    if (jpeg.verdict == EmbeddedJPEG::Verdict::failed) {
                        if (!unverifiedMet) content.checkedTo = at;
                        content.failed = true;
                        return content;
                    }
                    verified = jpeg.verdict == EmbeddedJPEG::Verdict::whole &&
                               jpeg.length + smallChunkBytes >= frameBytes;
                }
            }
            verifiedTo(childEnd, verified);
            at = childEnd;
        }
        verifiedTo(end, true);
        position = end;
    }
    return content;
}

constexpr std::uint64_t matroskaBlockGroup = 0xA0;
constexpr std::uint64_t matroskaBlock = 0xA1;

// The pictures the blocks of the clusters in [from, to) place, each block's
// frame where it is not laced, added to `parts`: a header a block is read.
void framePlaces(SourceReads& in, std::uint64_t start, std::int64_t from, std::int64_t to,
                 std::vector<PlacedPart>& parts) {
    ForwardReader bytes(in, start, to, 512);
    auto block = [&](const ElementHeader& element) {
        const std::int64_t end = element.dataAt + static_cast<std::int64_t>(element.size.value);
        const auto track = readVint(bytes, element.dataAt, 8, false);
        const int flags = track ? bytes.at(element.dataAt + track->length + 2) : -1;
        if (flags < 0 || (flags & 0x06) != 0) return;
        const std::int64_t frameAt = element.dataAt + track->length + 3;
        if (end - frameAt > 2 && bytes.at(frameAt) == 0xFF && bytes.at(frameAt + 1) == 0xD8)
            placePart(parts, frameAt, end - frameAt);
    };
    auto children = [&](std::int64_t at, std::int64_t end, auto&& visit) {
        while (at < end && parts.size() < mostPlacedParts) {
            const auto child = readElement(bytes, at);
            if (!child || child->size.unknown || child->size.value > static_cast<std::uint64_t>(end - child->dataAt))
                return false;
            visit(*child);
            at = child->dataAt + static_cast<std::int64_t>(child->size.value);
        }
        return true;
    };
    children(from, to, [&](const ElementHeader& element) {
        if (element.id != ebmlCluster) return;
        const std::int64_t clusterEnd = element.dataAt + static_cast<std::int64_t>(element.size.value);
        children(element.dataAt, clusterEnd, [&](const ElementHeader& child) {
            if (child.id == matroskaSimpleBlock) block(child);
            if (child.id != matroskaBlockGroup) return;
            children(child.dataAt, child.dataAt + static_cast<std::int64_t>(child.size.value),
                     [&](const ElementHeader& inGroup) {
                         if (inGroup.id == matroskaBlock) block(inGroup);
                     });
        });
    });
}

constexpr std::uint64_t matroskaAttachments = 0x1941A469;

// The files attached to a segment, in its Attachments element [from, to):
// each AttachedFile's children tile it, and its data is a part of the
// segment, a picture checked where it is one. Names, types and other short
// children lie between headers that vouch for them.
void checkAttachments(ForwardReader& bytes, std::int64_t from, std::int64_t to, SteppedOver& content) {
    constexpr std::uint64_t attachedFile = 0x61A7, fileData = 0x465C;
    auto children = [&](std::int64_t at, std::int64_t end, auto&& visit) {
        while (at < end) {
            const auto child = readElement(bytes, at);
            if (!child || child->size.unknown || child->size.value > static_cast<std::uint64_t>(end - child->dataAt)) {
                content.failedAt(at);
                return;
            }
            visit(*child);
            at = child->dataAt + static_cast<std::int64_t>(child->size.value);
        }
    };
    children(from, to, [&](const ElementHeader& file) {
        const auto size = static_cast<std::int64_t>(file.size.value);
        if (file.id != attachedFile) {
            if (size > vouchedBodyBytes) content.unchecked(file.dataAt);
            return;
        }
        children(file.dataAt, file.dataAt + size, [&](const ElementHeader& field) {
            const auto fieldBytes = static_cast<std::int64_t>(field.size.value);
            if (field.id == fileData) content.picture(field.dataAt, fieldBytes);
            else if (fieldBytes > vouchedBodyBytes) content.unchecked(field.dataAt);
        });
    });
}

// Matroska and WebM: the EBML header by its size, then the segment, whose
// top-level children (and those of clusters of unknown size) must tile it
// exactly. A segment of unknown size (a live recording) is walked through
// its children to where they stop: nothing marks that as the end. Where the
// children stop short of the segment's end, or no child follows the header,
// the file is Partial: at what the last child's size claims, or past the
// header by the default length.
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
    // The segment's end, where its size fits the reach.
    std::optional<std::int64_t> segmentEnd;
    if (!segment->size.unknown && segment->size.value <= static_cast<std::uint64_t>(reach - segment->dataAt))
        segmentEnd = segment->dataAt + static_cast<std::int64_t>(segment->size.value);
    const std::int64_t limit = segmentEnd.value_or(reach);
    std::int64_t position = segment->dataAt;
    bool inCluster = false;
    bool childSeen = false;
    std::optional<std::int64_t> firstClusterAt;
    std::optional<std::pair<std::int64_t, std::uint64_t>> tracks;
    SteppedOver attached;
    while (position < limit) {
        const auto element = readElement(bytes, position);
        if (!element) {
            if (in.touchesUnreadable(start + static_cast<std::uint64_t>(position), 12))
                return beyondUnreadable(position, reach);
            break;
        }
        if (inCluster && !clusterChild(element->id)) inCluster = false;
        if (!inCluster && !segmentChild(element->id)) break;
        if (!inCluster && element->id == ebmlCluster && !firstClusterAt) firstClusterAt = position;
        if (!inCluster && element->id == matroskaTracks && !element->size.unknown && !tracks)
            tracks = std::pair(element->dataAt, element->size.value);
        if (!inCluster && element->id == matroskaAttachments && !element->size.unknown &&
            element->size.value <= static_cast<std::uint64_t>(limit - element->dataAt))
            checkAttachments(bytes, element->dataAt, element->dataAt + static_cast<std::int64_t>(element->size.value),
                             attached);
        if (element->size.unknown) {
            if (element->id != ebmlCluster) break;
            inCluster = true;
            childSeen = true;
            position = element->dataAt;
            continue;
        }
        if (element->size.value > static_cast<std::uint64_t>(limit - element->dataAt)) break;
        childSeen = true;
        position = element->dataAt + static_cast<std::int64_t>(element->size.value);
    }
    if (segment->size.unknown) return found(std::max(position, segment->dataAt), RescueIntegrity::partial);
    if (segmentEnd && position == *segmentEnd && childSeen) {
        Outcome outcome = found(position, RescueIntegrity::excellent);
        // The files attached to it are its own, and looked inside unless
        // they are pictures that decode.
        std::vector<SteppedOver::Pending> pictures = std::move(attached.pending);
        attached.pending.clear();
        attached.applyTo(outcome, in, start, position);
        const auto heldBytes = static_cast<std::int64_t>(pictures.size() * sizeof(SteppedOver::Pending));
        // The elements prove where the clusters lie, not what their blocks
        // hold: the scan looks inside them, unless they are pictures that
        // decode.
        if (firstClusterAt && holdsJPEGFrames(in, start, tracks)) {
            // Its frames are the clip's, wherever the check stops; read
            // only where the budget keeps room for them.
            if (position < in.workLeft() / 4) framePlaces(in, start, *firstClusterAt, position, outcome.parts);
            checkContentApart(outcome, in, position, heldBytes,
                              [start, from = *firstClusterAt, to = position, pictures](SourceReads& reads) {
                                  ContentHeld held = checkClusters(reads, start, from, to);
                                  const ContentHeld attachments = checkSteppedOver(reads, start, pictures, to);
                                  held.checkedTo = std::min(held.checkedTo, attachments.checkedTo);
                                  held.failed = held.failed || attachments.failed;
                                  return held;
                              });
            return outcome;
        }
        if (firstClusterAt)
            outcome.contentCheckedTo = std::min(*firstClusterAt, outcome.contentCheckedTo.value_or(INT64_MAX));
        if (!pictures.empty())
            checkContentApart(outcome, in, position, heldBytes, [start, to = position, pictures](SourceReads& reads) {
                return checkSteppedOver(reads, start, pictures, to);
            });
        return outcome;
    }
    if (!childSeen) return beyondUnreadable(segment->dataAt, std::min(reach, segmentEnd.value_or(reach)));
    return claimedEnd(position);
}


}  // namespace

namespace {

std::uint32_t be32(const Bytes& bytes, std::size_t at) { return RawSourceReader::readUInt32BE(bytes, at); }

// The boxes inside [from, to) of `bytes`, each as (type, start, size), to `visit`;
// false when they do not tile the range.
template <typename Visit>
bool childBoxes(const Bytes& bytes, std::size_t from, std::size_t to, Visit visit) {
    while (from < to) {
        if (to - from < 8) return false;
        const std::uint32_t size = be32(bytes, from);
        if (size < 8 || size > to - from) return false;
        if (!visit(std::string_view(reinterpret_cast<const char*>(bytes.data() + from + 4), 4), from,
                   static_cast<std::size_t>(size)))
            return false;
        from += size;
    }
    return true;
}

constexpr std::int64_t fragmentHeaderMaximum = 1 * MiB;

// The track extends boxes of a movie box: each track's default sample size.
void readTrackDefaults(SourceReads& in, std::uint64_t moovAt, std::uint64_t moovSize, Fragments& fragments) {
    // Walk the movie box's children by their headers; the mvex box is small.
    for (std::uint64_t at = 8; at + 8 <= moovSize;) {
        const auto child = in.exactly(moovAt + at, 8);
        if (!child) return;
        const std::uint32_t size = be32(*child, 0);
        if (size < 8 || size > moovSize - at) return;
        if (std::string_view(reinterpret_cast<const char*>(child->data() + 4), 4) == "mvex") {
            if (size > fragmentHeaderMaximum) return;
            const auto mvex = in.exactly(moovAt + at, size);
            if (!mvex) return;
            childBoxes(*mvex, 8, mvex->size(), [&](std::string_view type, std::size_t box, std::size_t boxSize) {
                if (type == "trex" && boxSize >= 32 && fragments.tracks < fragments.trackDefaults.size())
                    fragments.trackDefaults[fragments.tracks++] = {be32(*mvex, box + 12), be32(*mvex, box + 24)};
                return true;
            });
            return;
        }
        at += size;
    }
}

// The bytes of the samples a movie fragment's track runs list, or nullopt
// when the fragment does not say (or is malformed).
std::optional<std::uint64_t> fragmentSampleBytes(const Bytes& moof, const Fragments& fragments) {
    std::uint64_t total = 0;
    bool anyRun = false;
    const bool tiled = childBoxes(moof, 8, moof.size(), [&](std::string_view type, std::size_t traf,
                                                            std::size_t trafSize) {
        if (type != "traf") return true;
        std::optional<std::uint32_t> defaultSize;
        bool haveHeader = false;
        return childBoxes(moof, traf + 8, traf + trafSize, [&](std::string_view child, std::size_t at,
                                                               std::size_t size) {
            if (child == "tfhd") {
                if (size < 16) return false;
                const std::uint32_t flags = be32(moof, at + 8) & 0xFFFFFF;
                const std::uint32_t track = be32(moof, at + 12);
                std::size_t field = at + 16 + ((flags & 0x01) ? 8 : 0) + ((flags & 0x02) ? 4 : 0) +
                                    ((flags & 0x08) ? 4 : 0);
                if (flags & 0x10) {
                    if (field + 4 > at + size) return false;
                    defaultSize = be32(moof, field);
                } else {
                    for (std::size_t k = 0; k < fragments.tracks; ++k)
                        if (fragments.trackDefaults[k].first == track) defaultSize = fragments.trackDefaults[k].second;
                }
                haveHeader = true;
                return true;
            }
            if (child != "trun") return true;
            if (!haveHeader || size < 16) return false;
            const std::uint32_t flags = be32(moof, at + 8) & 0xFFFFFF;
            const std::uint64_t samples = be32(moof, at + 12);
            const std::size_t first = at + 16 + ((flags & 0x01) ? 4 : 0) + ((flags & 0x04) ? 4 : 0);
            const std::size_t perSample = 4 * static_cast<std::size_t>(((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0) +
                                                                       ((flags & 0x400) ? 1 : 0) + ((flags & 0x800) ? 1 : 0));
            if (first > at + size || samples * perSample > at + size - first) return false;
            anyRun = true;
            if ((flags & 0x200) == 0) {
                if (!defaultSize) return false;
                total += samples * *defaultSize;
                return true;
            }
            const std::size_t sizeAt = (flags & 0x100) ? 4 : 0;
            for (std::uint64_t k = 0; k < samples; ++k)
                total += be32(moof, first + static_cast<std::size_t>(k) * perSample + sizeAt);
            return true;
        });
    });
    if (!tiled || !anyRun) return std::nullopt;
    return total;
}

// A movie fragment random access box: its last child (mfro) gives the box's
// own size, and its first track index leads back to a fragment of this file.
bool randomAccessHolds(SourceReads& in, std::uint64_t startOffset, std::uint64_t at, std::uint64_t size) {
    if (size < 24) return false;
    const auto tail = in.exactly(at + size - 16, 16);
    if (!tail || std::string_view(reinterpret_cast<const char*>(tail->data() + 4), 4) != "mfro" ||
        be32(*tail, 0) != 16 || be32(*tail, 12) != size)
        return false;
    // The first track index: its first entry names a fragment's offset.
    const auto index = in.some(at + 8, 40);
    if (!index || index->size() < 24 ||
        std::string_view(reinterpret_cast<const char*>(index->data() + 4), 4) != "tfra")
        return true;
    const bool wide = (*index)[8] == 1;
    if (be32(*index, 20) == 0) return true;
    if (index->size() < (wide ? 40u : 32u)) return false;
    const std::uint64_t offset =
        wide ? (std::uint64_t{be32(*index, 32)} << 32) | be32(*index, 36) : std::uint64_t{be32(*index, 28)};
    if (offset >= at - startOffset) return false;
    const auto moof = in.exactly(startOffset + offset, 8);
    return moof && std::string_view(reinterpret_cast<const char*>(moof->data() + 4), 4) == "moof";
}

// A track larger than this holds more than sample tables a walk reads
// whole: its samples are looked inside as those of any other codec.
constexpr std::int64_t movieBoxMaximum = 64 * MiB;

// The first child of `type` inside the box at [from, to) of `bytes`, as its
// body's bounds.
std::optional<std::pair<std::size_t, std::size_t>> childBody(const Bytes& bytes, std::size_t from, std::size_t to,
                                                              std::string_view type) {
    std::optional<std::pair<std::size_t, std::size_t>> body;
    childBoxes(bytes, from, to, [&](std::string_view child, std::size_t at, std::size_t size) {
        if (child != type) return true;
        body = std::pair(at + 8, at + size);
        return false;
    });
    return body;
}

// No JPEG picture is shorter: its start, a quantization table, a frame and
// a scan header, a byte of data and its end. A table that names pictures of
// fewer bytes holds no pictures, whatever its counts say, so the samples a
// walk keeps are bounded by the media data's bytes, not the table's counts.
constexpr std::int64_t smallestPicture = 96;

// Formats of a sample description whose samples are JPEG pictures (or, for
// an MPEG-4 visual track, may be: its samples are told by their first bytes;
// so are a CR3's, whose tracks hold its JPEG preview and its raw data).
bool jpegSampleFormat(std::string_view format) {
    return format == "jpeg" || format == "mjpa" || format == "mjpb" || format == "AVDJ" || format == "dmb1" ||
           format == "mp4v" || format == "CRAW";
}

// The chunks and samples one track's sample table places, added to `samples`;
// false when the table does not hold together.
bool trackSamples(const Bytes& moov, std::size_t stbl, std::size_t stblEnd, bool jpeg, std::int64_t length,
                  std::vector<Sample>& samples) {
    const auto stsz = childBody(moov, stbl, stblEnd, "stsz");
    const auto stsc = childBody(moov, stbl, stblEnd, "stsc");
    auto stco = childBody(moov, stbl, stblEnd, "stco");
    const bool wide = !stco;
    if (wide) stco = childBody(moov, stbl, stblEnd, "co64");
    if (!stsz || !stsc || !stco) return false;
    auto fits = [&](std::pair<std::size_t, std::size_t> body, std::uint64_t count, std::uint64_t each,
                    std::size_t header) {
        const auto bytes = checked::multiply(count, each);
        return bytes && checked::fitsWithin(body.first + header, *bytes, body.second);
    };
    if (stsz->second - stsz->first < 12 || stsc->second - stsc->first < 8 || stco->second - stco->first < 8)
        return false;
    const std::uint32_t uniform = be32(moov, stsz->first + 4);
    const std::uint32_t sampleCount = be32(moov, stsz->first + 8);
    const std::uint32_t runs = be32(moov, stsc->first + 4);
    const std::uint32_t chunks = be32(moov, stco->first + 4);
    if ((uniform == 0 && !fits(*stsz, sampleCount, 4, 12)) || !fits(*stsc, runs, 12, 8) ||
        !fits(*stco, chunks, wide ? 8 : 4, 8))
        return false;
    // Each sample takes at least a byte of the file: no table names more.
    if (sampleCount > static_cast<std::uint64_t>(length) || runs == 0) return false;
    // The runs name the chunks in order, each once: the walk of the table
    // takes a step per chunk and per entry of the sizes' table, whatever the
    // counts say. A chunk of a track whose samples are no pictures is one
    // stretch of the file.
    if (jpeg && uniform != 0 && uniform < smallestPicture) return false;
    std::uint64_t sample = 0;
    std::uint64_t nextChunk = 1;
    // A picture takes at least `smallestPicture` bytes of the file, any other
    // chunk an entry of the chunks' table: no table places more.
    const std::size_t mostSamples = static_cast<std::size_t>(
        std::min<std::uint64_t>(moov.size() / 4, static_cast<std::uint64_t>(length / smallestPicture) + chunks));
    for (std::uint32_t run = 0; run < runs; ++run) {
        const std::size_t entry = stsc->first + 8 + 12 * static_cast<std::size_t>(run);
        const std::uint32_t first = be32(moov, entry);
        const std::uint32_t perChunk = be32(moov, entry + 4);
        const std::uint64_t last = run + 1 < runs ? std::uint64_t{be32(moov, entry + 12)} : std::uint64_t{chunks} + 1;
        if (first != nextChunk || last < first || last > std::uint64_t{chunks} + 1) return false;
        nextChunk = last;
        for (std::uint64_t chunk = first; chunk < last; ++chunk) {
            const std::size_t field = stco->first + 8 + static_cast<std::size_t>(chunk - 1) * (wide ? 8 : 4);
            const std::uint64_t at = wide ? readUInt64BE(moov, field) : be32(moov, field);
            if (sampleCount - sample < perChunk) return false;
            std::uint64_t chunkBytes = 0;
            if (uniform != 0) {
                chunkBytes = std::uint64_t{uniform} * perChunk;  // both 32-bit: no overflow
            } else {
                for (std::uint32_t k = 0; k < perChunk; ++k) {
                    const std::uint32_t size = be32(moov, stsz->first + 12 + 4 * static_cast<std::size_t>(sample + k));
                    if (jpeg) {
                        if (size < smallestPicture) return false;
                        const auto sampleAt = checked::add(at, chunkBytes);
                        if (!sampleAt || !checked::fitsWithin(*sampleAt, size, length) || samples.size() >= mostSamples)
                            return false;
                        samples.push_back({static_cast<std::int64_t>(*sampleAt), static_cast<std::int64_t>(size), true});
                    }
                    chunkBytes += size;
                }
            }
            if (!checked::fitsWithin(at, chunkBytes, length)) return false;
            if (jpeg && uniform != 0) {
                // Pictures of one size each: as many as the table names,
                // and no more than a table of sizes would hold.
                for (std::uint32_t k = 0; k < perChunk; ++k) {
                    if (samples.size() >= mostSamples) return false;
                    samples.push_back({static_cast<std::int64_t>(at + std::uint64_t{uniform} * k),
                                       static_cast<std::int64_t>(uniform), true});
                }
            } else if (!jpeg && chunkBytes > 0) {
                if (samples.size() >= mostSamples) return false;
                samples.push_back({static_cast<std::int64_t>(at), static_cast<std::int64_t>(chunkBytes), false});
            }
            sample += perChunk;
        }
    }
    return sample == sampleCount;
}

// A box of a movie's metadata holds no more children than this: a walk of
// more stops, and reads no more headers.
constexpr std::size_t mostChildBoxes = 4096;

// The boxes of [from, to) from the start, by their 8-byte headers, each as
// (type, start, size) to `visit` while it answers true; only a header each is
// read. False when they do not tile the range, are more than a movie's
// metadata holds, or `visit` said no.
template <typename Visit>
bool walkChildBoxes(SourceReads& in, std::uint64_t start, std::int64_t from, std::int64_t to, Visit visit) {
    std::int64_t at = from;
    for (std::size_t boxes = 0; at < to; ++boxes) {
        if (to - at < 8 || boxes >= mostChildBoxes) return false;
        const auto header = in.exactly(start + static_cast<std::uint64_t>(at), 8);
        if (!header) return false;
        const std::uint32_t size = be32(*header, 0);
        if (size < 8 || size > to - at) return false;
        if (!visit(std::string_view(reinterpret_cast<const char*>(header->data() + 4), 4), at,
                   static_cast<std::int64_t>(size)))
            return false;
        at += size;
    }
    return true;
}

void coverParts(SourceReads& in, std::uint64_t start, std::int64_t moovAt, std::uint64_t moovSize,
                SteppedOver& covers) {
    if (moovSize > static_cast<std::uint64_t>(INT64_MAX - moovAt)) return;
    const std::int64_t moovEnd = moovAt + static_cast<std::int64_t>(moovSize);
    auto inside = [&](std::int64_t from, std::int64_t to, std::string_view wanted, auto&& then) {
        walkChildBoxes(in, start, from, to, [&](std::string_view type, std::int64_t at, std::int64_t size) {
            if (type == wanted) then(at, size);
            return true;
        });
    };
    inside(moovAt + 8, moovEnd, "udta", [&](std::int64_t udta, std::int64_t udtaSize) {
        inside(udta + 8, udta + udtaSize, "meta", [&](std::int64_t meta, std::int64_t metaSize) {
            // A full box in the ISO layout (version and flags first), a plain
            // one in QuickTime's.
            const auto flags = in.exactly(start + static_cast<std::uint64_t>(meta + 8), 4);
            const std::int64_t children = meta + 8 + (flags && be32(*flags, 0) == 0 ? 4 : 0);
            inside(children, meta + metaSize, "ilst", [&](std::int64_t ilst, std::int64_t ilstSize) {
                inside(ilst + 8, ilst + ilstSize, "covr", [&](std::int64_t covr, std::int64_t covrSize) {
                    // Each data box: its type and locale, then the picture.
                    inside(covr + 8, covr + covrSize, "data", [&](std::int64_t data, std::int64_t dataSize) {
                        covers.picture(data + 16, dataSize - 16);
                    });
                });
            });
        });
    });
}

std::vector<Sample> jpegTrackSamples(SourceReads& in, std::uint64_t start, const Fragments& walked,
                                     std::int64_t length) {
    if (!walked.moovAt || walked.moovSize > static_cast<std::uint64_t>(INT64_MAX - *walked.moovAt)) return {};
    // The movie box's children by their headers, and each track read whole:
    // the other boxes (a large free box, the metadata) are not read.
    std::vector<Sample> samples;
    bool anyJPEG = false;
    const bool holds = walkChildBoxes(
        in, start, *walked.moovAt + 8, *walked.moovAt + static_cast<std::int64_t>(walked.moovSize),
        [&](std::string_view type, std::int64_t at, std::int64_t size) {
            if (type != "trak") return true;
            if (size > movieBoxMaximum || size >= in.workLeft() / 4) return false;
            const auto trak = in.exactly(start + static_cast<std::uint64_t>(at), size);
            if (!trak) return false;
            const auto mdia = childBody(*trak, 8, trak->size(), "mdia");
            const auto minf = mdia ? childBody(*trak, mdia->first, mdia->second, "minf") : std::nullopt;
            const auto stbl = minf ? childBody(*trak, minf->first, minf->second, "stbl") : std::nullopt;
            const auto stsd = stbl ? childBody(*trak, stbl->first, stbl->second, "stsd") : std::nullopt;
            if (!stsd || stsd->second - stsd->first < 16) return false;
            const bool jpeg =
                jpegSampleFormat(std::string_view(reinterpret_cast<const char*>(trak->data() + stsd->first + 12), 4));
            anyJPEG = anyJPEG || jpeg;
            return trackSamples(*trak, stbl->first, stbl->second, jpeg, length, samples);
        });
    if (!holds || !anyJPEG) return {};
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.at < b.at; });
    return samples;
}

bool samplesFillMediaEnd(SourceReads& in, std::uint64_t start, const Fragments& walked) {
    if (!walked.moovAt || !walked.mediaAt || walked.moovSize > static_cast<std::uint64_t>(movieBoxMaximum) ||
        static_cast<std::int64_t>(walked.moovSize) >= in.workLeft() / 4)
        return false;
    const auto moov = in.exactly(start + static_cast<std::uint64_t>(*walked.moovAt),
                                 static_cast<std::int64_t>(walked.moovSize));
    if (!moov) return false;
    std::vector<Sample> chunks;
    const bool holds = childBoxes(*moov, 8, moov->size(), [&](std::string_view type, std::size_t trak, std::size_t size) {
        if (type != "trak") return true;
        const auto mdia = childBody(*moov, trak + 8, trak + size, "mdia");
        const auto minf = mdia ? childBody(*moov, mdia->first, mdia->second, "minf") : std::nullopt;
        const auto stbl = minf ? childBody(*moov, minf->first, minf->second, "stbl") : std::nullopt;
        return stbl && trackSamples(*moov, stbl->first, stbl->second, false, walked.mediaEnd, chunks);
    });
    if (!holds || chunks.empty()) return false;
    std::int64_t end = 0;
    for (const Sample& chunk : chunks) {
        if (chunk.at < *walked.mediaAt) return false;
        end = std::max(end, chunk.at + chunk.size);
    }
    return end == walked.mediaEnd;
}

// A clip's samples in the order they lie, from its media data's start: each
// where the one before it ends, a JPEG picture decoded to its frame, a sample
// of another track no longer than a small chunk taken as the pictures around
// it vouch. Samples that fill the media data leave only boxes the walk
// checked. The check fails at a picture that does not decode.
ContentHeld checkSamples(SourceReads& in, std::uint64_t start, const std::vector<Sample>& samples,
                         std::int64_t mediaAt, std::int64_t mediaEnd, std::int64_t length) {
    ContentHeld content;
    content.checkedTo = mediaAt;
    // The samples lie one after another: their first bytes are read in
    // passing, not asked of the source one by one.
    ForwardReader heads(in, start, mediaEnd, 4 * KiB);
    for (const Sample& sample : samples) {
        if (sample.at != content.checkedTo) break;
        const auto end = checked::add(sample.at, sample.size);
        if (!end || *end > mediaEnd) break;
        bool verified = sample.size <= smallChunkBytes;
        // A large sample of another coding is one nothing here checks.
        if (!verified && !sample.jpeg) return content;
        const int first = heads.at(sample.at);
        const int second = heads.at(sample.at + 1);
        if (first < 0 || second < 0) return content;
        if (sample.jpeg && sample.size > 2 && first == 0xFF && second == 0xD8) {
            const EmbeddedJPEG jpeg = walkEmbeddedJPEG(in, start + static_cast<std::uint64_t>(sample.at), sample.size);
            content.failed = jpeg.verdict == EmbeddedJPEG::Verdict::failed;
            // A picture that ends well before its sample does leaves bytes
            // no check covers: a photo written from the sample's start on.
            verified = jpeg.verdict == EmbeddedJPEG::Verdict::whole && jpeg.length + smallChunkBytes >= sample.size;
        }
        if (!verified) return content;
        content.checkedTo = *end;
    }
    if (content.checkedTo == mediaEnd && !samples.empty()) content.checkedTo = length;
    return content;
}

BoxWalk walkCheckedBoxes(SourceReads& in, std::uint64_t startOffset, std::int64_t maxLength, Fragments& fragments) {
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
        const std::uint64_t at = startOffset + static_cast<std::uint64_t>(position);
        if (box.type == "moov" || box.type == "meta") walk.hasMoovOrMeta = true;
        if (box.type == "moov" && !fragments.moovAt) {
            fragments.moovAt = position;
            fragments.moovSize = box.size;
        }
        if (box.type == "mdat" && !fragments.mediaAt) {
            fragments.mediaAt = position + box.headerBytes;
            fragments.mediaEnd = position + static_cast<std::int64_t>(box.size);
        }
        if (box.type == "moov") readTrackDefaults(in, at, box.size, fragments);
        // Each fragment's samples fill the mdat that follows it.
        if (fragments.pendingSamples && box.type != "mdat") fragments.hold = false;
        if (box.type == "mdat" && fragments.pendingSamples) {
            if (*fragments.pendingSamples != box.size - static_cast<std::uint64_t>(box.headerBytes))
                fragments.hold = false;
            fragments.pendingSamples.reset();
        }
        if (box.type == "moof") {
            fragments.seen = true;
            const auto moof = box.size <= static_cast<std::uint64_t>(fragmentHeaderMaximum)
                                  ? in.exactly(at, static_cast<std::int64_t>(box.size))
                                  : std::nullopt;
            fragments.pendingSamples = moof ? fragmentSampleBytes(*moof, fragments) : std::nullopt;
            if (!fragments.pendingSamples) fragments.hold = false;
        }
        fragments.closed = box.type == "mfra" && randomAccessHolds(in, startOffset, at, box.size);
        walk.lastBoxAt = position;
        walk.lastBoxHeaderBytes = box.headerBytes;
        position += static_cast<std::int64_t>(box.size);
    }
    if (fragments.pendingSamples) fragments.hold = false;
    walk.totalBytes = position;
    return walk;
}

}  // namespace

BoxWalk walkBoxes(SourceReads& in, std::uint64_t startOffset, std::int64_t maxLength) {
    Fragments fragments;
    return walkCheckedBoxes(in, startOffset, maxLength, fragments);
}

std::optional<Outcome> mediaEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                std::int64_t reach, Working& working) {
    const std::string& id = spec.id;
    if (id == "webp" || id == "wav" || id == "avi" || id == "aiff") {
        const HeaderRead header = readHeader(in, start, 12);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        const bool aiff = id == "aiff";
        const std::uint32_t declared = aiff ? RawSourceReader::readUInt32BE(*header.bytes, 4)
                                            : RawSourceReader::readUInt32LE(*header.bytes, 4);
        if (id == "wav" && declared == 0xFFFFFFFF) return wavFromPipeEnd(in, spec, start, reach);
        const std::uint64_t length = std::uint64_t{declared} + 8;
        if (length < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
        // The size may reach past the catalog's maximum: the chunks that
        // tile it prove it.
        Outcome outcome = lengthField(length, spec.minBytes, working.provableReach);
        if (outcome.rejected) return outcome;
        // The chunks that tile the size are the file's: a file found inside
        // them is content. Only the last chunk's size stays a claim, unless
        // an AVI's index leads back through it.
        const ChunkWalk walk = walkRIFFChunks(in, start, outcome.length, aiff, id == "avi");
        // An AVI past 1 GiB goes on in OpenDML parts, the last of which
        // ends with an index that leads back into it.
        const ExtensionParts parts = id == "avi" && walk.tiles
                                         ? walkExtensionParts(in, start, outcome.length, working.provableReach)
                                         : ExtensionParts{};
        if (parts.any) {
            if (parts.tiles) {
                const std::int64_t firstPart = outcome.length;
                outcome.length = parts.end;
                outcome.endClaimed = !parts.lastChecked;
                if (!parts.lastChecked) outcome.checkedTo = parts.checkedTo;
                // The frames of the later parts are not decoded: of the
                // content, only what the first part's frames verify is
                // passed over.
                outcome.contentCheckedTo = walk.lastChecked ? firstPart : 0;
                // Every part's frames are the clip's, wherever a check of
                // them stops.
                outcome.parts = walk.frames;
                for (const PlacedPart& frame : parts.frames) placePart(outcome.parts, frame.at, frame.length);
                if (walk.lastChecked) checkFramesApart(outcome, in, start, walk, firstPart);
            } else if (parts.unreadable) {
                outcome.length = std::min(parts.claimedEnd, working.provableReach);
                outcome.checkedTo = parts.checkedTo;
            } else {
                outcome = beyondUnreadable(parts.checkedTo, std::min(parts.claimedEnd, working.provableReach));
                outcome.endClaimed = true;
                outcome.checkedTo = parts.checkedTo;
            }
            return outcome;
        }
        if (walk.tiles && walk.lastChecked) {
            outcome.endClaimed = false;
            if (id != "avi") {
                // An AIFF whose ID3 tag ends it: its samples and its tag's
                // pictures carry no check of their content, so the scan looks
                // inside them and lists what it finds, never cutting the file.
                outcome.contentCheckedTo = 12;
                return outcome;
            }
            // The chunk headers prove where each frame lies, not what it
            // holds: a picture written over a frame leaves them in place.
            // The frames are the clip's, wherever the check stops.
            outcome.parts = walk.frames;
            checkFramesApart(outcome, in, start, walk, outcome.length);
            return outcome;
        }
        if (!walk.tiles && !walk.unreadable) {
            outcome = beyondUnreadable(walk.checkedTo, outcome.length);
            outcome.endClaimed = true;
        }
        outcome.checkedTo = walk.checkedTo;
        return outcome;
    }
    if (id == "asf_wmv") return resolveASF(in, start, reach);
    if (id == "mp4_isom" || id == "mp4_mp42" || id == "mov_qt" || id == "video_3gp" || id == "heic" ||
        id == "avif" || id == "cr3" || id == "m4a")
        return resolveISOBaseMedia(in, spec, start, working.provableReach, working);
    if (id == "mkv") return resolveMatroska(in, start, working.provableReach);
    return audioStreamEnd(in, spec, start, reach);
}

}  // namespace lumbra::CarvedCandidateResolver::ends

// Where a carved compressed stream or 7-Zip archive ends: xz by its validated
// stream footer, 7-Zip by its start header's lengths and the next header's
// CRC, gzip where its deflate data and trailer end, bzip2 at its bit-aligned
// end-of-stream marker with the combined CRC of its blocks, Zstandard by
// walking its frames and blocks. Streams written back to back are one file.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

#include <zlib.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

using CarvingHeaderChecks::crc32;

std::uint32_t le32(const std::uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
}

// An end found where the format says, past any unreadable block met on the
// way: a later item listed past that block ends this one there.
Outcome provenEnd(const SourceReads& in, std::uint64_t start, std::int64_t end) {
    Outcome outcome = found(end, RescueIntegrity::excellent);
    outcome.cutFrom = firstUnreadableStretchEnd(in, start, end);
    return outcome;
}

// The walk or the decoder stopped at `position` without reaching the end:
// the bytes up to there belong to the file, what follows is not known.
Outcome stoppedAt(std::int64_t position, std::int64_t reach) {
    return found(std::min(position, reach), RescueIntegrity::partial);
}

// ---- xz ----------------------------------------------------------------

constexpr std::array<std::uint8_t, 6> xzMagic = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
constexpr std::int64_t xzHeaderBytes = 12;
// Zero padding between two streams; a longer run of zeros is filler.
constexpr std::int64_t xzPaddingReach = 64 * KiB;
constexpr std::int64_t sectorBytes = 512;

// The stream flags of a stream header at `at`, when the header holds.
std::optional<std::uint16_t> xzStreamFlags(SourceReads& in, std::uint64_t at) {
    const auto header = in.exactly(at, xzHeaderBytes);
    if (!header || !std::equal(xzMagic.begin(), xzMagic.end(), header->begin())) return std::nullopt;
    if ((*header)[6] != 0 || ((*header)[7] & 0xF0) != 0) return std::nullopt;
    if (crc32(header->data() + 6, 2) != le32(header->data() + 8)) return std::nullopt;
    return static_cast<std::uint16_t>((*header)[6] | ((*header)[7] << 8));
}

// The length of the stream that starts at `streamStart` (relative): up to the
// first footer at a four-byte boundary whose flags are the header's, whose
// CRC-32 holds and whose backward size leads to an index. One pass over the
// stream's bytes.
std::optional<std::int64_t> xzStreamLength(SourceReads& in, std::uint64_t streamStart, std::int64_t limit,
                                           std::uint16_t flags) {
    constexpr std::int64_t footerBytes = 12, overlap = footerBytes;
    // The smallest stream: header, an empty index (8 bytes) and the footer.
    constexpr std::int64_t smallest = xzHeaderBytes + 8 + footerBytes;
    Bytes buffer(static_cast<std::size_t>(in.bufferFor(searchChunkBytes) + overlap));
    std::int64_t position = 0;  // relative to the stream: buffer[0]
    while (position < limit) {
        const std::int64_t want = std::min<std::int64_t>(limit - position, static_cast<std::int64_t>(buffer.size()));
        const std::uint64_t from = streamStart + static_cast<std::uint64_t>(position);
        const std::int64_t got = in.read(buffer.data(), want, from);
        if (got < footerBytes) return std::nullopt;
        const bool holes = in.touchesUnreadable(from, static_cast<std::uint64_t>(got));
        // Stream ends fall on multiples of four from the stream's start.
        std::int64_t end = std::max(smallest, (position + footerBytes + 3) / 4 * 4);
        for (; end <= position + got; end += 4) {
            const std::uint8_t* footer = buffer.data() + (end - footerBytes - position);
            if (footer[10] != 'Y' || footer[11] != 'Z') continue;
            if ((footer[8] | (footer[9] << 8)) != flags) continue;
            if (crc32(footer + 4, 6) != le32(footer)) continue;
            const std::uint64_t footerAt = streamStart + static_cast<std::uint64_t>(end - footerBytes);
            if (holes && in.touchesUnreadable(footerAt, footerBytes)) continue;
            // The index lies right before the footer and opens with a zero byte.
            const std::int64_t indexBytes = (std::int64_t{le32(footer + 4)} + 1) * 4;
            const std::int64_t indexAt = end - footerBytes - indexBytes;
            if (indexAt < xzHeaderBytes) continue;
            const auto indicator = in.exactly(streamStart + static_cast<std::uint64_t>(indexAt), 1);
            if (!indicator || (*indicator)[0] != 0) continue;
            return end;
        }
        if (position + got >= limit || got < want) return std::nullopt;
        position += got - overlap;
    }
    return std::nullopt;
}

Outcome resolveXZ(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    std::optional<std::int64_t> end;
    std::int64_t streamStart = 0;
    for (;;) {
        const auto flags = xzStreamFlags(in, start + static_cast<std::uint64_t>(streamStart));
        if (!flags) break;
        const auto length = xzStreamLength(in, start + static_cast<std::uint64_t>(streamStart),
                                           reach - streamStart, *flags);
        if (!length) break;
        end = streamStart + *length;
        // Stream padding (zeros, four at a time) belongs to the file only when
        // a further stream follows it. Zeros that run up to a sector boundary
        // are the gap before the next file that starts there.
        std::int64_t next = *end;
        const std::uint64_t paddingAt = start + static_cast<std::uint64_t>(*end);
        const auto padding = in.some(paddingAt, std::min(reach - *end, xzPaddingReach));
        if (!padding) break;
        for (std::size_t k = 0; k + 4 <= padding->size() && le32(padding->data() + k) == 0 &&
                                !in.touchesUnreadable(paddingAt + k, 4);
             k += 4)
            next += 4;
        if (next != *end && next % sectorBytes == 0) break;
        streamStart = next;
    }
    if (!end) return unproven(reach);
    return provenEnd(in, start, *end);
}

// ---- 7-Zip -------------------------------------------------------------

Outcome resolve7z(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 32);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    const Bytes& h = *header.bytes;
    if (crc32(h.data() + 12, 20) != le32(h.data() + 8)) return rejected();
    const std::uint64_t nextOffset = RawSourceReader::readUInt64LE(h, 12);
    const std::uint64_t nextSize = RawSourceReader::readUInt64LE(h, 20);
    const auto limit = static_cast<std::uint64_t>(reach);
    if (nextOffset > limit || nextSize > limit || 32 + nextOffset + nextSize > limit) {
        // An archive that runs on past the source's end: what is there,
        // unproven. One longer than any 7-Zip file the carver lists is a
        // start header that only looks right: the default length.
        const auto longest = static_cast<std::uint64_t>(spec.maxBytes);
        if (nextOffset > longest || nextSize > longest || 32 + nextOffset + nextSize > longest)
            return unproven(reach);
        return stoppedAt(reach, reach);
    }
    const auto length = static_cast<std::int64_t>(32 + nextOffset + nextSize);
    if (nextSize == 0) return found(length, RescueIntegrity::partial);
    // The next header's CRC-32 proves that the end the start header gives is
    // this archive's.
    std::uint32_t crc = 0;
    Bytes chunk(static_cast<std::size_t>(in.bufferFor(searchChunkBytes)));
    for (std::uint64_t done = 0; done < nextSize;) {
        const auto want = static_cast<std::int64_t>(std::min<std::uint64_t>(chunk.size(), nextSize - done));
        const std::int64_t got = in.read(chunk.data(), want, start + 32 + nextOffset + done);
        if (got < want) return stoppedAt(length, reach);
        crc = crc32(chunk.data(), static_cast<std::size_t>(got), crc);
        done += static_cast<std::uint64_t>(got);
    }
    if (crc != le32(h.data() + 28)) return found(length, RescueIntegrity::partial);
    return found(length, RescueIntegrity::excellent);
}

// ---- gzip --------------------------------------------------------------

// What inflating one candidate may produce: deflate can expand a thousandfold,
// so a crafted stream costs at most this much work. Bytes produced are
// priced at an eighth of a byte read against the candidate's budget.
constexpr std::int64_t gzipOutputCap = 4096 * MiB;
constexpr std::int64_t gzipOutputPerWork = 8;

// Inflates member after member; the file ends after the last member whose
// deflate data and trailer (CRC-32 and length of the data) hold.
Outcome resolveGzip(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return unproven(reach);
    struct Closer {
        z_stream* stream;
        ~Closer() { inflateEnd(stream); }
    } closer{&stream};
    // The output is only counted, never kept: a small buffer serves.
    const std::int64_t inputBytes = in.bufferFor(searchChunkBytes);
    constexpr std::size_t outputBytes = 64 * 1024;
    const auto input = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(inputBytes));
    const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(outputBytes);
    std::int64_t fed = 0;  // bytes handed to the decoder
    std::int64_t inflated = 0;
    std::optional<std::int64_t> end, damagedEnd;
    while (inflated < gzipOutputCap) {
        if (stream.avail_in == 0) {
            if (fed >= reach) break;
            const std::int64_t want = std::min<std::int64_t>(inputBytes, reach - fed);
            const std::int64_t got = in.read(input.get(), want, start + static_cast<std::uint64_t>(fed));
            if (got <= 0) break;
            stream.next_in = input.get();
            stream.avail_in = static_cast<uInt>(got);
            fed += got;
        }
        stream.next_out = output.get();
        stream.avail_out = static_cast<uInt>(outputBytes);
        const int status = inflate(&stream, Z_NO_FLUSH);
        const auto produced = static_cast<std::int64_t>(outputBytes - stream.avail_out);
        inflated += produced;
        if (!in.spend(produced / gzipOutputPerWork)) break;
        if (status == Z_STREAM_END) {
            end = fed - static_cast<std::int64_t>(stream.avail_in);
            // A further member right after it is part of the same file.
            if (stream.avail_in < 3 && fed < reach) {
                const auto more = in.exactly(start + static_cast<std::uint64_t>(*end), 3);
                if (!more) break;
                std::copy(more->begin(), more->end(), input.get());
                stream.next_in = input.get();
                stream.avail_in = 3;
                fed = *end + 3;
            }
            if (stream.avail_in < 3 || stream.next_in[0] != 0x1F || stream.next_in[1] != 0x8B ||
                stream.next_in[2] != 0x08)
                break;
            if (inflateReset(&stream) != Z_OK) break;
            continue;
        }
        if (status == Z_DATA_ERROR && stream.msg) {
            // The deflate data reached the member's trailer, whose CRC-32 or
            // length does not hold (a block in between lost or changed): the
            // member ends after its eight trailer bytes, not proven whole.
            const std::string_view message = stream.msg;
            const std::int64_t consumed = fed - static_cast<std::int64_t>(stream.avail_in);
            if (message == "incorrect data check") damagedEnd = consumed + 4;
            else if (message == "incorrect length check") damagedEnd = consumed;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) break;
        if (status == Z_BUF_ERROR && stream.avail_in != 0) break;
    }
    if (damagedEnd && *damagedEnd <= reach) return found(*damagedEnd, RescueIntegrity::partial);
    if (end) return provenEnd(in, start, *end);
    // The decoder failed, the source ended or the output cap was reached: the
    // bytes it took are the file's, its end is not known.
    return stoppedAt(fed - static_cast<std::int64_t>(stream.avail_in), reach);
}

// ---- bzip2 -------------------------------------------------------------

constexpr std::uint64_t bzBlockMagic = 0x314159265359;
constexpr std::uint64_t bzEndMagic = 0x177245385090;
constexpr std::uint64_t bits48 = (std::uint64_t{1} << 48) - 1;
// A block holds at most 900 kB before compression, and its compressed form
// is barely larger: a longer stretch without a marker is no bzip2 stream.
constexpr std::int64_t bzMarkerGap = 2 * MiB;

std::uint64_t be64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int k = 0; k < 8; ++k) value = (value << 8) | bytes[k];
    return value;
}

// For each byte value: the bit shifts (bit b set for a magic starting b bits
// into the byte before) at which it is the first whole byte of a block magic
// (low byte) or of the end-of-stream magic (high byte).
constexpr std::array<std::uint16_t, 256> bzSecondBytes() {
    std::array<std::uint16_t, 256> table{};
    for (int b = 0; b < 8; ++b) {
        table[(bzBlockMagic >> (32 + b)) & 0xFF] |= static_cast<std::uint16_t>(1u << b);
        table[(bzEndMagic >> (32 + b)) & 0xFF] |= static_cast<std::uint16_t>(0x100u << b);
    }
    return table;
}
constexpr auto bzCandidates = bzSecondBytes();

struct BzStream {
    std::int64_t length = 0;  // to the byte that holds the stream's last bit
    bool crcHolds = false;
};

// Follows the bit-aligned block and end-of-stream markers of the stream at
// `streamStart`, folding the CRC of each block into the combined CRC the end
// of the stream carries. One pass over the stream's bytes.
std::optional<BzStream> bzStream(SourceReads& in, std::uint64_t streamStart, std::int64_t limit) {
    // A marker and the CRC after it: 80 bits from any bit of a byte, read
    // as two eight-byte words.
    constexpr std::int64_t overlap = 14;
    const std::int64_t chunkBytes = in.bufferFor(searchChunkBytes);
    Bytes buffer(static_cast<std::size_t>(chunkBytes + overlap) + 16);
    std::uint32_t combined = 0;
    std::int64_t position = 4;  // the first block follows "BZh" and the level
    std::int64_t lastMarker = position;
    while (position < limit) {
        const std::int64_t want = std::min<std::int64_t>(limit - position, chunkBytes + overlap);
        const std::uint64_t from = streamStart + static_cast<std::uint64_t>(position);
        const std::int64_t got = in.read(buffer.data(), want, from);
        if (got < 11) return std::nullopt;
        const bool holes = in.touchesUnreadable(from, static_cast<std::uint64_t>(got));
        // In the last read a marker may end the bytes: the ones past them
        // read as zeros and are never part of a match.
        const bool lastRead = position + got >= limit || got < want;
        std::fill(buffer.begin() + got, buffer.end(), 0);
        const std::int64_t needed = lastRead ? 11 : overlap;
        const std::uint8_t* bytes = buffer.data();
        for (std::int64_t k = 0; k + needed <= got; ++k) {
            const std::uint16_t shifts = bzCandidates[bytes[k + 1]];
            if (!shifts) continue;
            const std::uint64_t word = be64(bytes + k);
            for (int b = 0; b < 8; ++b) {
                const bool block = (shifts >> b) & 1, last = (shifts >> (8 + b)) & 1;
                if (!block && !last) continue;
                const std::uint64_t marker = (word >> (16 - b)) & bits48;
                if (marker != (last ? bzEndMagic : bzBlockMagic)) continue;
                if (holes && in.touchesUnreadable(from + static_cast<std::uint64_t>(k), overlap)) continue;
                const auto crc = static_cast<std::uint32_t>(be64(bytes + k + 6) >> (32 - b));
                if (!last) {
                    combined = ((combined << 1) | (combined >> 31)) ^ crc;
                    lastMarker = position + k;
                    continue;
                }
                const std::int64_t endBit = (position + k) * 8 + b + 80;
                return BzStream{(endBit + 7) / 8, crc == combined};
            }
        }
        if (lastRead || position + got - lastMarker > bzMarkerGap) return std::nullopt;
        position += got - overlap + 1;
    }
    return std::nullopt;
}

bool bzStreamStartsAt(SourceReads& in, std::uint64_t at) {
    const auto header = in.exactly(at, 10);
    if (!header) return false;
    const Bytes& h = *header;
    return h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9' &&
           ((be64(h.data() + 2) & bits48) == bzBlockMagic || (be64(h.data() + 2) & bits48) == bzEndMagic);
}

Outcome resolveBzip2(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    const auto first = bzStream(in, start, reach);
    if (!first) return unproven(reach);
    if (!first->crcHolds) return found(first->length, RescueIntegrity::partial);
    // Further streams written right after (as parallel compressors do) are
    // part of the file while each one's end is proven.
    std::int64_t end = first->length;
    while (end < reach && bzStreamStartsAt(in, start + static_cast<std::uint64_t>(end))) {
        const auto next = bzStream(in, start + static_cast<std::uint64_t>(end), reach - end);
        if (!next || !next->crcHolds) break;
        end += next->length;
    }
    return provenEnd(in, start, end);
}

// ---- Zstandard ---------------------------------------------------------

constexpr std::uint32_t zstdMagic = 0xFD2FB528;

enum class Walk { ended, broken, unreadable };

struct FrameWalk {
    Walk result = Walk::broken;
    std::int64_t position = 0;  // the frame's end, or where the walk stopped
};

// Reads `count` bytes at `position` (at most 8); false when past the limit or
// in an unreadable block.
bool bytesAt(ForwardReader& reader, std::int64_t position, int count, std::uint8_t* into) {
    for (int k = 0; k < count; ++k) {
        const int byte = reader.at(position + k);
        if (byte < 0) return false;
        into[k] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

// One frame from its magic: the frame header, then blocks (a three-byte
// header: last-block bit, type, size) to the last one, then the optional
// content checksum.
FrameWalk walkZstdFrame(ForwardReader& reader, SourceReads& in, std::uint64_t start, std::int64_t position,
                        std::int64_t reach) {
    FrameWalk walk{Walk::broken, position};
    const auto stop = [&](std::int64_t at) {
        walk.position = at;
        walk.result = at < reach && in.touchesUnreadable(start + static_cast<std::uint64_t>(at), 8)
                          ? Walk::unreadable
                          : Walk::broken;
        return walk;
    };
    std::uint8_t descriptor = 0;
    if (!bytesAt(reader, position + 4, 1, &descriptor) || (descriptor & 0x08) != 0) return stop(position);
    const bool singleSegment = (descriptor & 0x20) != 0;
    static constexpr int dictionaryBytes[4] = {0, 1, 2, 4};
    static constexpr int contentSizeBytes[4] = {0, 2, 4, 8};
    const int sizeBytes = (descriptor >> 6) == 0 ? (singleSegment ? 1 : 0) : contentSizeBytes[descriptor >> 6];
    std::int64_t at = position + 5;
    std::uint64_t windowSize = 0;
    if (!singleSegment) {
        std::uint8_t window = 0;
        if (!bytesAt(reader, at++, 1, &window)) return stop(position);
        const std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
        windowSize = base + (base / 8) * static_cast<std::uint64_t>(window & 7);
    }
    at += dictionaryBytes[descriptor & 3];
    if (singleSegment) {
        std::uint8_t field[8] = {};
        if (!bytesAt(reader, at, sizeBytes, field)) return stop(position);
        std::uint64_t contentSize = 0;
        for (int k = sizeBytes - 1; k >= 0; --k) contentSize = (contentSize << 8) | field[k];
        if (sizeBytes == 2) contentSize += 256;
        windowSize = contentSize;
    }
    at += sizeBytes;
    const std::uint64_t blockMaximum = std::min<std::uint64_t>(windowSize, 128 * KiB);
    for (;;) {
        std::uint8_t h[3];
        if (!bytesAt(reader, at, 3, h)) return stop(at);
        const std::uint32_t header = h[0] | (h[1] << 8) | (h[2] << 16);
        const int type = (header >> 1) & 3;
        const std::uint32_t size = header >> 3;
        if (type == 3 || size > blockMaximum) return stop(at);
        at += 3 + (type == 1 ? 1 : static_cast<std::int64_t>(size));
        if (at > reach) return stop(reach);
        if (header & 1) break;
    }
    if (descriptor & 0x04) at += 4;
    if (at > reach) return stop(reach);
    walk.result = Walk::ended;
    walk.position = at;
    return walk;
}

Outcome resolveZstd(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    ForwardReader reader(in, start, reach);
    std::optional<std::int64_t> end;
    std::int64_t position = 0;
    while (position + 8 <= reach) {
        std::uint8_t magic[4];
        if (!bytesAt(reader, position, 4, magic)) break;
        const std::uint32_t value = le32(magic);
        if ((value & 0xFFFFFFF0) == 0x184D2A50) {  // a skippable frame: magic, size, data
            std::uint8_t size[4];
            if (!end || !bytesAt(reader, position + 4, 4, size)) break;
            const std::int64_t next = position + 8 + le32(size);
            if (next > reach) break;
            position = next;
            end = position;
            continue;
        }
        if (value != zstdMagic) break;
        const FrameWalk frame = walkZstdFrame(reader, in, start, position, reach);
        if (frame.result != Walk::ended) {
            if (end) break;
            // A block header in an unreadable block hides how the frame goes
            // on, not that it does.
            if (frame.result == Walk::unreadable)
                return stoppedAt(frame.position + unprovenLength, reach);
            return stoppedAt(frame.position, reach);
        }
        position = frame.position;
        end = position;
    }
    if (!end) return unproven(reach);
    return provenEnd(in, start, *end);
}

}  // namespace

bool provenEndMayBeShort(const FileSignatureSpec& spec) {
    return spec.id == "gzip" || spec.id == "bz2" || spec.id == "xz" || spec.id == "zstd";
}

std::optional<Outcome> compressedEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                     std::int64_t reach) {
    const std::string& id = spec.id;
    if (id == "xz") return resolveXZ(in, start, reach);
    if (id == "7z") return resolve7z(in, spec, start, reach);
    if (id == "gzip") return resolveGzip(in, start, reach);
    if (id == "bz2") return resolveBzip2(in, start, reach);
    if (id == "zstd") return resolveZstd(in, start, reach);
    // No RAR walk: where a RAR archive ends is not known.
    if (id == "rar5") return unproven(reach);
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends

#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <zlib.h>

#include "LumbraCore/Engine/CheckedArithmetic.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::CarvingHeaderChecks {

namespace {

constexpr std::int64_t readAheadBytes = 64 * 1024;

// Ogg pages carry a CRC-32 of polynomial 0x04C11DB7 taken most significant
// bit first, starting from zero and without a final inversion.
constexpr std::array<std::uint32_t, 256> directTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[n] = c;
    }
    return table;
}

constexpr auto direct = directTable();

std::uint32_t directCRC(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
    for (std::size_t i = 0; i < length; ++i) crc = (crc << 8) ^ direct[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

bool textAt(CandidateBytes& in, std::int64_t at, std::string_view text) {
    std::uint8_t bytes[16];
    if (text.size() > sizeof bytes || !in.get(at, bytes, static_cast<std::int64_t>(text.size()))) return false;
    return std::memcmp(bytes, text.data(), text.size()) == 0;
}

bool isDigit(int byte) { return byte >= '0' && byte <= '9'; }

// An MPEG audio frame header: eleven set sync bits, then no reserved value in
// the version, layer, bit rate or sample rate fields.
bool mpegFrameAt(CandidateBytes& in, std::int64_t at) {
    std::uint8_t h[3];
    if (!in.get(at, h, 3)) return false;
    return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && ((h[1] >> 3) & 3) != 1 && ((h[1] >> 1) & 3) != 0 &&
           (h[2] >> 4) != 15 && ((h[2] >> 2) & 3) != 3;
}

// ID3v2: version 2, 3 or 4, a revision other than FF, no flag bit the version
// leaves undefined, a size of four 7-bit bytes, and where the tag ends, the
// audio's first frame (or a further tag).
bool id3Holds(CandidateBytes& in) {
    std::uint8_t h[10];
    if (!in.get(0, h, 10)) return false;
    const int major = h[3];
    if (major < 2 || major > 4 || h[4] == 0xFF) return false;
    const std::uint8_t undefinedFlags = major == 2 ? 0x3F : major == 3 ? 0x1F : 0x0F;
    if ((h[5] & undefinedFlags) != 0) return false;
    for (int k = 6; k < 10; ++k)
        if (h[k] & 0x80) return false;
    const std::int64_t size = (std::int64_t{h[6]} << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
    const bool footer = major == 4 && (h[5] & 0x10) != 0;
    const std::int64_t end = 10 + size + (footer ? 10 : 0);
    return textAt(in, end, "ID3") || mpegFrameAt(in, end);
}

// JPEG: from SOI, marker segments whose lengths lead from one marker to the
// next, up to the start of scan, with a frame header before it that gives a
// picture of non-zero size.
bool jpegHolds(CandidateBytes& in) {
    if (in.at(0) != 0xFF || in.at(1) != 0xD8) return false;
    std::int64_t position = 2;
    bool frame = false;
    for (int markers = 0; markers < 256; ++markers) {
        if (in.at(position) != 0xFF) return false;
        int code = in.at(position + 1);
        while (code == 0xFF) code = in.at(++position + 1);  // fill bytes before a marker
        if (code < 0) return false;
        const std::int64_t segment = position + 2;
        const auto length = in.be16(segment);
        if (!length || *length < 2) return false;
        const std::int64_t next = segment + *length;
        if (next > in.reach()) return false;
        const bool startOfFrame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (startOfFrame) {
            std::uint8_t f[6];
            if (!in.get(segment + 2, f, 6)) return false;
            const int precision = f[0];
            const int height = (f[1] << 8) | f[2];
            const int width = (f[3] << 8) | f[4];
            const int components = f[5];
            const bool lossless = (code & 3) == 3;
            const bool precisionOk = lossless ? precision >= 2 && precision <= 16 : precision == 8 || precision == 12;
            if (!precisionOk || height == 0 || width == 0 || components == 0 ||
                *length != 8 + 3 * static_cast<std::uint32_t>(components))
                return false;
            frame = true;
        } else if (code == 0xDA) {
            const int components = in.at(segment + 2);
            return frame && components >= 1 && components <= 4 &&
                   *length == 6 + 2 * static_cast<std::uint32_t>(components);
        } else if (code == 0xDD) {
            if (*length != 4) return false;
        } else if (!((code >= 0xE0 && code <= 0xEF) || code == 0xDB || code == 0xC4 || code == 0xCC ||
                     code == 0xFE)) {
            return false;
        }
        position = next;
    }
    return false;
}

// A zero-terminated field from `position`; the position after its zero.
std::optional<std::int64_t> skipZeroTerminated(CandidateBytes& in, std::int64_t position) {
    for (;;) {
        const int byte = in.at(position++);
        if (byte < 0) return std::nullopt;
        if (byte == 0) return position;
    }
}

// gzip: deflate (8), no reserved flag bit, the extra flags deflate defines
// (or none), a known operating system; the optional fields in order, the
// header CRC when flagged, and a first deflate block of a defined type.
bool gzipHolds(CandidateBytes& in) {
    std::uint8_t h[10];
    if (!in.get(0, h, 10)) return false;
    const int flags = h[3];
    if (h[2] != 8 || (flags & 0xE0) != 0) return false;
    if (h[8] != 0 && h[8] != 2 && h[8] != 4) return false;
    if (h[9] > 13 && h[9] != 255) return false;
    std::int64_t position = 10;
    if (flags & 0x04) {  // FEXTRA: subfields of two id bytes and a length
        const auto extraLength = in.le16(position);
        if (!extraLength) return false;
        const std::int64_t end = position + 2 + *extraLength;
        std::int64_t field = position + 2;
        while (field < end) {
            const auto fieldLength = in.le16(field + 2);
            if (!fieldLength) return false;
            field += 4 + *fieldLength;
        }
        if (field != end) return false;
        position = end;
    }
    for (const int flag : {0x08, 0x10}) {  // FNAME, FCOMMENT
        if (!(flags & flag)) continue;
        const auto after = skipZeroTerminated(in, position);
        if (!after) return false;
        position = *after;
    }
    if (flags & 0x02) {  // FHCRC: the low half of the CRC-32 of the header so far
        const auto stored = in.le16(position);
        if (!stored) return false;
        std::uint32_t crc = 0;
        std::uint8_t chunk[4096];
        for (std::int64_t at = 0; at < position;) {
            const std::int64_t count = std::min<std::int64_t>(sizeof chunk, position - at);
            if (!in.get(at, chunk, count)) return false;
            crc = crc32(chunk, static_cast<std::size_t>(count), crc);
            at += count;
        }
        if ((crc & 0xFFFF) != *stored) return false;
        position += 2;
    }
    const int first = in.at(position);
    if (first < 0) return false;
    const int blockType = (first >> 1) & 3;
    if (blockType == 3) return false;
    if (blockType == 0) {  // stored: LEN and its complement from the next byte on
        const auto length = in.le16(position + 1), complement = in.le16(position + 3);
        return length && complement && (*length ^ *complement) == 0xFFFF;
    }
    if (blockType == 2) return (first >> 3) <= 29;  // at most 286 literal/length codes
    return true;
}

// Zstandard: the descriptor's reserved bit clear, then a first block of a
// defined type whose size stays within the block maximum the window allows.
// The blocks after it are the end walk's: a file cut after its first block
// is still a file.
bool zstdHolds(CandidateBytes& in) {
    const int descriptor = in.at(4);
    if (descriptor < 0 || (descriptor & 0x08) != 0) return false;
    const int contentSizeFlag = descriptor >> 6;
    const bool singleSegment = (descriptor & 0x20) != 0;
    std::int64_t position = 5;
    std::uint64_t windowSize = 0;
    if (!singleSegment) {
        const int window = in.at(position++);
        if (window < 0) return false;
        // Every descriptor gives a window between 1 KiB and 3.75 TiB.
        const std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
        windowSize = base + (base / 8) * static_cast<std::uint64_t>(window & 7);
    }
    static constexpr int dictionaryBytes[4] = {0, 1, 2, 4};
    position += dictionaryBytes[descriptor & 3];
    static constexpr int contentSizeBytes[4] = {0, 2, 4, 8};
    const int sizeBytes = contentSizeFlag == 0 ? (singleSegment ? 1 : 0) : contentSizeBytes[contentSizeFlag];
    if (singleSegment) {
        std::uint8_t field[8] = {};
        if (!in.get(position, field, sizeBytes)) return false;
        std::uint64_t contentSize = 0;
        for (int k = sizeBytes - 1; k >= 0; --k) contentSize = (contentSize << 8) | field[k];
        if (sizeBytes == 2) contentSize += 256;
        windowSize = contentSize;
    }
    position += sizeBytes;
    const std::uint64_t blockMaximum = std::min<std::uint64_t>(windowSize, 128 * 1024);
    std::uint8_t h[3];
    if (!in.get(position, h, 3)) return false;
    const std::uint32_t header = h[0] | (h[1] << 8) | (h[2] << 16);
    const int type = (header >> 1) & 3;
    const std::uint32_t size = header >> 3;
    return type != 3 && size <= blockMaximum;
}

// An EBML variable-length integer at `position`: its value (marker bit kept
// for element ids) and its length; nullopt when malformed.
struct Vint {
    std::uint64_t value;
    int length;
    bool allOnes;
};
std::optional<Vint> readVint(CandidateBytes& in, std::int64_t position, int maxLength, bool keepMarker) {
    const int first = in.at(position);
    if (first <= 0) return std::nullopt;
    const int length = __builtin_clz(static_cast<unsigned>(first)) - 23;
    if (length > maxLength) return std::nullopt;
    const std::uint8_t valueMask = static_cast<std::uint8_t>(0xFF >> length);
    std::uint64_t value = keepMarker ? static_cast<std::uint64_t>(first) : (first & valueMask);
    bool allOnes = (first & valueMask) == valueMask;
    for (int k = 1; k < length; ++k) {
        const int byte = in.at(position + k);
        if (byte < 0) return std::nullopt;
        value = (value << 8) | static_cast<std::uint64_t>(byte);
        allOnes = allOnes && byte == 0xFF;
    }
    return Vint{value, length, allOnes};
}

// Matroska and WebM: an EBML header of known size whose elements fill it
// exactly and whose DocType names one of the two.
bool matroskaHolds(CandidateBytes& in) {
    const auto size = readVint(in, 4, 8, false);
    if (!size || size->allOnes) return false;
    const std::int64_t begin = 4 + size->length;
    if (size->value > static_cast<std::uint64_t>(in.reach() - begin)) return false;
    const std::int64_t end = begin + static_cast<std::int64_t>(size->value);
    std::int64_t position = begin;
    bool docType = false;
    for (int element = 0; element < 64 && position < end; ++element) {
        const auto id = readVint(in, position, 4, true);
        if (!id) return false;
        const auto length = readVint(in, position + id->length, 8, false);
        if (!length || length->allOnes) return false;
        const std::int64_t data = position + id->length + length->length;
        if (data > end || length->value > static_cast<std::uint64_t>(end - data)) return false;
        if (id->value == 0x4282) {
            std::string value(static_cast<std::size_t>(length->value), '\0');
            if (length->value > 16 ||
                !in.get(data, reinterpret_cast<std::uint8_t*>(value.data()), static_cast<std::int64_t>(value.size())))
                return false;
            while (!value.empty() && value.back() == '\0') value.pop_back();
            if (value != "matroska" && value != "webm") return false;
            docType = true;
        }
        position = data + static_cast<std::int64_t>(length->value);
    }
    return docType && position == end;
}

// Ogg: a file begins with a beginning-of-stream page of version 0 (no other
// flag bit, not a continuation) whose CRC matches.
bool oggHolds(CandidateBytes& in) {
    std::uint8_t h[27];
    if (!in.get(0, h, 27)) return false;
    if (h[4] != 0 || (h[5] & 0xF8) != 0 || (h[5] & 0x03) != 0x02) return false;
    const int segments = h[26];
    std::uint8_t table[255];
    if (!in.get(27, table, segments)) return false;
    std::int64_t pageBytes = 27 + segments;
    for (int k = 0; k < segments; ++k) pageBytes += table[k];
    std::vector<std::uint8_t> page(static_cast<std::size_t>(pageBytes));
    if (!in.get(0, page.data(), pageBytes)) return false;
    const std::uint32_t stored = page[22] | (page[23] << 8) | (page[24] << 16) | (std::uint32_t{page[25]} << 24);
    std::fill(page.begin() + 22, page.begin() + 26, 0);
    return oggCRC(page.data(), page.size()) == stored;
}

// FLAC: the first metadata block is a 34-byte STREAMINFO with block sizes of
// at least 16 samples and a non-zero sample rate.
bool flacHolds(CandidateBytes& in) {
    std::uint8_t h[21];
    if (!in.get(0, h, 21)) return false;
    if ((h[4] & 0x7F) != 0 || h[5] != 0 || h[6] != 0 || h[7] != 34) return false;
    const int minimumBlock = (h[8] << 8) | h[9], maximumBlock = (h[10] << 8) | h[11];
    const int sampleRate = (h[18] << 12) | (h[19] << 4) | (h[20] >> 4);
    return minimumBlock >= 16 && maximumBlock >= minimumBlock && sampleRate != 0;
}

// TIFF: the first directory lies after the header and holds at least one
// entry, each of a defined field type.
bool tiffHolds(CandidateBytes& in, bool littleEndian) {
    auto u16 = [&](std::int64_t at) { return littleEndian ? in.le16(at) : in.be16(at); };
    auto u32 = [&](std::int64_t at) { return littleEndian ? in.le32(at) : in.be32(at); };
    const auto directory = u32(4);
    if (!directory || *directory < 8) return false;
    const auto entries = u16(*directory);
    if (!entries || *entries == 0) return false;
    const std::int64_t first = std::int64_t{*directory} + 2;
    if (first + 12 * std::int64_t{*entries} + 4 > in.reach()) return false;
    for (std::uint32_t k = 0; k < *entries; ++k) {
        const auto type = u16(first + 12 * k + 2);
        if (!type || *type == 0 || *type > 13) return false;
    }
    return true;
}

// PNG: the IHDR chunk first, with a size, depth, colour type and methods the
// format defines and a matching CRC.
bool pngHolds(CandidateBytes& in) {
    std::uint8_t h[33];
    if (!in.get(0, h, 33)) return false;
    static constexpr std::uint8_t ihdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (std::memcmp(h + 8, ihdr, 8) != 0) return false;
    const auto be32 = [&](int at) {
        return (std::uint32_t{h[at]} << 24) | (std::uint32_t{h[at + 1]} << 16) | (h[at + 2] << 8) | h[at + 3];
    };
    const std::uint32_t width = be32(16), height = be32(20);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    const int depth = h[24], colour = h[25];
    bool depthOk = false;
    switch (colour) {
    case 0: depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2: case 4: case 6: depthOk = depth == 8 || depth == 16; break;
    default: return false;
    }
    if (!depthOk || h[26] != 0 || h[27] != 0 || h[28] > 1) return false;
    return crc32(h + 12, 17) == be32(29);
}

}  // namespace

std::uint32_t oggCRC(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
    return directCRC(data, length, crc);
}

// zlib's CRC-32 is the same function, several bytes at a time: a 7-Zip
// header's CRC may cover hundreds of MiB.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
    while (length > 0) {
        const auto piece = static_cast<z_size_t>(std::min<std::size_t>(length, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32_z(crc, data, piece));
        data += piece;
        length -= piece;
    }
    return crc;
}

CandidateBytes::CandidateBytes(int fd, int blockSize, std::uint64_t start, std::int64_t reach,
                               const std::uint8_t* window, std::int64_t windowBytes,
                               std::vector<RawSourceReader::UnreadableRange> windowUnreadable)
    : fd_(fd),
      blockSize_(blockSize),
      start_(start),
      reach_(std::max<std::int64_t>(reach, 0)),
      window_(window),
      windowBytes_(window ? std::clamp<std::int64_t>(windowBytes, 0, reach_) : 0) {
    for (const RawSourceReader::UnreadableRange& bad : windowUnreadable) {
        const std::uint64_t badEnd = bad.offset + bad.length;
        if (badEnd <= start_) continue;
        const std::uint64_t from = std::max(bad.offset, start_) - start_;
        unreadable_.push_back({from, badEnd - start_ - from});
    }
}

bool CandidateBytes::get(std::int64_t relative, std::uint8_t* out, std::int64_t count) {
    if (!checked::fitsWithin(relative, count, reach_)) return false;
    if (count == 0) return true;
    auto touchesUnreadable = [&] {
        const auto from = static_cast<std::uint64_t>(relative);
        const auto to = from + static_cast<std::uint64_t>(count);
        return std::any_of(unreadable_.begin(), unreadable_.end(), [&](const RawSourceReader::UnreadableRange& bad) {
            return bad.offset < to && from < bad.offset + bad.length;
        });
    };
    if (checked::fitsWithin(relative, count, windowBytes_)) {
        if (touchesUnreadable()) {
            metUnreadable_ = true;
            return false;
        }
        std::memcpy(out, window_ + relative, static_cast<std::size_t>(count));
        return true;
    }
    if (relative < bufferStart_ || relative + count > bufferStart_ + bufferLength_) {
        const std::int64_t want = std::min(std::max(count, readAheadBytes), reach_ - relative);
        if (buffer_.size() < static_cast<std::size_t>(want)) buffer_.resize(static_cast<std::size_t>(want));
        const std::uint64_t from = start_ + static_cast<std::uint64_t>(relative);
        // The size the source had is not known here: a source that ends
        // early simply ends the read.
        const RawSourceReader::RangeRead got =
            RawSourceReader::readAroundBadBlocks(fd_, buffer_.data(), want, from, blockSize_, UINT64_MAX);
        for (const RawSourceReader::UnreadableRange& bad : got.unreadable)
            unreadable_.push_back({bad.offset - start_, bad.length});
        bufferStart_ = relative;
        bufferLength_ = std::max<std::int64_t>(0, got.bytesPlaced);
        if (bufferLength_ < count) return false;
    }
    if (touchesUnreadable()) {
        metUnreadable_ = true;
        return false;
    }
    std::memcpy(out, buffer_.data() + (relative - bufferStart_), static_cast<std::size_t>(count));
    return true;
}

int CandidateBytes::at(std::int64_t relative) {
    std::uint8_t byte;
    return get(relative, &byte, 1) ? byte : -1;
}

std::optional<std::uint32_t> CandidateBytes::be16(std::int64_t relative) {
    std::uint8_t b[2];
    if (!get(relative, b, 2)) return std::nullopt;
    return (std::uint32_t{b[0]} << 8) | b[1];
}

std::optional<std::uint32_t> CandidateBytes::le16(std::int64_t relative) {
    std::uint8_t b[2];
    if (!get(relative, b, 2)) return std::nullopt;
    return (std::uint32_t{b[1]} << 8) | b[0];
}

std::optional<std::uint32_t> CandidateBytes::be32(std::int64_t relative) {
    std::uint8_t b[4];
    if (!get(relative, b, 4)) return std::nullopt;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::optional<std::uint32_t> CandidateBytes::le32(std::int64_t relative) {
    std::uint8_t b[4];
    if (!get(relative, b, 4)) return std::nullopt;
    return (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[1]} << 8) | b[0];
}

bool headerHolds(const std::string& id, CandidateBytes& in) {
    if (id == "mp3_id3") return id3Holds(in);
    if (id == "jpeg") return jpegHolds(in);
    if (id == "gzip") return gzipHolds(in);
    if (id == "zstd") return zstdHolds(in);
    if (id == "mkv") return matroskaHolds(in);
    if (id == "ogg") return oggHolds(in);
    if (id == "flac") return flacHolds(in);
    if (id == "tiff_le" || id == "cr2") return tiffHolds(in, true);
    if (id == "tiff_be") return tiffHolds(in, false);
    if (id == "png") return pngHolds(in);
    if (id == "pdf") {  // "%PDF-" and a version such as 1.7 or 2.0
        return isDigit(in.at(5)) && in.at(6) == '.' && isDigit(in.at(7));
    }
    if (id == "xz") {  // stream flags: a zero byte, a check id of 0...15, and their CRC-32
        std::uint8_t h[12];
        if (!in.get(0, h, 12) || h[6] != 0 || (h[7] & 0xF0) != 0) return false;
        const std::uint32_t stored = h[8] | (h[9] << 8) | (h[10] << 16) | (std::uint32_t{h[11]} << 24);
        return crc32(h + 6, 2) == stored;
    }
    if (id == "7z") {  // major version 0 and the CRC-32 of the start header
        std::uint8_t h[32];
        if (!in.get(0, h, 32) || h[6] != 0) return false;
        const std::uint32_t stored = h[8] | (h[9] << 8) | (h[10] << 16) | (std::uint32_t{h[11]} << 24);
        return crc32(h + 12, 20) == stored;
    }
    if (id == "ole_office") {  // version 3 with 512-byte or 4 with 4096-byte sectors, little-endian mark
        std::uint8_t h[32];
        if (!in.get(0, h, 32) || h[28] != 0xFE || h[29] != 0xFF || h[27] != 0 || h[31] != 0) return false;
        return (h[26] == 3 && h[30] == 9) || (h[26] == 4 && h[30] == 12);
    }
    if (id == "midi") {  // format 0, 1 or 2 (format 0 with one track), then the first track chunk
        const auto format = in.be16(8), tracks = in.be16(10);
        if (!format || !tracks || *format > 2 || *tracks == 0 || (*format == 0 && *tracks != 1)) return false;
        return textAt(in, 14, "MTrk");
    }
    if (id == "cab") {  // reserved fields zero, format version 1.3
        const auto reserved2 = in.le32(12), reserved3 = in.le32(20);
        return reserved2 == 0u && reserved3 == 0u && in.at(24) == 3 && in.at(25) == 1;
    }
    if (id == "psd") {  // reserved zeros, 1...56 channels, a size, a depth and a colour mode it defines
        std::uint8_t h[26];
        if (!in.get(0, h, 26)) return false;
        for (int k = 6; k < 12; ++k)
            if (h[k] != 0) return false;
        const int channels = (h[12] << 8) | h[13];
        const std::uint32_t height = (std::uint32_t{h[14]} << 24) | (h[15] << 16) | (h[16] << 8) | h[17];
        const std::uint32_t width = (std::uint32_t{h[18]} << 24) | (h[19] << 16) | (h[20] << 8) | h[21];
        const int depth = (h[22] << 8) | h[23], mode = (h[24] << 8) | h[25];
        return channels >= 1 && channels <= 56 && height >= 1 && height <= 30000 && width >= 1 && width <= 30000 &&
               (depth == 1 || depth == 8 || depth == 16 || depth == 32) &&
               (mode <= 4 || (mode >= 7 && mode <= 9));
    }
    if (id == "rar5") {  // "Rar!" 1A 07, then 00 (versions up to 4) or 01 00 (version 5)
        const int version = in.at(6);
        return version == 0 || (version == 1 && in.at(7) == 0);
    }
    if (id == "woff2") {  // at least one table, reserved field zero
        const auto tables = in.be16(12), reserved = in.be16(14);
        return tables && *tables > 0 && reserved == 0u;
    }
    if (id == "jp2") return textAt(in, 16, "ftyp");  // the file type box follows the signature box
    if (id == "blender") {  // endianness, then a three-digit version
        const int endian = in.at(8);
        return (endian == 'v' || endian == 'V') && isDigit(in.at(9)) && isDigit(in.at(10)) && isDigit(in.at(11));
    }
    if (id == "webp") return textAt(in, 12, "VP8 ") || textAt(in, 12, "VP8L") || textAt(in, 12, "VP8X");
    if (id == "avi") return textAt(in, 12, "LIST") && textAt(in, 20, "hdrl");
    return true;
}

}  // namespace lumbra::CarvingHeaderChecks

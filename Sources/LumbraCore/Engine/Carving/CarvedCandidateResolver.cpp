#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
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
constexpr std::int64_t fingerprintBytes = 4 * MiB;

// One aligned read; nullopt when nothing came back.
std::optional<Bytes> readSome(int fd, std::uint64_t offset, std::int64_t count, int blockSize) {
    return RawSourceReader::readBytes(fd, offset, count, false, blockSize);
}

// One aligned read that must return every byte asked for.
std::optional<Bytes> readExactly(int fd, std::uint64_t offset, std::int64_t count, int blockSize) {
    return RawSourceReader::readBytes(fd, offset, count, true, blockSize);
}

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
};

Outcome rejected() { return Outcome{0, RescueIntegrity::partial, true}; }
Outcome found(std::int64_t length, RescueIntegrity integrity) { return Outcome{length, integrity, false}; }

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

Outcome resolveISOBaseMedia(int fd, int blockSize, const FileSignatureSpec& spec, std::uint64_t start,
                            std::int64_t reach, Working& working) {
    const BoxWalk walk = walkISOBMFFBoxes(fd, blockSize, start, reach);
    if (walk.totalBytes < spec.minBytes) return rejected();
    if (walk.hasMoovOrMeta) return found(walk.totalBytes, RescueIntegrity::excellent);
    if (spec.category == RescueFileCategory::video) working.label += " \xE2\x80\x94 missing moov (repairable)";
    return found(walk.totalBytes, RescueIntegrity::partial);
}

Outcome resolveZip(int fd, int blockSize, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach,
                   Working& working) {
    const std::int64_t directoryReach = std::min(reach, markerWalkReach);
    if (!spec.footerBytes || spec.footerBytes->empty() ||
        static_cast<std::int64_t>(spec.footerBytes->size()) >= directoryReach)
        return found(0, RescueIntegrity::partial);
    const auto endRecord = findFooter(fd, blockSize, start, directoryReach, *spec.footerBytes);
    if (!endRecord) return found(0, RescueIntegrity::partial);
    // The end-of-central-directory record is 22 bytes plus its comment.
    std::int64_t length = *endRecord + 22;
    if (auto comment = readExactly(fd, start + static_cast<std::uint64_t>(*endRecord) + 20, 2, blockSize))
        length += RawSourceReader::readUInt16LE(*comment, 0);
    length = std::min(length, reach);
    if (auto head = readSome(fd, start, std::min<std::int64_t>(length, 4096), blockSize)) {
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
    return found(length, RescueIntegrity::excellent);
}

Outcome resolveOle(int fd, int blockSize, std::uint64_t start, std::int64_t reach, Working& working) {
    const std::int64_t length = std::min<std::int64_t>(reach, 2 * MiB);
    if (auto head = readSome(fd, start, std::min<std::int64_t>(reach, 8192), blockSize)) {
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

Outcome resolveSQLite(int fd, int blockSize, std::uint64_t start, std::int64_t reach) {
    const auto header = readExactly(fd, start, 64, blockSize);
    if (!header) return rejected();
    std::uint64_t pageSize = RawSourceReader::readUInt16BE(*header, 16);
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return rejected();
    const std::uint64_t pageCount = RawSourceReader::readUInt32BE(*header, 28);
    // pageSize <= 65536 and pageCount < 2^32, so the product fits 64 bits.
    const std::uint64_t size = pageSize * pageCount;
    if (pageCount == 0 || size > static_cast<std::uint64_t>(reach))
        return found(std::min<std::int64_t>(reach, 65536), RescueIntegrity::good);
    return found(static_cast<std::int64_t>(size), RescueIntegrity::excellent);
}

Outcome resolveGeneric(int fd, int blockSize, const FileSignatureSpec& spec, std::uint64_t start,
                       std::int64_t reach) {
    const std::int64_t searchReach = std::min(reach, footerSearchReach);
    const std::int64_t guess = std::min(reach, unprovenLength);
    if (!spec.footerBytes) return found(std::min<std::int64_t>(reach, 512 * KiB), RescueIntegrity::good);
    const Bytes& footer = *spec.footerBytes;
    if (footer.empty() || static_cast<std::int64_t>(footer.size()) >= searchReach)
        return found(guess, RescueIntegrity::partial);
    if (auto at = findFooter(fd, blockSize, start, searchReach, footer))
        return found(*at + static_cast<std::int64_t>(footer.size()), RescueIntegrity::excellent);
    return found(guess, RescueIntegrity::partial);
}

// Bytes read forward through a window, for the format walks that step a few
// bytes at a time.
class ForwardReader {
public:
    ForwardReader(int fd, int blockSize, std::uint64_t start, std::int64_t limit)
        : fd_(fd), blockSize_(blockSize), start_(start), limit_(limit), buffer_(static_cast<std::size_t>(searchChunkBytes)) {}

    /// The byte at `position` from the start, or -1 when past the limit or unreadable.
    int at(std::int64_t position) {
        if (position < 0 || position >= limit_) return -1;
        if (position < bufferStart_ || position >= bufferStart_ + bufferLength_) {
            const std::int64_t want = std::min<std::int64_t>(searchChunkBytes, limit_ - position);
            bufferLength_ = std::max<std::int64_t>(
                0, RawSourceReader::preadAligned(fd_, buffer_.data(), want, start_ + static_cast<std::uint64_t>(position),
                                                 blockSize_));
            bufferStart_ = position;
            if (bufferLength_ == 0) return -1;
        }
        return buffer_[static_cast<std::size_t>(position - bufferStart_)];
    }

private:
    int fd_;
    int blockSize_;
    std::uint64_t start_;
    std::int64_t limit_;
    Bytes buffer_;
    std::int64_t bufferStart_ = 0;
    std::int64_t bufferLength_ = 0;
};

// Follows a GIF's blocks from the header to the trailer; the length including
// the trailer, or nullopt when the structure breaks or runs past `limit`. The
// footer bytes 00 3B also occur inside compressed image data, so only the walk
// proves where the file ends.
std::optional<std::int64_t> walkGIFBlocks(int fd, int blockSize, std::uint64_t start, std::int64_t limit) {
    ForwardReader in(fd, blockSize, start, limit);
    auto colourTableBytes = [](int packed) -> std::int64_t {
        return (packed & 0x80) ? std::int64_t{3} << ((packed & 0x07) + 1) : 0;
    };
    // Data sub-blocks: a size byte, that many bytes, until a zero size.
    auto skipSubBlocks = [&](std::int64_t position) -> std::optional<std::int64_t> {
        while (true) {
            const int size = in.at(position);
            if (size < 0) return std::nullopt;
            position += 1 + size;
            if (size == 0) return position;
        }
    };
    const int screenPacked = in.at(10);
    if (screenPacked < 0 || in.at(12) < 0) return std::nullopt;
    std::int64_t position = 13 + colourTableBytes(screenPacked);
    while (true) {
        const int introducer = in.at(position);
        if (introducer == 0x3B) return position + 1;
        std::optional<std::int64_t> next;
        if (introducer == 0x21) {
            if (in.at(position + 1) < 0) return std::nullopt;
            next = skipSubBlocks(position + 2);
        } else if (introducer == 0x2C) {
            const int packed = in.at(position + 9);
            if (packed < 0) return std::nullopt;
            const std::int64_t codeSizeAt = position + 10 + colourTableBytes(packed);
            const int codeSize = in.at(codeSizeAt);
            if (codeSize < 1 || codeSize > 12) return std::nullopt;
            next = skipSubBlocks(codeSizeAt + 1);
        } else {
            return std::nullopt;
        }
        if (!next) return std::nullopt;
        position = *next;
    }
}

Outcome resolveGIF(int fd, int blockSize, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    if (auto length = walkGIFBlocks(fd, blockSize, start, reach)) {
        if (*length < spec.minBytes) return rejected();
        return found(*length, RescueIntegrity::excellent);
    }
    Outcome outcome = resolveGeneric(fd, blockSize, spec, start, reach);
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
Outcome resolvePDF(int fd, int blockSize, std::uint64_t start, std::int64_t reach) {
    static const Bytes endMarker{'%', '%', 'E', 'O', 'F'};
    const auto markerBytes = static_cast<std::int64_t>(endMarker.size());
    std::optional<std::int64_t> length;
    std::int64_t from = 0;
    std::int64_t searchLimit = std::min(reach, footerSearchReach);
    while (from < reach) {
        const auto at = findFooter(fd, blockSize, start + static_cast<std::uint64_t>(from),
                                   std::min(reach, from + searchLimit) - from, endMarker);
        if (!at) break;
        std::int64_t end = from + *at + markerBytes;
        const auto after = readSome(fd, start + static_cast<std::uint64_t>(end), std::min<std::int64_t>(64, reach - end),
                                    blockSize);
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
    if (!length) return found(std::min(reach, unprovenLength), RescueIntegrity::partial);
    return found(*length, RescueIntegrity::excellent);
}

Outcome resolveJPEG(int fd, int blockSize, std::uint64_t start, std::int64_t reach, Working& working) {
    if (auto walk = walkJPEGEndOffset(fd, blockSize, start, std::min(reach, markerWalkReach))) {
        if (walk->skippedEXIFSegments > 0) working.label += " \xE2\x80\x94 EXIF-safe full frame";
        // Only an end reached by walking the structure is proven; an end marker
        // found by searching after the chain broke may belong to anything.
        if (!walk->reachedTrueEOI) return found(walk->length, RescueIntegrity::partial);
        return found(walk->length, walk->foundBySearch ? RescueIntegrity::good : RescueIntegrity::excellent);
    }
    const std::int64_t searchReach = std::min(reach, footerSearchReach);
    if (auto at = findFooter(fd, blockSize, start, searchReach, Bytes{0xFF, 0xD9}))
        return found(*at + 2, RescueIntegrity::good);
    return found(std::min(reach, unprovenLength), RescueIntegrity::partial);
}

Outcome resolveByRule(int fd, int blockSize, const FileSignatureSpec& spec, std::uint64_t start,
                      std::int64_t reach, Working& working) {
    const std::string& id = spec.id;
    if (id == "jpeg") return resolveJPEG(fd, blockSize, start, reach, working);
    if (id == "pdf") return resolvePDF(fd, blockSize, start, reach);
    if (id == "gif89a" || id == "gif87a") return resolveGIF(fd, blockSize, spec, start, reach);
    if (id == "webp" || id == "wav" || id == "avi") {
        const auto header = readExactly(fd, start, 12, blockSize);
        if (!header) return rejected();
        const std::uint64_t length = std::uint64_t{RawSourceReader::readUInt32LE(*header, 4)} + 8;
        if (length < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
        return lengthField(length, spec.minBytes, reach);
    }
    if (id == "bmp") {
        const auto header = readExactly(fd, start, 14, blockSize);
        if (!header) return rejected();
        const std::uint64_t size = RawSourceReader::readUInt32LE(*header, 2);
        const std::uint64_t pixelOffset = RawSourceReader::readUInt32LE(*header, 10);
        if (size < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
        if (size <= static_cast<std::uint64_t>(reach) && pixelOffset > 13 && pixelOffset < size)
            return found(static_cast<std::int64_t>(size), RescueIntegrity::excellent);
        return rejected();
    }
    if (id == "aiff") {
        const auto header = readExactly(fd, start, 12, blockSize);
        if (!header) return rejected();
        return lengthField(std::uint64_t{RawSourceReader::readUInt32BE(*header, 4)} + 8, spec.minBytes, reach);
    }
    if (id == "icns") {
        const auto header = readExactly(fd, start, 8, blockSize);
        if (!header) return rejected();
        return lengthField(RawSourceReader::readUInt32BE(*header, 4), spec.minBytes, reach);
    }
    if (id == "cab" || id == "woff2") {
        const auto header = readExactly(fd, start, 16, blockSize);
        if (!header) return rejected();
        const std::uint64_t length = id == "cab" ? RawSourceReader::readUInt32LE(*header, 8)
                                                 : RawSourceReader::readUInt32BE(*header, 8);
        return lengthField(length, spec.minBytes, reach);
    }
    if (id == "asf_wmv") {
        const auto header = readSome(fd, start, 64, blockSize);
        if (!header || header->size() < 24) return rejected();
        const std::uint64_t size = RawSourceReader::readUInt64LE(*header, 16);
        if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return rejected();
        const auto headerObjectSize = static_cast<std::int64_t>(size);
        if (headerObjectSize <= 29 || headerObjectSize > reach) return rejected();
        return found(headerObjectSize > 2 * MiB ? headerObjectSize : std::min<std::int64_t>(reach, 2 * MiB),
                     RescueIntegrity::good);
    }
    if (id == "ole_office") return resolveOle(fd, blockSize, start, reach, working);
    if (id == "mp4_isom" || id == "mp4_mp42" || id == "mov_qt" || id == "video_3gp" || id == "heic" ||
        id == "avif" || id == "cr3" || id == "m4a")
        return resolveISOBaseMedia(fd, blockSize, spec, start, reach, working);
    if (id == "sqlite") return resolveSQLite(fd, blockSize, start, reach);
    if (id == "zip_ooxml") return resolveZip(fd, blockSize, spec, start, reach, working);
    return resolveGeneric(fd, blockSize, spec, start, reach);
}

std::string itemName(int index, const std::string& extension) {
    char number[32];
    std::snprintf(number, sizeof number, "Carved_%04d.", index);
    return number + extension;
}

}  // namespace

std::optional<std::int64_t> findFooter(int fd, int blockSize, std::uint64_t startOffset, std::int64_t limit,
                                       const Bytes& footer) {
    const auto footerLength = static_cast<std::int64_t>(footer.size());
    if (footerLength == 0) return std::nullopt;
    Bytes buffer(static_cast<std::size_t>(footerLength + searchChunkBytes));
    std::int64_t position = 0;
    while (position < limit) {
        const std::int64_t want = std::min<std::int64_t>(limit - position, static_cast<std::int64_t>(buffer.size()));
        const std::int64_t got = RawSourceReader::preadAligned(fd, buffer.data(), want,
                                                               startOffset + static_cast<std::uint64_t>(position),
                                                               blockSize);
        if (got < footerLength) return std::nullopt;
        const auto* begin = buffer.data();
        const void* hit = memmem(begin, static_cast<std::size_t>(got), footer.data(), footer.size());
        if (hit) return position + (static_cast<const std::uint8_t*>(hit) - begin);
        position += std::max<std::int64_t>(1, got - footerLength);
    }
    return std::nullopt;
}

std::optional<JPEGWalk> walkJPEGEndOffset(int fd, int blockSize, std::uint64_t startOffset, std::int64_t maxLength) {
    const std::int64_t limit = maxLength;
    if (limit <= 3) return std::nullopt;
    const auto soi = readExactly(fd, startOffset, 2, blockSize);
    if (!soi || (*soi)[0] != 0xFF || (*soi)[1] != 0xD8) return std::nullopt;
    auto at = [&](std::int64_t relative) { return startOffset + static_cast<std::uint64_t>(relative); };

    std::int64_t position = 2;
    int markers = 0;
    int exifSegments = 0;
    bool fallback = false;
    while (!fallback) {
        if (limit < position + 2 || markers >= 256) return std::nullopt;
        const auto bytes = readSome(fd, at(position), std::min<std::int64_t>(4, limit - position), blockSize);
        if (!bytes || bytes->size() < 2) return std::nullopt;
        if ((*bytes)[0] != 0xFF) {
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
            const auto lengthBytes = readExactly(fd, at(segment), 2, blockSize);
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
                // end of a read is examined with the byte after it.
                std::int64_t scan = next;
                std::optional<std::int64_t> nextMarker;
                Bytes chunk(static_cast<std::size_t>(scanChunkBytes));
                while (!nextMarker) {
                    if (scan >= limit) return std::nullopt;
                    const std::int64_t want = std::min(scanChunkBytes, limit - scan);
                    const std::int64_t got = RawSourceReader::preadAligned(fd, chunk.data(), want, at(scan), blockSize);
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
        const std::int64_t got =
            RawSourceReader::preadAligned(fd, chunk.data(), want, at(position + relative), blockSize);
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

BoxWalk walkISOBMFFBoxes(int fd, int blockSize, std::uint64_t startOffset, std::int64_t maxLength) {
    static constexpr std::string_view knownTypes[] = {"ftyp", "free", "skip", "wide", "mdat", "moov",
                                                      "moof", "mfra", "meta", "uuid", "pdin", "styp",
                                                      "sidx", "edts", "udta", "pnot"};
    BoxWalk walk;
    std::int64_t position = 0;
    for (int box = 0; box < 128 && maxLength >= position + 8; ++box) {
        const auto header = readSome(fd, startOffset + static_cast<std::uint64_t>(position),
                                     std::min<std::int64_t>(16, maxLength - position), blockSize);
        if (!header || header->size() < 8) break;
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

std::optional<RecoverableFileItem> resolveCarvedCandidate(int fd, int blockSize, const FileSignatureSpec& spec,
                                                          std::uint64_t startOffset, std::uint64_t totalBytes,
                                                          const std::string& sourcePath, int index,
                                                          const std::set<RescueFileCategory>& enabledCategories,
                                                          const std::uint8_t* window, std::int64_t windowBytes) {
    if (startOffset >= totalBytes) return std::nullopt;
    const std::uint64_t available = totalBytes - startOffset;
    const std::int64_t reach = static_cast<std::int64_t>(
        std::min<std::uint64_t>(available, static_cast<std::uint64_t>(std::max<std::int64_t>(spec.maxBytes, 0))));
    if (reach < spec.minBytes) return std::nullopt;
    CarvingHeaderChecks::CandidateBytes header(fd, blockSize, startOffset, reach, window, windowBytes);
    if (!CarvingHeaderChecks::headerHolds(spec.id, header)) return std::nullopt;

    Working working{spec.fileExtension, spec.category, spec.displayName};
    Outcome outcome = resolveByRule(fd, blockSize, spec, startOffset, reach, working);
    if (outcome.rejected) {
        if (spec.minBytes > 0) return std::nullopt;
        outcome = found(0, RescueIntegrity::partial);
    }
    if (outcome.length < spec.minBytes) return std::nullopt;
    if (spec.id == "zip_ooxml" && !enabledCategories.contains(working.category)) return std::nullopt;

    const std::int64_t length = std::max<std::int64_t>(0, outcome.length);
    // The digest covers the listed bytes as a copy gets them: an unreadable
    // block inside the item counts as the zeros the copy writes there, and
    // the item can no longer be whole.
    const RawSourceReader::ExtentDigest digest =
        RawSourceReader::computeRangeDigest(fd, startOffset, length, fingerprintBytes, blockSize);
    const RescueIntegrity integrity = digest.hadReadFailure ? RescueIntegrity::partial : outcome.integrity;
    return RecoverableFileItem(Uuid::random(), itemName(index, working.extension), working.extension,
                               working.category, RescueSourceKind::rawCarve, sourcePath, std::nullopt, startOffset,
                               length, std::nullopt, integrity, digest.sha256, std::nullopt, working.label);
}

}  // namespace lumbra::CarvedCandidateResolver

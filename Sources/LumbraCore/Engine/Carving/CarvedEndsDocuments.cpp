// Where a carved document ends: PDF, legacy Office, SQLite and WOFF2.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace lumbra::CarvedCandidateResolver::ends {

namespace {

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
Outcome resolvePDF(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    static const Bytes endMarker{'%', '%', 'E', 'O', 'F'};
    const auto markerBytes = static_cast<std::int64_t>(endMarker.size());
    std::optional<std::int64_t> length;
    std::int64_t from = 0;
    std::int64_t searchLimit = std::min(reach, footerSearchReach);
    auto firstAt = findFooterIn(in, start, searchLimit, endMarker);
    static const Bytes header{'%', 'P', 'D', 'F', '-'};
    if (auto end = endInUnreadableStretch(in, start, searchLimit, firstAt, header))
        return found(std::min(reach, *end), RescueIntegrity::partial);
    while (from < reach) {
        const auto at = from == 0 ? firstAt
                                  : findFooterIn(in, start + static_cast<std::uint64_t>(from),
                                                 std::min(reach, from + searchLimit) - from, endMarker);
        if (!at) break;
        std::int64_t end = from + *at + markerBytes;
        const std::uint64_t afterAt = start + static_cast<std::uint64_t>(end);
        auto after = in.some(afterAt, std::min<std::int64_t>(64, reach - end));
        // Bytes of an unreadable block say nothing about what follows.
        if (after) {
            std::size_t known = 0;
            while (known < after->size() && !in.touchesUnreadable(afterAt + known, 1)) ++known;
            after->resize(known);
        }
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
    if (!length) return unproven(reach);
    return found(*length, RescueIntegrity::excellent);
}

Outcome resolveOle(SourceReads& in, std::uint64_t start, std::int64_t reach, Working& working) {
    const std::int64_t length = std::min<std::int64_t>(reach, 2 * MiB);
    if (auto head = in.some(start, std::min<std::int64_t>(reach, 8192))) {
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

Outcome resolveSQLite(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 64);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    std::uint64_t pageSize = RawSourceReader::readUInt16BE(*header.bytes, 16);
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return rejected();
    const std::uint64_t pageCount = RawSourceReader::readUInt32BE(*header.bytes, 28);
    // pageSize <= 65536 and pageCount < 2^32, so the product fits 64 bits.
    const std::uint64_t size = pageSize * pageCount;
    if (pageCount == 0 || size > static_cast<std::uint64_t>(reach))
        return found(std::min<std::int64_t>(reach, 65536), RescueIntegrity::good);
    return found(static_cast<std::int64_t>(size), RescueIntegrity::excellent);
}

}  // namespace

std::optional<Outcome> documentEnd(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start,
                                   std::int64_t reach, Working& working) {
    const std::string& id = spec.id;
    if (id == "pdf") return resolvePDF(in, start, reach);
    if (id == "ole_office") return resolveOle(in, start, reach, working);
    if (id == "sqlite") return resolveSQLite(in, start, reach);
    if (id == "woff2") {
        const HeaderRead header = readHeader(in, start, 16);
        if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
        return lengthField(RawSourceReader::readUInt32BE(*header.bytes, 8), spec.minBytes, reach);
    }
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends

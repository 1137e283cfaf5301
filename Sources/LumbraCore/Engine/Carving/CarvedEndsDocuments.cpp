// Where a carved document ends: PDF, compound files (legacy Office, MSI),
// SQLite, WOFF2, binary property lists, RTF, Blender projects and PST.

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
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

// What a PDF's cross-reference sections checked of the bytes before its end.
struct CrossReferenceCheck {
    /// Every section (the last startxref's, then each /Prev) was read, and
    /// every object in use is where its entry says: the whole file is
    /// checked structure, stream bodies and all.
    bool proven = false;
    /// Relative to the start: the objects before the first one not found
    /// where its entry says.
    std::optional<std::int64_t> checkedTo;
    /// When proven: where the objects in use begin, ascending, each once.
    std::vector<std::int64_t> objects;
    /// A trailer names an encryption dictionary: the streams are ciphered.
    bool encrypted = false;
};

bool pdfWhite(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }

// Text of a PDF read through `bytes`, from `at` on.
struct PdfText {
    ForwardReader& bytes;
    std::int64_t at;

    void skipWhite(std::int64_t most = INT64_MAX) {
        for (; most > 0 && pdfWhite(bytes.at(at)); --most) ++at;
    }
    std::optional<std::uint64_t> number(int mostDigits = 10) {
        std::uint64_t value = 0;
        int digits = 0;
        for (int c = bytes.at(at); c >= '0' && c <= '9' && digits < mostDigits; c = bytes.at(at)) {
            // A number past 2^64 names no offset in any file: it is none.
            const auto tens = checked::multiply(value, 10u);
            const auto next = tens ? checked::add(*tens, c - '0') : std::nullopt;
            if (!next) return std::nullopt;
            value = *next;
            ++digits;
            ++at;
        }
        if (digits == 0) return std::nullopt;
        return value;
    }
    bool word(std::string_view text) {
        for (std::size_t k = 0; k < text.size(); ++k)
            if (bytes.at(at + static_cast<std::int64_t>(k)) != static_cast<unsigned char>(text[k])) return false;
        at += static_cast<std::int64_t>(text.size());
        return true;
    }
};

// An object in use, where a cross-reference section says it begins.
struct XrefEntry {
    std::int64_t offset;
    std::uint32_t number;
    std::uint32_t generation;
};

// A file that lists more objects in use than this keeps its end claimed.
constexpr std::size_t mostCrossReferenceEntries = std::size_t{1} << 20;

// The objects a cross-reference table ("xref", subsections of 20-byte
// entries, "trailer") lists as in use, and the offset of the section before
// it (its trailer's /Prev). Each entry is read once; their count is bounded
// by the bytes they take.
bool readCrossReferenceTable(PdfText& text, std::int64_t end, std::vector<XrefEntry>& entries,
                             std::optional<std::int64_t>& previous, bool& encrypted) {
    text.skipWhite(64);
    if (!text.word("xref")) return false;
    for (;;) {
        text.skipWhite(64);
        if (text.word("trailer")) break;
        const auto first = text.number(20);
        text.skipWhite(8);
        const auto count = text.number(20);
        if (!first || !count || *count > static_cast<std::uint64_t>(std::max<std::int64_t>(0, end - text.at)) / 18)
            return false;
        text.skipWhite(4);
        for (std::uint64_t k = 0; k < *count; ++k) {
            const auto offset = text.number(10);
            text.skipWhite(2);
            const auto generation = text.number(5);
            text.skipWhite(2);
            const int kind = text.bytes.at(text.at++);
            if (!offset || !generation || (kind != 'n' && kind != 'f')) return false;
            text.skipWhite(2);
            if (kind == 'f') continue;
            const auto number = checked::add<std::uint32_t>(*first, k);
            if (entries.size() >= mostCrossReferenceEntries || !number) return false;
            entries.push_back({static_cast<std::int64_t>(*offset), *number, static_cast<std::uint32_t>(*generation)});
        }
    }
    // The trailer's dictionary, read whole, its keys in any order: its /Prev,
    // if any, names the section before; /Encrypt, the dictionary that keeps
    // its strings and streams.
    const std::int64_t dictionaryAt = text.at;
    for (std::int64_t at = dictionaryAt; at < std::min(end, dictionaryAt + 4 * KiB); ++at) {
        PdfText key{text.bytes, at};
        if (key.word("startxref")) break;
        if (PdfText encrypt{text.bytes, at}; encrypt.word("/Encrypt")) encrypted = true;
        if (previous || !key.word("/Prev") || !pdfWhite(key.bytes.at(key.at))) continue;
        key.skipWhite(16);
        const auto offset = key.number(20);
        if (!offset) return false;
        previous = static_cast<std::int64_t>(std::min<std::uint64_t>(*offset, INT64_MAX));
        at = key.at - 1;
    }
    return true;
}

// The integers after `/key` in a dictionary's text, up to `most` of them
// (inside brackets for an array); empty when the key is absent or followed by
// a reference ("12 0 R"), which this reading does not follow.
std::vector<std::uint64_t> pdfIntegers(std::string_view dictionary, std::string_view key, std::size_t most) {
    std::vector<std::uint64_t> values;
    for (std::size_t at = dictionary.find(key); at != std::string_view::npos; at = dictionary.find(key, at + 1)) {
        std::size_t k = at + key.size();
        if (k < dictionary.size() && std::isalnum(static_cast<unsigned char>(dictionary[k]))) continue;
        while (k < dictionary.size() && (pdfWhite(dictionary[k]) || dictionary[k] == '[')) ++k;
        while (values.size() < most && k < dictionary.size() && std::isdigit(static_cast<unsigned char>(dictionary[k]))) {
            std::uint64_t value = 0;
            int digits = 0;
            for (; k < dictionary.size() && std::isdigit(static_cast<unsigned char>(dictionary[k])) && digits < 19; ++k, ++digits)
                value = value * 10 + static_cast<std::uint64_t>(dictionary[k] - '0');
            values.push_back(value);
            while (k < dictionary.size() && pdfWhite(dictionary[k])) ++k;
        }
        if (k < dictionary.size() && dictionary[k] == 'R') return {};
        return values;
    }
    return values;
}

// Undoes the PNG predictors of `rows` rows of `columns` bytes, each led by
// its filter byte; false for a filter byte that names none.
bool undoPNGPredictors(Bytes& data, std::size_t rows, std::size_t columns, Bytes& out) {
    out.assign(rows * columns, 0);
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint8_t filter = data[row * (columns + 1)];
        const std::uint8_t* in = data.data() + row * (columns + 1) + 1;
        std::uint8_t* now = out.data() + row * columns;
        const std::uint8_t* up = row > 0 ? now - columns : nullptr;
        for (std::size_t k = 0; k < columns; ++k) {
            const int a = k > 0 ? now[k - 1] : 0, b = up ? up[k] : 0, c = (up && k > 0) ? up[k - 1] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: return false;
            }
            now[k] = static_cast<std::uint8_t>(in[k] + predicted);
        }
    }
    return true;
}

// A cross-reference stream ("12 0 obj << /Type /XRef ... >> stream"): its
// entries of the widths /W gives, for the objects /Index names, inflated and
// with their PNG predictors undone. Objects stored in object streams are
// checked through the object streams that hold them.
bool readCrossReferenceStream(SourceReads& in, std::uint64_t start, std::int64_t at, std::int64_t end,
                              std::vector<XrefEntry>& entries, std::optional<std::int64_t>& previous,
                              bool& encrypted) {
    const auto head = in.some(start + static_cast<std::uint64_t>(at), std::min<std::int64_t>(4 * KiB, end - at));
    if (!head) return false;
    const std::string_view text(reinterpret_cast<const char*>(head->data()), head->size());
    const std::size_t dictionaryAt = text.find("<<");
    const std::size_t streamAt = text.find("stream");
    if (dictionaryAt == std::string_view::npos || streamAt == std::string_view::npos || streamAt < dictionaryAt ||
        text.substr(0, dictionaryAt).find("obj") == std::string_view::npos)
        return false;
    const std::string_view dictionary = text.substr(dictionaryAt, streamAt - dictionaryAt);
    if (dictionary.find("/XRef") == std::string_view::npos) return false;
    if (dictionary.find("/Encrypt") != std::string_view::npos) encrypted = true;
    const auto widths = pdfIntegers(dictionary, "/W", 3);
    const auto size = pdfIntegers(dictionary, "/Size", 1);
    const auto length = pdfIntegers(dictionary, "/Length", 1);
    auto index = pdfIntegers(dictionary, "/Index", 512);
    if (widths.size() != 3 || size.empty() || length.empty() || widths[0] > 1 || widths[1] < 1 || widths[1] > 8 ||
        widths[2] > 4)
        return false;
    if (index.empty()) index = {0, size[0]};
    if (index.size() % 2) return false;
    const std::size_t columns = static_cast<std::size_t>(widths[0] + widths[1] + widths[2]);
    std::uint64_t rows = 0;
    for (std::size_t k = 1; k < index.size(); k += 2) {
        const auto more = checked::add(rows, index[k]);
        if (!more || *more > mostCrossReferenceEntries) return false;
        rows = *more;
    }
    const bool flate = dictionary.find("/FlateDecode") != std::string_view::npos;
    const auto predictor = pdfIntegers(dictionary, "/Predictor", 1);
    const bool png = !predictor.empty() && predictor[0] >= 10;
    if (!predictor.empty() && predictor[0] != 1 && !png) return false;
    const auto columnsGiven = pdfIntegers(dictionary, "/Columns", 1);
    if (png && (columnsGiven.empty() || columnsGiven[0] != columns)) return false;
    // Each entry takes its columns (and a filter byte with a predictor): no
    // more entries than the file's bytes could hold.
    const auto decodedSize = checked::multiply(rows, columns + (png ? 1 : 0));
    if (rows == 0 || !decodedSize || !checked::fitsWithin(0, *decodedSize, end)) return false;
    const std::uint64_t decodedBytes = *decodedSize;
    std::size_t bodyAt = streamAt + 6;
    if (bodyAt < text.size() && text[bodyAt] == '\r') ++bodyAt;
    if (bodyAt < text.size() && text[bodyAt] == '\n') ++bodyAt;
    const std::int64_t bodyStart = at + static_cast<std::int64_t>(bodyAt);
    if (length[0] > static_cast<std::uint64_t>(end - bodyStart)) return false;
    const auto body = in.exactly(start + static_cast<std::uint64_t>(bodyStart), static_cast<std::int64_t>(length[0]));
    if (!body) return false;
    Bytes decoded;
    if (flate) {
        // The decoding is priced as the bytes it gives.
        if (!in.spend(static_cast<std::int64_t>(decodedBytes))) return false;
        decoded.resize(static_cast<std::size_t>(decodedBytes));
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK) return false;
        stream.next_in = const_cast<Bytef*>(body->data());
        stream.avail_in = static_cast<uInt>(body->size());
        stream.next_out = decoded.data();
        stream.avail_out = static_cast<uInt>(decoded.size());
        const int status = inflate(&stream, Z_FINISH);
        const bool whole = (status == Z_STREAM_END || status == Z_BUF_ERROR) && stream.avail_out == 0;
        inflateEnd(&stream);
        if (!whole) return false;
    } else {
        if (body->size() < decodedBytes) return false;
        decoded.assign(body->begin(), body->begin() + static_cast<std::ptrdiff_t>(decodedBytes));
    }
    Bytes table;
    if (png) {
        if (!undoPNGPredictors(decoded, static_cast<std::size_t>(rows), columns, table)) return false;
    } else {
        table = std::move(decoded);
    }
    auto field = [&](std::size_t row, std::size_t from, std::uint64_t width) {
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < width; ++k) value = (value << 8) | table[row * columns + from + k];
        return value;
    };
    std::size_t row = 0;
    for (std::size_t k = 0; k + 1 < index.size(); k += 2) {
        for (std::uint64_t n = 0; n < index[k + 1]; ++n, ++row) {
            const std::uint64_t type = widths[0] == 0 ? 1 : field(row, 0, widths[0]);
            if (type != 1) continue;
            const std::uint64_t offset = field(row, static_cast<std::size_t>(widths[0]), widths[1]);
            const std::uint64_t generation = field(row, static_cast<std::size_t>(widths[0] + widths[1]), widths[2]);
            const auto number = checked::add<std::uint32_t>(index[k], n);
            if (!number || generation > UINT32_MAX) return false;
            entries.push_back({static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX)), *number,
                               static_cast<std::uint32_t>(generation)});
        }
    }
    if (const auto prior = pdfIntegers(dictionary, "/Prev", 1); !prior.empty())
        previous = static_cast<std::int64_t>(std::min<std::uint64_t>(prior[0], INT64_MAX));
    return true;
}

// The last startxref before `end` leads to a cross-reference table or stream
// inside the file, which leads on (/Prev) to the sections of the earlier
// revisions; every object they list in use must begin ("12 0 obj") where its
// entry says. Then the objects, the stream bodies inside them (a picture
// included) and the tables are all the file's, up to the %%EOF that ends it.
CrossReferenceCheck checkCrossReferences(SourceReads& in, std::uint64_t start, std::int64_t end) {
    CrossReferenceCheck check;
    const std::int64_t tailBytes = std::min<std::int64_t>(end, 1024);
    const auto tail = in.exactly(start + static_cast<std::uint64_t>(end - tailBytes), tailBytes);
    if (!tail) return check;
    static const std::string_view keyword = "startxref";
    const auto found = std::find_end(tail->begin(), tail->end(), keyword.begin(), keyword.end());
    if (found == tail->end()) return check;
    ForwardReader table(in, start, end, 16 * KiB);
    PdfText after{table, end - tailBytes + (found - tail->begin()) + static_cast<std::int64_t>(keyword.size())};
    after.skipWhite(8);
    const auto first = after.number(20);
    if (!first) return check;
    std::vector<XrefEntry> entries;
    // The bytes each section took: no section lies inside another, so each
    // byte of the tables is read once.
    std::vector<std::pair<std::int64_t, std::int64_t>> sections;
    for (std::optional<std::int64_t> section = static_cast<std::int64_t>(*first); section;) {
        if (*section <= 0 || *section >= end || sections.size() >= 256 ||
            std::any_of(sections.begin(), sections.end(),
                        [&](const auto& taken) { return taken.first <= *section && *section < taken.second; }))
            return check;
        PdfText text{table, *section};
        std::optional<std::int64_t> previous;
        const bool isTable = readCrossReferenceTable(text, end, entries, previous, check.encrypted);
        if (!isTable && !readCrossReferenceStream(in, start, *section, end, entries, previous, check.encrypted))
            return check;
        sections.emplace_back(*section, isTable ? text.at : *section + 1);
        section = previous;
    }
    if (entries.empty()) return check;
    std::sort(entries.begin(), entries.end(),
              [](const XrefEntry& a, const XrefEntry& b) { return a.offset < b.offset; });
    ForwardReader objects(in, start, end, 4 * KiB);
    for (const XrefEntry& entry : entries) {
        PdfText text{objects, entry.offset};
        bool holds = entry.offset < end && text.number(10) == std::uint64_t{entry.number};
        if (holds) {
            text.skipWhite(8);
            holds = text.number(5) == std::uint64_t{entry.generation};
            text.skipWhite(8);
            holds = holds && text.word("obj");
        }
        if (!holds) {
            check.checkedTo = entry.offset;
            return check;
        }
    }
    check.proven = true;
    for (const XrefEntry& entry : entries)
        if (check.objects.empty() || check.objects.back() != entry.offset) check.objects.push_back(entry.offset);
    return check;
}

// An object without a stream, or with one no check here decodes, no longer
// than this is verified by the objects around it: a file written over it
// would run into the next object's header, which is where its entry says.
constexpr std::int64_t smallObjectBytes = 4 * KiB;
// The bytes inflating a PDF's streams may give, per byte of the file: a
// file whose streams give more has the rest checked by place only.
constexpr std::int64_t inflatedPerPdfByte = 8;

enum class StreamVerdict { verified, failed, unchecked };

// Whether the deflate data (zlib-wrapped) from `bodyAt` inflates, within
// [bodyAt, objectEnd), to a stream end whose Adler-32 holds, followed by
// "endstream". `inflateLeft` bounds the bytes it may give.
StreamVerdict inflatesWhole(SourceReads& in, std::uint64_t start, std::int64_t bodyAt, std::int64_t objectEnd,
                            std::int64_t& inflateLeft) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return StreamVerdict::unchecked;
    struct Closer {
        z_stream* stream;
        ~Closer() { inflateEnd(stream); }
    } closer{&stream};
    constexpr std::int64_t chunkBytes = 64 * KiB;
    Bytes input(static_cast<std::size_t>(chunkBytes)), output(static_cast<std::size_t>(chunkBytes));
    std::int64_t at = bodyAt;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (at >= objectEnd) return StreamVerdict::failed;  // the data ends before its stream does
        const std::int64_t want = std::min(chunkBytes, objectEnd - at);
        if (want >= in.workLeft()) return StreamVerdict::unchecked;
        const std::uint64_t from = start + static_cast<std::uint64_t>(at);
        if (in.read(input.data(), want, from) != want || in.touchesUnreadable(from, static_cast<std::uint64_t>(want)))
            return StreamVerdict::unchecked;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(want);
        // A full output buffer may leave output pending after the last input
        // is taken: inflate again until none is left.
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(chunkBytes);
            status = inflate(&stream, Z_NO_FLUSH);
            const auto made = static_cast<std::int64_t>(chunkBytes - stream.avail_out);
            inflateLeft -= made;
            // Priced at an eighth of a byte read, as an archive member's are.
            if (inflateLeft < 0 || made / 8 >= in.workLeft()) return StreamVerdict::unchecked;
            in.spend(made / 8);
        } while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return StreamVerdict::failed;
        at += want - static_cast<std::int64_t>(stream.avail_in);
    }
    // The stream's data ends where its deflate data does.
    ForwardReader bytes(in, start, objectEnd, 64);
    PdfText after{bytes, at};
    after.skipWhite(16);
    return after.word("endstream") ? StreamVerdict::verified : StreamVerdict::unchecked;
}

// The one filter a stream's dictionary names, alone or as an array of one;
// empty for none or a chain of filters.
std::string_view streamFilter(std::string_view dictionary) {
    std::string_view filter;
    if (const std::size_t named = dictionary.find("/Filter"); named != std::string_view::npos) {
        std::size_t at = named + 7;
        bool array = false;
        while (at < dictionary.size() && (pdfWhite(dictionary[at]) || dictionary[at] == '['))
            array = array || dictionary[at++] == '[';
        std::size_t end = std::min(at + 1, dictionary.size());
        while (end < dictionary.size() && std::isalnum(static_cast<unsigned char>(dictionary[end]))) ++end;
        filter = dictionary.substr(at, end - at);
        std::size_t next = end;
        while (next < dictionary.size() && pdfWhite(dictionary[next])) ++next;
        if (array && (next >= dictionary.size() || dictionary[next] != ']')) filter = {};  // a chain of filters
    }
    return filter;
}

// Where the stream keyword of the object whose first bytes are `text` ends
// its dictionary: the first "stream" that is not the end of "endstream", with
// a dictionary before it; npos where there is none.
std::size_t streamKeyword(std::string_view text) {
    std::size_t keyword = text.find("stream");
    while (keyword != std::string_view::npos && keyword >= 3 && text.substr(keyword - 3, 3) == "end")
        keyword = text.find("stream", keyword + 6);
    if (keyword == std::string_view::npos || text.find("<<") >= keyword) return std::string_view::npos;
    return keyword;
}

// Where a stream's data begins, after its keyword at `keyword` and the line
// end that follows it.
std::size_t streamBodyAt(std::string_view text, std::size_t keyword) {
    std::size_t bodyAt = keyword + 6;
    if (bodyAt < text.size() && text[bodyAt] == '\r') ++bodyAt;
    if (bodyAt < text.size() && text[bodyAt] == '\n') ++bodyAt;
    return bodyAt;
}

// The pictures the objects at `objects` (in the order they lie, the last
// ending at `length`) hold as DCTDecode streams of a direct length, added to
// `parts`: each object's first bytes are read.
void pictureParts(SourceReads& in, std::uint64_t start, const std::vector<std::int64_t>& objects,
                  std::int64_t length, std::vector<PlacedPart>& parts) {
    constexpr std::int64_t headMost = 1 * KiB;
    for (std::size_t k = 0; k < objects.size() && parts.size() < mostPlacedParts; ++k) {
        const std::int64_t objectAt = objects[k];
        const std::int64_t objectEnd = k + 1 < objects.size() ? objects[k + 1] : length;
        if (objectEnd <= objectAt || !checked::fitsWithin(objectAt, objectEnd - objectAt, length)) continue;
        const auto head =
            in.exactly(start + static_cast<std::uint64_t>(objectAt), std::min(headMost, objectEnd - objectAt));
        if (!head) continue;
        const std::string_view text(reinterpret_cast<const char*>(head->data()), head->size());
        const std::size_t keyword = streamKeyword(text);
        if (keyword == std::string_view::npos) continue;
        const std::string_view dictionary = text.substr(0, keyword);
        if (streamFilter(dictionary) != "/DCTDecode") continue;
        // The stream's length, where the dictionary gives it as a number.
        const std::size_t named = dictionary.find("/Length");
        if (named == std::string_view::npos) continue;
        std::size_t at = named + 7;
        while (at < dictionary.size() && pdfWhite(dictionary[at])) ++at;
        std::int64_t bytes = 0;
        std::size_t digits = 0;
        for (; at < dictionary.size() && digits < 12 && std::isdigit(static_cast<unsigned char>(dictionary[at]));
             ++at, ++digits)
            bytes = bytes * 10 + (dictionary[at] - '0');
        std::size_t after = at;
        while (after < dictionary.size() && pdfWhite(dictionary[after])) ++after;
        // An indirect length ("12 0 R") is not the stream's.
        if (digits == 0 || digits == 12 ||
            (after < dictionary.size() && std::isdigit(static_cast<unsigned char>(dictionary[after]))))
            continue;
        const std::int64_t body = objectAt + static_cast<std::int64_t>(streamBodyAt(text, keyword));
        if (checked::fitsWithin(body, bytes, objectEnd)) placePart(parts, body, bytes);
    }
}

// Whether the JPEG from `bodyAt` decodes to its frame, its end marker within
// [bodyAt, objectEnd) and followed by "endstream".
StreamVerdict decodesWhole(SourceReads& in, std::uint64_t start, std::int64_t bodyAt, std::int64_t objectEnd) {
    const EmbeddedJPEG walk = walkEmbeddedJPEG(in, start + static_cast<std::uint64_t>(bodyAt), objectEnd - bodyAt);
    if (walk.verdict == EmbeddedJPEG::Verdict::failed) return StreamVerdict::failed;
    if (walk.verdict != EmbeddedJPEG::Verdict::whole) return StreamVerdict::unchecked;
    if (!checked::fitsWithin(bodyAt, walk.length, objectEnd)) return StreamVerdict::failed;
    ForwardReader bytes(in, start, objectEnd, 64);
    PdfText after{bytes, bodyAt + walk.length};
    // Some writers end a picture's stream with a second end marker.
    if (bytes.at(after.at) == 0xFF && bytes.at(after.at + 1) == 0xD9) after.at += 2;
    after.skipWhite(16);
    return after.word("endstream") ? StreamVerdict::verified : StreamVerdict::unchecked;
}

// Checks the objects of a PDF in the order they lie, from its first: a
// stream's content by its filter (a FlateDecode stream inflates to its
// check value, a DCTDecode one's scans decode), other small objects by the
// objects around them. Each object is read once. The header and the objects
// before the first whose content no check verified hold; the check fails
// where an object's stream does not decode as its filter says.
ContentHeld checkPdfStreams(SourceReads& in, std::uint64_t start, const std::vector<std::int64_t>& objects,
                            std::int64_t length) {
    ContentHeld content;
    if (objects.empty()) return content;
    content.checkedTo = objects.front();
    std::int64_t inflateLeft = checked::multiply(length, inflatedPerPdfByte).value_or(INT64_MAX);
    for (std::size_t k = 0; k < objects.size(); ++k) {
        const std::int64_t objectAt = objects[k];
        const std::int64_t objectEnd = k + 1 < objects.size() ? objects[k + 1] : length;
        if (objectAt != content.checkedTo || objectEnd <= objectAt ||
            !checked::fitsWithin(objectAt, objectEnd - objectAt, length))
            return content;
        const std::int64_t headBytes = std::min<std::int64_t>(objectEnd - objectAt, 4 * KiB);
        const auto head = in.exactly(start + static_cast<std::uint64_t>(objectAt), headBytes);
        if (!head) return content;
        const std::string_view text(reinterpret_cast<const char*>(head->data()), head->size());
        // The stream keyword ends the object's dictionary.
        const std::size_t keyword = streamKeyword(text);
        StreamVerdict verdict = objectEnd - objectAt <= smallObjectBytes ? StreamVerdict::verified
                                                                         : StreamVerdict::unchecked;
        if (keyword != std::string_view::npos) {
            const std::string_view dictionary = text.substr(0, keyword);
            const std::size_t bodyAt = streamBodyAt(text, keyword);
            const std::int64_t body = objectAt + static_cast<std::int64_t>(bodyAt);
            const std::string_view filter = streamFilter(dictionary);
            if (filter == "/FlateDecode")
                verdict = inflatesWhole(in, start, body, objectEnd, inflateLeft);
            else if (filter == "/DCTDecode")
                verdict = decodesWhole(in, start, body, objectEnd);
        }
        if (verdict == StreamVerdict::failed) content.failed = true;
        if (verdict != StreamVerdict::verified) return content;
        content.checkedTo = objectEnd;
    }
    return content;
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
        // The file goes on past a %%EOF (a linearized file's first section,
        // an update) whose end is not found: it was cut.
        if (!at && from > 0) return found(std::min(reach, std::max(*length, unprovenLength)), RescueIntegrity::partial);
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
    // A %%EOF found by search is only a claim, unless the cross-reference
    // sections it closes check the file before it.
    Outcome outcome = found(*length, RescueIntegrity::excellent);
    const CrossReferenceCheck check = checkCrossReferences(in, start, *length);
    if (check.proven && check.encrypted) {
        // Ciphered streams can be neither inflated nor decoded here: that
        // says nothing against them. The objects prove the file; the scan
        // looks inside their streams.
        outcome.contentCheckedTo = check.objects.empty() ? *length : check.objects.front();
        return outcome;
    }
    if (check.proven) {
        // The objects lie where the cross-reference says; what their streams
        // hold is checked on its own: a picture written over a stream leaves
        // every object header in place.
        // Its pictures are the file's, wherever the check stops; their
        // dictionaries are read where the budget keeps room for them.
        if (check.objects.size() < static_cast<std::size_t>(in.workLeft() / (4 * KiB)))
            pictureParts(in, start, check.objects, *length, outcome.parts);
        const auto heldBytes = static_cast<std::int64_t>(check.objects.size() * sizeof(std::int64_t));
        checkContentApart(outcome, in, *length, heldBytes,
                          [start, objects = check.objects, length = *length](SourceReads& reads) {
                              return checkPdfStreams(reads, start, objects, length);
                          });
        return outcome;
    }
    outcome.endClaimed = true;
    outcome.checkedTo = check.checkedTo;
    return outcome;
}

// A compound file's sectors follow its header sector, each of the size the
// header gives; the FAT marks every sector in use, so the file ends with the
// last sector the FAT does not mark free. The FAT's own sectors are listed
// in the header (the first 109) and in a chain of DIFAT sectors, and the FAT
// marks them as its own: a list that disagrees, names a sector twice or names
// one past the reach is not this file's FAT. Each sector is read at most
// once, and only the entries of sectors inside the reach are kept.
std::optional<std::int64_t> compoundFileEnd(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    constexpr std::uint32_t freeSector = 0xFFFFFFFF, endOfChain = 0xFFFFFFFE, fatSector = 0xFFFFFFFD,
                            difatSector = 0xFFFFFFFC;
    const auto header = in.exactly(start, 512);
    if (!header) return std::nullopt;
    const std::uint32_t shift = RawSourceReader::readUInt16LE(*header, 30);
    if (shift != 9 && shift != 12) return std::nullopt;
    const std::uint64_t sectorBytes = std::uint64_t{1} << shift;
    const std::uint64_t sectorsInReach = static_cast<std::uint64_t>(reach) / sectorBytes;
    if (sectorsInReach < 2) return std::nullopt;
    const std::uint64_t maxSector = sectorsInReach - 1;  // sector n lies at (n + 1) * sectorBytes
    const std::uint32_t fatCount = RawSourceReader::readUInt32LE(*header, 44);
    if (fatCount == 0 || fatCount > maxSector) return std::nullopt;
    // Sectors the header and the DIFAT chain name, each once.
    std::vector<bool> named(static_cast<std::size_t>(maxSector), false);
    auto name = [&](std::uint32_t index) {
        if (index >= maxSector || named[index]) return false;
        named[index] = true;
        return true;
    };
    auto sector = [&](std::uint64_t index) -> std::optional<Bytes> {
        if (index >= maxSector) return std::nullopt;
        return in.exactly(start + (index + 1) * sectorBytes, static_cast<std::int64_t>(sectorBytes));
    };

    std::vector<std::uint32_t> fatSectors;
    for (std::uint32_t k = 0; k < std::min<std::uint32_t>(fatCount, 109); ++k) {
        fatSectors.push_back(RawSourceReader::readUInt32LE(*header, 76 + 4 * static_cast<std::size_t>(k)));
        if (!name(fatSectors.back())) return std::nullopt;
    }
    std::vector<std::uint32_t> difatSectors;
    const std::size_t perSector = sectorBytes / 4;
    for (std::uint32_t next = RawSourceReader::readUInt32LE(*header, 68);
         fatSectors.size() < fatCount && next != endOfChain && next != freeSector;) {
        if (!name(next)) return std::nullopt;
        const auto difat = sector(next);
        if (!difat) return std::nullopt;
        difatSectors.push_back(next);
        for (std::size_t k = 0; k + 1 < perSector && fatSectors.size() < fatCount; ++k) {
            fatSectors.push_back(RawSourceReader::readUInt32LE(*difat, 4 * k));
            if (!name(fatSectors.back())) return std::nullopt;
        }
        next = RawSourceReader::readUInt32LE(*difat, 4 * (perSector - 1));
    }
    if (fatSectors.size() != fatCount) return std::nullopt;

    // Entries of sectors past the reach must be free: a sector in use there
    // ends the file past what can be read.
    std::vector<std::uint32_t> fat;
    std::uint64_t entry = 0;
    for (std::uint32_t index : fatSectors) {
        const auto bytes = sector(index);
        if (!bytes) return std::nullopt;
        for (std::size_t k = 0; k < perSector; ++k, ++entry) {
            const std::uint32_t value = RawSourceReader::readUInt32LE(*bytes, 4 * k);
            if (entry < maxSector) fat.push_back(value);
            else if (value != freeSector) return std::nullopt;
        }
    }
    for (std::uint32_t index : fatSectors)
        if (index >= fat.size() || fat[index] != fatSector) return std::nullopt;
    for (std::uint32_t index : difatSectors)
        if (index >= fat.size() || fat[index] != difatSector) return std::nullopt;
    std::size_t last = fat.size();
    while (last > 0 && fat[last - 1] == freeSector) --last;
    if (last == 0 || last > maxSector) return std::nullopt;
    return static_cast<std::int64_t>((last + 1) * sectorBytes);
}

Outcome resolveOle(SourceReads& in, std::uint64_t start, std::int64_t reach, Working& working) {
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
    if (auto end = compoundFileEnd(in, start, reach)) {
        // The allocation table proves where the sectors lie, not what its
        // streams hold: the scan looks inside them.
        Outcome outcome = found(*end, RescueIntegrity::excellent);
        outcome.contentCheckedTo = 512;
        return outcome;
    }
    return unproven(reach);
}


std::uint64_t readSizedBE(const Bytes& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < size; ++k) value = (value << 8) | bytes[at + k];
    return value;
}

// Whether the 32 bytes at `at` are a binary property list's trailer that
// sits where its own offset table says, `at` bytes from the list's start.
bool isPlistTrailer(const Bytes& bytes, std::size_t at, std::uint64_t trailerAt) {
    const std::uint64_t offsetBytes = bytes[at + 6], referenceBytes = bytes[at + 7];
    auto isSize = [](std::uint64_t size) { return size == 1 || size == 2 || size == 4 || size == 8; };
    if (!isSize(offsetBytes) || !isSize(referenceBytes)) return false;
    const std::uint64_t objects = readUInt64BE(bytes, at + 8);
    const std::uint64_t top = readUInt64BE(bytes, at + 16);
    const std::uint64_t table = readUInt64BE(bytes, at + 24);
    if (objects == 0 || top >= objects || table < 9 || table >= trailerAt) return false;
    if (referenceBytes < 8 && objects > (std::uint64_t{1} << (8 * referenceBytes))) return false;
    return objects <= (trailerAt - table) / offsetBytes && table + objects * offsetBytes == trailerAt;
}

// A binary property list ends with a 32-bit trailer that gives the sizes of
// its offsets and object references, the object count and where the offset
// table lies, and that table runs up to the trailer. The first trailer that
// meets the table there, with every offset pointing into the objects before
// it, ends the list. The table is read a piece at a time and dropped at its
// first offset that points elsewhere; trailers that share a table start and
// offset size share what is known of it, so a run of trailers costs one pass.
Outcome resolveBinaryPlist(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    constexpr std::int64_t trailerBytes = 32;
    // What is known of the table that starts at `table` with offsets of
    // `offsetBytes`: its offsets before `checkedTo` point into the objects,
    // and the one at `badAt` does not.
    struct KnownTable {
        std::uint64_t table = 0, offsetBytes = 0, checkedTo = 0;
        std::optional<std::uint64_t> badAt;
    } known;
    Bytes piece(static_cast<std::size_t>(in.bufferFor(searchChunkBytes)));
    // Whether every offset of the table up to `trailerAt` points into the objects.
    auto tableHolds = [&](std::uint64_t table, std::uint64_t offsetBytes, std::uint64_t trailerAt) {
        if (known.table != table || known.offsetBytes != offsetBytes) known = {table, offsetBytes, table, {}};
        if (known.badAt) return *known.badAt >= trailerAt;
        while (known.checkedTo < trailerAt) {
            const std::int64_t want = static_cast<std::int64_t>(
                std::min<std::uint64_t>(trailerAt - known.checkedTo, piece.size() / offsetBytes * offsetBytes));
            const std::uint64_t from = start + known.checkedTo;
            if (in.read(piece.data(), want, from) != want || in.touchesUnreadable(from, static_cast<std::uint64_t>(want)))
                return false;
            for (std::int64_t at = 0; at < want; at += static_cast<std::int64_t>(offsetBytes)) {
                const std::uint64_t offset = readSizedBE(piece, static_cast<std::size_t>(at), offsetBytes);
                if (offset < 8 || offset >= table) {
                    known.badAt = known.checkedTo + static_cast<std::uint64_t>(at);
                    return *known.badAt >= trailerAt;
                }
            }
            known.checkedTo += static_cast<std::uint64_t>(want);
        }
        return true;
    };
    Bytes chunk(static_cast<std::size_t>(in.bufferFor(searchChunkBytes) + trailerBytes));
    for (std::int64_t from = 8; from + trailerBytes <= reach;) {
        const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), reach - from);
        const std::int64_t got = in.read(chunk.data(), want, start + static_cast<std::uint64_t>(from));
        if (got < trailerBytes) break;
        for (std::int64_t k = 0; k + trailerBytes <= got; ++k) {
            const auto trailerAt = static_cast<std::uint64_t>(from + k);
            if (!isPlistTrailer(chunk, static_cast<std::size_t>(k), trailerAt) ||
                in.touchesUnreadable(start + trailerAt, trailerBytes))
                continue;
            const std::uint64_t offsetBytes = chunk[static_cast<std::size_t>(k) + 6];
            const std::uint64_t table = readUInt64BE(chunk, static_cast<std::size_t>(k) + 24);
            if (tableHolds(table, offsetBytes, trailerAt)) {
                // The table proves where the objects lie, not what they
                // hold: the scan looks inside them.
                Outcome outcome = found(static_cast<std::int64_t>(trailerAt) + trailerBytes, RescueIntegrity::excellent);
                outcome.contentCheckedTo = 8;
                return outcome;
            }
            if (in.ranOut()) return unproven(reach);
        }
        from += got - trailerBytes + 1;
    }
    return unproven(reach);
}

// RTF: text whose groups nest in braces; the file ends with the brace that
// closes the outermost group, and the line end after it. A backslash escapes
// the next symbol, and \binN is followed by N bytes of binary data that may
// hold anything. A control byte outside such data means the bytes are not
// (or no longer) RTF text.
Outcome resolveRTF(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    ForwardReader reader(in, start, reach);
    auto isLetter = [](int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto isDigit = [](int c) { return c >= '0' && c <= '9'; };
    std::int64_t depth = 0;
    for (std::int64_t position = 0;;) {
        const int c = reader.at(position);
        if (c < 0 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) return unproven(reach);
        if (c == '{') {
            ++depth;
            ++position;
        } else if (c == '}') {
            ++position;
            if (--depth > 0) continue;
            if (reader.at(position) == '\r') ++position;
            if (reader.at(position) == '\n') ++position;
            return found(position, RescueIntegrity::excellent);
        } else if (c == '\\') {
            ++position;
            if (!isLetter(reader.at(position))) {
                ++position;  // a control symbol: \{, \}, \\, \' and the like
                continue;
            }
            std::string word;
            while (isLetter(reader.at(position)) && word.size() < 32) word += static_cast<char>(reader.at(position++));
            if (reader.at(position) == '-') ++position;
            std::int64_t parameter = 0;
            int digits = 0;
            while (isDigit(reader.at(position)) && digits < 10) {
                parameter = parameter * 10 + (reader.at(position++) - '0');
                ++digits;
            }
            if (reader.at(position) == ' ') ++position;
            if (word == "bin" && digits > 0) position += parameter;
        } else {
            ++position;
        }
    }
}

// A .blend file: a 12-byte header whose eighth byte gives the pointer size
// and ninth the byte order, then file blocks (a 4-byte code, the data's
// length, the old address, the type index and count, then the data) up to
// the block coded ENDB.
Outcome resolveBlender(SourceReads& in, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 12);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    const std::uint8_t pointer = (*header.bytes)[7];
    if (pointer != '_' && pointer != '-') return rejected();
    const bool little = (*header.bytes)[8] == 'v';
    const std::int64_t blockHeaderBytes = 16 + (pointer == '_' ? 4 : 8);
    ForwardReader reader(in, start, reach);
    // Where a block's header breaks, the blocks before it are the file's: it
    // is listed that far at least, and a file found past them ends it.
    auto brokenAt = [&](std::int64_t walked) {
        if (in.touchesUnreadable(start + static_cast<std::uint64_t>(walked), 8))
            return beyondUnreadable(walked, reach);
        Outcome outcome = claimedEnd(std::max(walked, std::min(reach, unprovenLength)));
        outcome.checkedTo = walked;
        return outcome;
    };
    std::int64_t position = 12;
    for (; position + blockHeaderBytes <= reach;) {
        std::uint8_t block[8];
        for (int k = 0; k < 8; ++k) {
            const int byte = reader.at(position + k);
            if (byte < 0) return brokenAt(position);
            block[k] = static_cast<std::uint8_t>(byte);
        }
        // Codes are upper-case letters and digits, padded with zeros.
        bool padding = false;
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t c = block[k];
            const bool named = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (c == 0 && k > 0) padding = true;
            else if (!named || padding) return brokenAt(position);
        }
        const std::uint32_t length = little ? (std::uint32_t{block[7]} << 24) | (block[6] << 16) | (block[5] << 8) | block[4]
                                            : (std::uint32_t{block[4]} << 24) | (block[5] << 16) | (block[6] << 8) | block[7];
        if (length > 0x7FFFFFFF) return brokenAt(position);
        const std::int64_t next = position + blockHeaderBytes + static_cast<std::int64_t>(length);
        if (next > reach) return brokenAt(position);
        if (std::memcmp(block, "ENDB", 4) == 0) {
            // The blocks' headers prove where their data lies, not what it
            // holds: the scan looks inside it.
            Outcome outcome = found(next, RescueIntegrity::excellent);
            outcome.contentCheckedTo = 12;
            return outcome;
        }
        position = next;
    }
    return brokenAt(position);
}

// The CRC the PST header keeps of its bytes from 8 on: the reflected CRC-32
// table without the usual inversions.
std::uint32_t pstCRC(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t c = (crc ^ data[i]) & 0xFF;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc = c ^ (crc >> 8);
    }
    return crc;
}

// PST: the header's root structure holds the file's size (32 bits at 168 in
// the ANSI layout, versions 14 and 15; 64 bits at 184 in the Unicode one,
// version 23 on). Proven when the header's CRC of its 471 bytes from offset 8
// holds; a plausible size otherwise.
Outcome resolvePST(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    const HeaderRead header = readHeader(in, start, 512);
    if (!header.bytes) return header.unreadable ? unproven(reach) : rejected();
    const Bytes& bytes = *header.bytes;
    if (bytes[8] != 'S' || bytes[9] != 'M') return rejected();
    const std::uint32_t version = RawSourceReader::readUInt16LE(bytes, 10);
    std::uint64_t size = 0;
    if (version == 14 || version == 15) size = RawSourceReader::readUInt32LE(bytes, 168);
    else if (version >= 23) size = RawSourceReader::readUInt64LE(bytes, 184);
    else return rejected();
    if (size < static_cast<std::uint64_t>(spec.minBytes)) return rejected();
    if (size > static_cast<std::uint64_t>(reach)) return unproven(reach);
    const bool checked = pstCRC(bytes.data() + 8, 471) == RawSourceReader::readUInt32LE(bytes, 4);
    // The CRC covers the header alone: the scan looks inside the rest.
    Outcome outcome = found(static_cast<std::int64_t>(size), checked ? RescueIntegrity::excellent : RescueIntegrity::good);
    outcome.contentCheckedTo = 512;
    return outcome;
}

// A SQLite varint at `at` of `bytes`, no further than `end`: its value and
// length, or nullopt.
std::optional<std::pair<std::uint64_t, std::size_t>> sqliteVarint(const Bytes& bytes, std::size_t at,
                                                                  std::size_t end) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 9; ++k) {
        if (at + k >= end) return std::nullopt;
        const std::uint8_t byte = bytes[at + k];
        if (k == 8) return std::pair(value << 8 | byte, std::size_t{9});
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return std::pair(value, k + 1);
    }
    return std::nullopt;
}

// The bytes a record's column of `serialType` takes; nullopt for the types
// the format keeps back.
std::optional<std::uint64_t> sqliteColumnBytes(std::uint64_t serialType) {
    static constexpr std::uint64_t fixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (serialType < 10) return fixed[serialType];
    if (serialType < 12) return std::nullopt;
    return (serialType - 12) / 2;
}

// The blobs the records of a database's table leaf pages hold, added to
// `parts`: where each begins and how long it is. A blob that runs on into
// overflow pages lies in pieces; it reaches to the file's end. Each page is
// read once.
void sqliteBlobParts(SourceReads& in, std::uint64_t start, std::uint64_t pageSize, std::uint64_t pageCount,
                     std::uint64_t usable, std::vector<PlacedPart>& parts) {
    const auto length = static_cast<std::int64_t>(pageSize * pageCount);
    // Where a record's payload goes on in overflow pages (the format's own
    // thresholds).
    const std::uint64_t mostLocal = usable - 35;
    const std::uint64_t leastLocal = (usable - 12) * 32 / 255 - 23;
    for (std::uint64_t page = 1; page <= pageCount && parts.size() < mostPlacedParts; ++page) {
        const std::uint64_t pageAt = (page - 1) * pageSize;
        const auto bytes = in.exactly(start + pageAt, static_cast<std::int64_t>(pageSize));
        if (!bytes) return;
        const std::size_t header = page == 1 ? 100 : 0;
        if ((*bytes)[header] != 0x0D) continue;  // not a table's leaf page
        const std::size_t cells = RawSourceReader::readUInt16BE(*bytes, header + 3);
        if (header + 8 + 2 * cells > usable) continue;
        // A page's records take its bytes once: the record headers read on
        // one page add up to no more than the page, or the page is left.
        std::size_t headerBytesLeft = usable;
        for (std::size_t cell = 0; cell < cells; ++cell) {
            std::size_t at = RawSourceReader::readUInt16BE(*bytes, header + 8 + 2 * cell);
            const auto payload = sqliteVarint(*bytes, at, usable);
            const auto rowid = payload ? sqliteVarint(*bytes, at + payload->second, usable) : std::nullopt;
            if (!rowid) continue;
            const std::size_t payloadAt = at + payload->second + rowid->second;
            std::uint64_t local = payload->first;
            if (local > mostLocal) {
                const std::uint64_t spill = leastLocal + (payload->first - leastLocal) % (usable - 4);
                local = spill <= mostLocal ? spill : leastLocal;
            }
            if (payloadAt + local > usable) continue;
            const std::size_t localEnd = payloadAt + static_cast<std::size_t>(local);
            const auto headerSize = sqliteVarint(*bytes, payloadAt, localEnd);
            if (!headerSize || headerSize->first > local) continue;
            if (headerSize->first > headerBytesLeft) break;
            headerBytesLeft -= static_cast<std::size_t>(headerSize->first);
            std::uint64_t column = headerSize->first;
            for (std::size_t type = payloadAt + headerSize->second; type < payloadAt + headerSize->first;) {
                const auto serial = sqliteVarint(*bytes, type, payloadAt + static_cast<std::size_t>(headerSize->first));
                const auto size = serial ? sqliteColumnBytes(serial->first) : std::nullopt;
                if (!size || *size > payload->first - column) break;
                if (serial->first >= 12 && serial->first % 2 == 0 && *size > 0 && column < local) {
                    const auto blobAt = static_cast<std::int64_t>(pageAt + payloadAt + column);
                    if (column + *size <= local)
                        placePart(parts, blobAt, static_cast<std::int64_t>(*size));
                    else
                        placePart(parts, blobAt, length - blobAt, true);
                }
                column += *size;
                type += serial->second;
            }
        }
    }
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
    // Writers before 3.7.0 left the page count at zero, and a count past the
    // source is no end either: the first 64 KiB are a guess.
    if (pageCount == 0 || size > static_cast<std::uint64_t>(reach))
        return found(std::min<std::int64_t>(reach, 65536), RescueIntegrity::partial);
    Outcome outcome = found(static_cast<std::int64_t>(size), RescueIntegrity::excellent);
    // The header proves the length, not what the pages hold: the scan looks
    // inside them. The pictures its records hold are its own.
    outcome.contentCheckedTo = 100;
    const std::uint64_t reserved = (*header.bytes)[20];
    // Read only where the budget keeps room for it: a late candidate's
    // grade never depends on them.
    if (pageSize - reserved >= 480 && static_cast<std::int64_t>(size) < in.workLeft() / 4)
        sqliteBlobParts(in, start, pageSize, pageCount, pageSize - reserved, outcome.parts);
    return outcome;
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
    if (id == "bplist") return resolveBinaryPlist(in, start, reach);
    if (id == "rtf") return resolveRTF(in, start, reach);
    if (id == "blender") return resolveBlender(in, start, reach);
    if (id == "pst") return resolvePST(in, spec, start, reach);
    return std::nullopt;
}

}  // namespace lumbra::CarvedCandidateResolver::ends

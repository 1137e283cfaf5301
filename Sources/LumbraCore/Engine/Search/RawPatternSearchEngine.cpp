/*
 * Searches the raw bytes of an image or device for a text or byte pattern, and builds the records,
 * names and errors that go with it. search() trims the query, turns it into pattern bytes
 * according to the mode, and reads the source in overlapping windows through one reused buffer.
 * PatternMatcher proposes starts within a window; search() rejects those touching unreadable
 * blocks and turns the rest into matches. Two absolute offsets link the windows: where the next
 * one begins, and the first byte a new hit may use. Matches can then go to JSON and back, or
 * become recoverable file items.
 */
#include "LumbraCore/Engine/Search/RawPatternSearchEngine.hpp"

#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "IvraKit/Foundation/NumberFormat.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Engine/FileCarvingError.hpp"
#include "LumbraCore/Engine/Imaging/DataCachePolicy.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

namespace {

// Indexed by the numeric value of RawSearchMode, so the order must follow the enum's declaration.
// The same strings are parsed back by rawSearchModeFromRawValue, so text written under an old name
// would no longer be recognised after a rename.
constexpr std::string_view modeNames[] = {"utf8CaseInsensitive", "utf8Exact", "hexBytes"};

// The most a window advances. It is a multiple of 4096, so full steps keep the alignment that
// startOffset had; the overlap is read on top of it.
constexpr std::uint64_t windowStrideBytes = 4'194'304;
constexpr std::int64_t maximumContextBytes = 65'536;
constexpr std::int64_t minimumContextBytes = 512;
// Counted in bytes on both sides of the hit's first byte, not its last, so the pattern itself uses
// up the part after it.
constexpr int snippetRadius = 96;

// The ICU macros give a negative value for malformed UTF-8. Such bytes count as non-white and
// therefore stay in the text.
bool isUnicodeWhiteSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

using ivra::numberformat::upperHex;

// Works byte by byte, not by character: a two-byte UTF-8 letter shows as two dots. With around 10
// and radius 96 it covers bytes 0 to 105, or fewer when limit comes first.
std::string extractPrintableSnippet(const std::uint8_t* buffer, std::size_t around, std::size_t limit,
                                    std::size_t radius) {
    const std::size_t from = around > radius ? around - radius : 0;
    const std::size_t to = std::min(around + radius, limit);
    std::string text;
    // Twice the byte count is the worst case, because the dot takes two bytes in UTF-8.
    text.reserve((to - from) * 2);
    for (std::size_t k = from; k < to; ++k) {
        const std::uint8_t byte = buffer[k];
        if (byte >= 0x20 && byte <= 0x7E) {
            text.push_back(static_cast<char>(byte));
        } else if (byte == '\t' || byte == '\n' || byte == '\r') {
            text.push_back(' ');
        } else {
            text += "\u00B7";
        }
    }
    // Line breaks have already become spaces here. Dots are not trimmed, so a snippet of binary
    // bytes is not empty, while one of blanks only is.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

/// Only A-Z fold: bytes above 0x7F are never touched, so a non-ASCII letter
/// matches only its lower-case UTF-8 form.
struct AsciiFoldTable {
    std::uint8_t map[256];
    constexpr AsciiFoldTable() : map{} {
        // 'A' (65) maps to 'a' (97); a byte outside A-Z maps to itself.
        for (int k = 0; k < 256; ++k) map[k] = static_cast<std::uint8_t>(k >= 'A' && k <= 'Z' ? k + 32 : k);
    }
};
constexpr AsciiFoldTable asciiFold;

/// Finds pattern starts by testing the pattern's first and last byte at once,
/// 16 or 32 positions per step, and comparing the bytes between only where
/// both agree. In the any-case mode a letter is tested with bit 5 set, which
/// equals its lower-case form for exactly its two cases.
class PatternMatcher {
public:
    // The pattern must not be empty, since its first and last byte are read here. With foldAscii
    // its ASCII letters must already be lower case, because only the searched bytes are folded.
    // search() ensures both.
    PatternMatcher(std::vector<std::uint8_t> pattern, bool foldAscii)
        : pattern_(std::move(pattern)), foldAscii_(foldAscii) {
        auto isLetter = [](std::uint8_t byte) { return byte >= 'a' && byte <= 'z'; };
        first_ = pattern_.front();
        last_ = pattern_.back();
        // The bit is set only for letters. For the digit '0' (0x30) it would also accept byte
        // 0x10, as 0x10 | 0x20 is 0x30.
        firstBit_ = foldAscii_ && isLetter(first_) ? 0x20 : 0;
        lastBit_ = foldAscii_ && isLetter(last_) ? 0x20 : 0;
    }

    std::size_t length() const { return pattern_.size(); }

    /// The first start in [from, lastStart), or lastStart when there is none.
    /// Every start below lastStart leaves room for the whole pattern.
    std::size_t find(const std::uint8_t* buffer, std::size_t from, std::size_t lastStart) const {
#if defined(__x86_64__)
        // The processor is asked once, on the first call. Both branches return the same start and
        // differ only in how many positions they test per step.
        static const bool haveAvx2 = __builtin_cpu_supports("avx2");
        if (haveAvx2) return findWide(buffer, from, lastStart);
#endif
        return findNarrow(buffer, from, lastStart);
    }

private:
    // Compares only the bytes between the ends, so it is valid only after endsMatch or the vector
    // mask has accepted the same position.
    bool matchesAt(const std::uint8_t* at) const {
        const std::size_t size = pattern_.size();
        if (size <= 2) return true;  // first and last byte were already tested
        if (!foldAscii_) return std::memcmp(at + 1, pattern_.data() + 1, size - 2) == 0;
        for (std::size_t j = 1; j + 1 < size; ++j)
            if (asciiFold.map[at[j]] != pattern_[j]) return false;
        return true;
    }

    // For a one-byte pattern both tests read the same byte.
    bool endsMatch(const std::uint8_t* at) const {
        return (at[0] | firstBit_) == first_ && (at[pattern_.size() - 1] | lastBit_) == last_;
    }

    // Finishes the positions too few for a whole vector step, and does the whole search where SSE2
    // is not compiled in.
    std::size_t findScalar(const std::uint8_t* buffer, std::size_t k, std::size_t lastStart) const {
        for (; k < lastStart; ++k)
            if (endsMatch(buffer + k) && matchesAt(buffer + k)) return k;
        return lastStart;
    }

    std::size_t findNarrow(const std::uint8_t* buffer, std::size_t k, std::size_t lastStart) const {
#if defined(__SSE2__)
        // Distance from a start to its last pattern byte. Loading at k and at k + tail lines up
        // both ends of 16 candidates.
        const std::size_t tail = pattern_.size() - 1;
        const __m128i first = _mm_set1_epi8(static_cast<char>(first_));
        const __m128i last = _mm_set1_epi8(static_cast<char>(last_));
        const __m128i firstBit = _mm_set1_epi8(static_cast<char>(firstBit_));
        const __m128i lastBit = _mm_set1_epi8(static_cast<char>(lastBit_));
        // Stopping at lastStart also bounds the second load: its last byte is the final pattern
        // byte of start k + 15, which still lies in the buffer.
        for (; k + 16 <= lastStart; k += 16) {
            const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + k));
            const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + k + tail));
            // Bit j is set when start k + j passes both end tests.
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(heads, firstBit), first),
                              _mm_cmpeq_epi8(_mm_or_si128(tails, lastBit), last))));
            while (mask != 0) {
                // The lowest set bit is the earliest candidate, which is what makes the returned
                // start the first one.
                const std::size_t at = k + static_cast<std::size_t>(__builtin_ctz(mask));
                if (matchesAt(buffer + at)) return at;
                // Clears the lowest set bit: 0b0110 becomes 0b0100, so the next candidate comes
                // up.
                mask &= mask - 1;
            }
        }
#endif
        return findScalar(buffer, k, lastStart);
    }

#if defined(__x86_64__)
    // The attribute enables AVX2 for this function alone, so the rest of the program does not
    // require it. Call it only after the processor check in find().
    __attribute__((target("avx2"))) std::size_t findWide(const std::uint8_t* buffer, std::size_t k,
                                                        std::size_t lastStart) const {
        const std::size_t tail = pattern_.size() - 1;
        const __m256i first = _mm256_set1_epi8(static_cast<char>(first_));
        const __m256i last = _mm256_set1_epi8(static_cast<char>(last_));
        const __m256i firstBit = _mm256_set1_epi8(static_cast<char>(firstBit_));
        const __m256i lastBit = _mm256_set1_epi8(static_cast<char>(lastBit_));
        for (; k + 32 <= lastStart; k += 32) {
            const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer + k));
            const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer + k + tail));
            // All 32 bits can be set, so the signed result is made unsigned before the subtraction
            // below; clearing bit 31 alone would otherwise overflow.
            auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(heads, firstBit), first),
                                 _mm256_cmpeq_epi8(_mm256_or_si256(tails, lastBit), last))));
            while (mask != 0) {
                const std::size_t at = k + static_cast<std::size_t>(__builtin_ctz(mask));
                if (matchesAt(buffer + at)) return at;
                mask &= mask - 1;
            }
        }
        return findScalar(buffer, k, lastStart);
    }
#endif

    // Already in lower case when foldAscii_ is set; the matcher does not convert it.
    std::vector<std::uint8_t> pattern_;
    bool foldAscii_;
    // The two bit fields hold 0x20 or 0. ORing with 0 leaves the searched byte as it is, so the
    // exact and any-case modes share one test.
    std::uint8_t first_ = 0, last_ = 0, firstBit_ = 0, lastBit_ = 0;
};

}  // namespace

std::string_view rawValue(RawSearchMode mode) { return modeNames[static_cast<int>(mode)]; }

// The comparison is exact, including letter case; an unknown name gives nullopt.
std::optional<RawSearchMode> rawSearchModeFromRawValue(std::string_view text) {
    for (RawSearchMode mode : allRawSearchModes)
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

std::string label(RawSearchMode mode, ivra::IvraLanguage language) {
    switch (mode) {
        case RawSearchMode::utf8CaseInsensitive:
            return ivra::ivraText("Text (Any Case)", "Metin (Büyük/Küçük Duyarsız)", std::nullopt, language);
        case RawSearchMode::utf8Exact: return ivra::ivraText("Text (Exact)", "Metin (Birebir)", std::nullopt, language);
        case RawSearchMode::hexBytes: return ivra::ivraText("Hex Bytes", "Hex Bayt Dizisi", std::nullopt, language);
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {};
}

std::string label(RawSearchMode mode) { return label(mode, ivra::IvraLanguage::current()); }

// The pattern is kept beside the message, so a caller can get it from pattern() without parsing
// translated text.
RawPatternSearchError RawPatternSearchError::invalidHexPattern(const std::string& pattern) {
    return {Kind::invalidHexPattern,
            ivra::ivraText("Invalid hex byte pattern '" + pattern +
                               "'. Use even-length hex pairs like 'FF D8 FF E0' or '25504446'.",
                           "Geçersiz hex bayt deseni '" + pattern +
                               "'. 'FF D8 FF E0' veya '25504446' gibi çift haneli hex kullanın."),
            pattern};
}

RawPatternSearchError RawPatternSearchError::emptyPattern() {
    return {Kind::emptyPattern,
            ivra::ivraText("Enter a text phrase or hex byte sequence to search.",
                           "Aramak için bir metin veya hex bayt dizisi girin."),
            {}};
}

// The name and description carry the exact hit offset, while the item itself is placed at the
// aligned sectorOffset: a hit at 0x1A2B is named for that offset but starts at 0x1000.
RecoverableFileItem RawPatternMatch::toRecoverableItem(const std::string& sourcePath, int index) const {
    const std::string hex = upperHex(matchOffset);
    char number[16];
    // Pads to three digits but does not cut longer numbers: 7 gives "007" and 1234 gives "1234".
    std::snprintf(number, sizeof number, "%03d", index);
    return RecoverableFileItem(Uuid::random(), "Match_" + std::string(number) + "_0x" + hex + ".txt", "txt",
                               RescueFileCategory::document, RescueSourceKind::rawCarve, sourcePath, std::nullopt,
                               sectorOffset, std::max<std::int64_t>(contextBytes, 0), std::nullopt,
                               RescueIntegrity::good, std::nullopt, std::nullopt,
                               "Raw Pattern Match '" + matchedQuery + "' @ 0x" + hex);
}

// The keys must stay in step with rawPatternMatchFromJson, which requires each of them.
ivra::json::Value toJson(const RawPatternMatch& match) {
    ivra::json::Value value = ivra::json::Value::object();
    value["id"] = match.id.string();
    value["matchOffset"] = match.matchOffset;
    value["sectorOffset"] = match.sectorOffset;
    value["contextBytes"] = match.contextBytes;
    value["snippetPreview"] = match.snippetPreview;
    value["hexPreview"] = match.hexPreview;
    value["matchedQuery"] = match.matchedQuery;
    return value;
}

RawPatternMatch rawPatternMatchFromJson(const ivra::json::Value& value) {
    namespace json = ivra::json;
    const json::Value& object = json::requireObject(value, "raw pattern match");
    RawPatternMatch match;
    const std::string idText = json::requireString(object, "id");
    const auto id = Uuid::parse(idText);
    // A malformed UUID is reported as a JsonError, so callers handle it like the other format
    // errors.
    if (!id) throw json::JsonError("raw pattern match: \"id\" is not a UUID: " + idText);
    match.id = *id;
    match.matchOffset = json::requireUInt64(object, "matchOffset");
    match.sectorOffset = json::requireUInt64(object, "sectorOffset");
    match.contextBytes = json::requireInt64(object, "contextBytes");
    match.snippetPreview = json::requireString(object, "snippetPreview");
    match.hexPreview = json::requireString(object, "hexPreview");
    match.matchedQuery = json::requireString(object, "matchedQuery");
    return match;
}

namespace RawPatternSearchEngine {

// Moves inward from both ends by whole code points, so a multi-byte space is removed as a unit. A
// query of white space alone leaves begin at length and yields an empty string.
std::string trimmedQuery(std::string_view query) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(query.data());
    const auto length = static_cast<int32_t>(query.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        // Reads into a copy of the position; begin moves on only once the character proves to be
        // white, so the first other character is kept.
        U8_NEXT(bytes, next, length, c);
        if (!isUnicodeWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        // The lower bound is begin, so the backward scan cannot run into the part already trimmed.
        U8_PREV(bytes, begin, previous, c);
        if (!isUnicodeWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(query.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

// Works in three passes: drop the prefixes, drop the separators, then pair the digits. "0xFF,0xD8"
// becomes "FF,D8", then "FFD8", then the bytes 255 and 216.
std::optional<std::vector<std::uint8_t>> parseHexPattern(std::string_view text) {
    std::string withoutPrefixes;
    withoutPrefixes.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '0' && k + 1 < text.size() && (text[k + 1] == 'x' || text[k + 1] == 'X')) {
            // Together with the loop's own step this skips both characters of the prefix.
            ++k;
            continue;
        }
        withoutPrefixes.push_back(text[k]);
    }
    std::string digits;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(withoutPrefixes.data());
    const auto length = static_cast<int32_t>(withoutPrefixes.size());
    for (int32_t k = 0; k < length;) {
        const int32_t start = k;
        UChar32 c = 0;
        U8_NEXT(bytes, k, length, c);
        if (isUnicodeWhiteSpace(c) || c == ',' || c == ':' || c == '-') continue;
        // Other characters are copied whole, even invalid ones, so that the checks below reject
        // the text instead of silently ignoring part of it.
        digits.append(withoutPrefixes, static_cast<std::size_t>(start), static_cast<std::size_t>(k - start));
    }
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> pattern;
    pattern.reserve(digits.size() / 2);
    for (std::size_t k = 0; k < digits.size(); k += 2) {
        const int high = nibble(digits[k]);
        const int low = nibble(digits[k + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit is the high half: "F8" gives 15 * 16 + 8 = 248.
        pattern.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return pattern;
}

std::vector<RawPatternMatch> search(const std::string& sourcePath, std::optional<int> sourceFD,
                                    const std::string& query, RawSearchMode mode, std::uint64_t startOffset,
                                    std::optional<std::uint64_t> maxLength, int contextBytes, int maxMatches,
                                    const ShouldCancel& shouldCancel, const OnMatchFound& onMatchFound) {
    const std::string trimmed = trimmedQuery(query);
    // The query is checked before the source is opened, so a bad query is reported even when the
    // path is bad too.
    if (trimmed.empty()) throw RawPatternSearchError::emptyPattern();
    std::vector<std::uint8_t> pattern;
    switch (mode) {
        case RawSearchMode::utf8CaseInsensitive: {
            // Unicode lower-casing can change the byte length, so later arithmetic uses the
            // pattern's length and not the query's.
            const std::string lower = ivra::unicode::lowercased(trimmed);
            pattern.assign(lower.begin(), lower.end());
            break;
        }
        case RawSearchMode::utf8Exact: pattern.assign(trimmed.begin(), trimmed.end()); break;
        case RawSearchMode::hexBytes: {
            auto parsed = parseHexPattern(trimmed);
            if (!parsed) throw RawPatternSearchError::invalidHexPattern(trimmed);
            pattern = std::move(*parsed);
            break;
        }
    }
    // Keeps the matcher's precondition, whichever branch built the pattern.
    if (pattern.empty()) throw RawPatternSearchError::emptyPattern();

    const SourceDescriptor source(sourcePath, sourceFD);
    if (!source.isOpen()) throw FileCarvingError::cannotOpenSource(sourcePath, source.openErrno());
    switchOffDataCache(source.get());

    std::vector<RawPatternMatch> matches;
    // Comes after the open, so a source that cannot be opened still throws. It also keeps a
    // negative limit from becoming a huge one in the casts below.
    if (maxMatches <= 0) return matches;
    const int blockSize = RawSourceReader::blockSize(source.get());
    const std::uint64_t size = RawSourceReader::measureByteSize(source.get());
    if (size == 0 || startOffset >= size) return matches;
    std::uint64_t end = size;
    // The limit is tested against UINT64_MAX - startOffset first, so the sum cannot wrap. Start
    // 100 and length 50 in a 1000-byte source give end 150; a length reaching past the source
    // leaves end at its size.
    if (maxLength && *maxLength > 0 && *maxLength <= UINT64_MAX - startOffset && startOffset + *maxLength < size)
        end = startOffset + *maxLength;

    const PatternMatcher matcher(pattern, mode == RawSearchMode::utf8CaseInsensitive);
    const std::size_t patternLength = matcher.length();
    // At least twice the pattern, rounded up to 4 KiB so that window reads of
    // a device stay block-aligned; hits do not depend on the overlap's size.
    const std::uint64_t overlap =
        (std::max<std::uint64_t>(4096, 2 * static_cast<std::uint64_t>(patternLength)) + 4095) / 4096 * 4096;
    // A 10-byte pattern gets 4096 bytes of overlap, a 3000-byte pattern 8192.
    const std::uint64_t windowBytes = windowStrideBytes + overlap;
    // No read is longer than the range, so a small file gets a small buffer.
    std::vector<std::uint8_t> buffer(std::min(windowBytes, end - startOffset));
    // A request below 512 is raised to 512 here; the upper cap is applied per hit, so 1,000,000
    // becomes 65,536 there.
    const std::int64_t contextLimit = std::max<std::int64_t>(contextBytes, minimumContextBytes);
    // A hit may reach into the overlap that the next window starts with; no
    // later hit may begin inside it, or the same bytes would count twice.
    std::uint64_t firstAllowedOffset = startOffset;

    std::uint64_t position = startOffset;
    while (position < end && matches.size() < static_cast<std::size_t>(maxMatches)) {
        if (shouldCancel && shouldCancel()) break;
        // Fits the buffer in each round, because position only grows and end only shrinks.
        const std::uint64_t wanted = std::min(end - position, windowBytes);
        // A window that fails is read again around its bad blocks, which stay
        // zeros: the bytes before and after them are still searched.
        const RawSourceReader::RangeRead read = RawSourceReader::readAroundBadBlocks(
            source.get(), buffer.data(), static_cast<std::int64_t>(wanted), position, blockSize, size);
        // The end can only move down, and not below position, so the subtractions and comparisons
        // on these unsigned offsets stay valid.
        if (read.sourceNowEndsAt) end = std::min(end, std::max(*read.sourceNowEndsAt, position));
        if (read.bytesPlaced <= 0) break;
        const auto n = static_cast<std::size_t>(read.bytesPlaced);
        // Serves as both the bound for starts tested here and the distance to the next window. In
        // the last window it is all the bytes read.
        std::size_t scanLimit = n;
        if (position + n < end) {
            // Starts whose pattern would run past the bytes read are left to the
            // next window, which begins no later than the first of them.
            scanLimit = n >= patternLength ? std::min<std::size_t>(windowStrideBytes, n - patternLength + 1) : n;
        }
        // With 100 bytes and a 10-byte pattern this is 91, so starts 0 to 90 are tested. Fewer
        // bytes than the pattern give 0, and the matcher is not called.
        const std::size_t lastStart = n >= patternLength ? std::min(scanLimit, n - patternLength + 1) : 0;
        // Starting from offset 0, a 10-byte hit at 4,194,300 ends at 4,194,310. The next window
        // begins at 4,194,304, so its search starts at index 6.
        std::size_t i = firstAllowedOffset > position ? static_cast<std::size_t>(firstAllowedOffset - position) : 0;
        while (i < lastStart && matches.size() < static_cast<std::size_t>(maxMatches)) {
            i = matcher.find(buffer.data(), i, lastStart);
            if (i >= lastStart) break;
            // The zeros standing for an unreadable block are no bytes of the source.
            if (RawSourceReader::overlapsUnreadable(read, position + i, patternLength)) {
                // Moves by one byte only, since a start shortly after this one may already be
                // clear of the unreadable block.
                ++i;
                continue;
            }
            RawPatternMatch match;
            match.id = Uuid::random();
            match.matchOffset = position + i;
            // Clears the low 12 bits: 0x1A2B becomes 0x1000.
            match.sectorOffset = match.matchOffset & ~std::uint64_t{0xFFF};
            // The smallest of three limits wins: the request, the bytes left up to the measured
            // end of the source, and the fixed cap. The remainder is cut to INT64_MAX before it
            // becomes signed.
            match.contextBytes = std::min<std::int64_t>(
                {contextLimit, static_cast<std::int64_t>(std::min<std::uint64_t>(size - match.sectorOffset, INT64_MAX)),
                 maximumContextBytes});
            // Sees only the current window, so a hit near its start has less text before it.
            match.snippetPreview = extractPrintableSnippet(buffer.data(), i, n, snippetRadius);
            const std::size_t dumpFrom = i > 16 ? i - 16 : 0;
            // Keeps the dump at 256 bytes wherever the hit lies: index 100 gives 84 to 340, index
            // 5 gives 0 to 256. Only the end of the data read shortens it.
            const std::size_t dumpTo = std::min(std::max<std::size_t>(i, 16) + 240, n);
            // The absolute offset of the first dumped byte is passed along, so the dump refers to
            // the source and not to the buffer.
            match.hexPreview = RawSourceReader::formatHexDump(
                std::span<const std::uint8_t>(buffer.data() + dumpFrom, dumpTo - dumpFrom), position + dumpFrom, 256);
            match.matchedQuery = trimmed;
            matches.push_back(match);
            // The reference points into the growing vector, and a later push_back may move its
            // elements. A callback that needs the match afterwards must copy it.
            if (onMatchFound) onMatchFound(matches.back());
            // Skips the whole hit, so "aa" in "aaaa" is found at 0 and 2, not at 1.
            i += patternLength;
            firstAllowedOffset = position + i;
        }
        // The overlap after scanLimit is read again by the next window.
        dropFromCache(source.get(), position, scanLimit);
        // Continues at the first start not yet tested. The minimum of 1 guarantees that the loop
        // moves forward.
        position += std::max<std::size_t>(scanLimit, 1);
    }
    return matches;
}

}  // namespace RawPatternSearchEngine

}  // namespace lumbra

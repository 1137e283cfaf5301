/*
 * Finds where known file headers begin in a window of raw bytes, in two steps. The constructor
 * turns the enabled categories into a flag per signature and a 65536-bit map of allowed two-byte
 * openings, plus nibble tables that approximate that map for AVX2. nextCandidate uses the map to
 * pass over positions quickly, and match then runs the full test on a position that is left. The
 * scanning methods only read this state, so the tables must be complete when construction ends. A
 * new signature needs an entry in the id list, the pair table and the switch of match alike.
 */
#include "LumbraCore/Engine/Carving/SignatureDispatch.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"

namespace lumbra::SignatureDispatch {

// The position in this list is the signature's number, so the order must stay that of the enum and
// of the catalog. The constructor uses the same number to index the catalog.
const std::array<const char*, signatureCount> signatureIds = {
    "jpeg",     "png",      "gif89a",  "gif87a",    "webp",    "psd",     "heic",  "avif",       "jp2",
    "bmp",      "icns",     "raf",     "orf",       "rw2",     "cr2",     "cr3",   "tiff_le",    "tiff_be",
    "mp4_isom", "mp4_mp42", "mov_qt",  "video_3gp", "mkv",     "avi",     "asf_wmv", "flac",     "wav",
    "mp3_id3",  "ogg",      "m4a",     "aiff",      "midi",    "pdf",     "rtf",   "ole_office", "bplist",
    "blender",  "figma",    "woff2",   "zip_ooxml", "rar5",    "7z",      "gzip",  "bz2",        "xz",
    "zstd",     "cab",      "sqlite",  "pst"};

namespace {

// True when `pattern` lies whole inside [0, limit) at `at`.
bool matches(const std::uint8_t* window, std::int64_t at, std::int64_t limit,
             std::initializer_list<std::uint8_t> pattern) {
    // A pattern cut off by the limit counts as no match, so a header that straddles the end of the
    // window is not found in this window.
    const auto length = static_cast<std::int64_t>(pattern.size());
    if (at < 0 || at + length > limit) return false;
    return std::memcmp(window + at, pattern.begin(), pattern.size()) == 0;
}

bool matchesText(const std::uint8_t* window, std::int64_t at, std::int64_t limit, const char* text,
                 std::size_t length) {
    if (at < 0 || at + static_cast<std::int64_t>(length) > limit) return false;
    return std::memcmp(window + at, text, length) == 0;
}

// N counts the terminating zero of the literal, which is not part of the header: "GIF89a" has N =
// 7 and compares 6 bytes.
template <std::size_t N>
bool matchesText(const std::uint8_t* window, std::int64_t at, std::int64_t limit, const char (&text)[N]) {
    return matchesText(window, at, limit, text, N - 1);
}

// Reads four bytes at `brand`, so the caller must have checked that they lie in the window.
// Returns -1 for a brand not in the table; several brands may map to one signature.
int isoBrandSignature(const std::uint8_t* brand) {
    struct Brand {
        char text[5];
        int signature;
    };
    static constexpr Brand brands[] = {
        {"isom", mp4_isom}, {"iso2", mp4_isom}, {"avc1", mp4_isom}, {"M4V ", mp4_isom}, {"MSNV", mp4_isom},
        {"mp42", mp4_mp42}, {"mp41", mp4_mp42}, {"qt  ", mov_qt},   {"3gp4", video_3gp}, {"3gp5", video_3gp},
        {"3gp6", video_3gp}, {"3g2a", video_3gp}, {"heic", heic},   {"heix", heic},     {"mif1", heic},
        {"msf1", heic},     {"avif", avif},     {"avis", avif},     {"crx ", cr3},      {"M4A ", m4a},
    };
    for (const Brand& candidate : brands)
        if (std::memcmp(brand, candidate.text, 4) == 0) return candidate.signature;
    return -1;
}

}  // namespace

Dispatcher::Dispatcher(const std::set<RescueFileCategory>& enabledCategories, bool useVectorUnit) {
    // The AVX2 code is compiled in regardless of the machine, so the processor is asked at run
    // time; without AVX2 the portable loop runs even when the vector unit was requested.
    vectorUnit_ = useVectorUnit && __builtin_cpu_supports("avx2");
    const auto& catalog = FileSignatureCatalog::allSignatures();
    // Bounded by both sizes: a signature beyond the end of a shorter catalog stays disabled, and a
    // longer catalog cannot write past the flags.
    for (std::size_t index = 0; index < catalog.size() && index < enabled_.size(); ++index) {
        const FileSignatureSpec& spec = catalog[index];
        const bool zipAsDocument =
            spec.id == "zip_ooxml" && enabledCategories.contains(RescueFileCategory::document);
        enabled_[index] = enabledCategories.contains(spec.category) || zipAsDocument;
    }
    // The first two bytes of every header test below.
    struct Pair {
        int signature;
        std::uint8_t first, second;
    };
    // Signatures may share a pair, which then is allowed as soon as one of them is enabled. ISO
    // media files are listed by the "ft" of their tag, not by the box size before it, because that
    // size varies.
    static constexpr Pair pairs[] = {
        {jp2, 0x00, 0x00},     {mkv, 0x1A, 0x45},     {gzip, 0x1F, 0x8B},    {pst, 0x21, 0x42},
        {pdf, 0x25, 0x50},     {zstd, 0x28, 0xB5},    {asf_wmv, 0x30, 0x26}, {sevenZip, 0x37, 0x7A},
        {psd, 0x38, 0x42},     {bmp, 0x42, 0x4D},     {bz2, 0x42, 0x5A},     {blender, 0x42, 0x4C},
        {raf, 0x46, 0x55},     {aiff, 0x46, 0x4F},    {gif89a, 0x47, 0x49},  {gif87a, 0x47, 0x49},
        {cr2, 0x49, 0x49},     {orf, 0x49, 0x49},     {rw2, 0x49, 0x49},     {tiff_le, 0x49, 0x49},
        {mp3_id3, 0x49, 0x44}, {midi, 0x4D, 0x54},    {cab, 0x4D, 0x53},     {tiff_be, 0x4D, 0x4D},
        {ogg, 0x4F, 0x67},     {zip_ooxml, 0x50, 0x4B}, {webp, 0x52, 0x49},  {wav, 0x52, 0x49},
        {avi, 0x52, 0x49},     {rar5, 0x52, 0x61},    {sqlite, 0x53, 0x51},  {bplist, 0x62, 0x70},
        {mp4_isom, 0x66, 0x74}, {mp4_mp42, 0x66, 0x74}, {mov_qt, 0x66, 0x74}, {video_3gp, 0x66, 0x74},
        {heic, 0x66, 0x74},    {avif, 0x66, 0x74},    {cr3, 0x66, 0x74},     {m4a, 0x66, 0x74},
        {flac, 0x66, 0x4C},    {figma, 0x66, 0x69},   {icns, 0x69, 0x63},    {woff2, 0x77, 0x4F},
        {rtf, 0x7B, 0x5C},     {png, 0x89, 0x50},     {ole_office, 0xD0, 0xCF}, {xz, 0xFD, 0x37},
        {jpeg, 0xFF, 0xD8},
    };
    for (const Pair& pair : pairs)
        if (isEnabled(pair.signature)) allowPair(pair.first, pair.second);
}

void Dispatcher::allowPair(std::uint8_t first, std::uint8_t second) {
    // The first byte is the low half, as in a little-endian 16-bit load, so the scan can take keys
    // straight out of a loaded word. FF D8 gives key 0xD8FF, which is bit 63 of word 867.
    const std::uint32_t key = first | (std::uint32_t{second} << 8);
    pairBits_[key >> 6] |= std::uint64_t{1} << (key & 63);
    if (key == 0) zeroPairAllowed_ = true;
    // Buckets by the lead byte's high nibble, chosen so that each bucket's
    // lead bytes form (nearly) a product of nibble sets: the vector filter
    // then passes few positions that the exact pair test rejects.
    static constexpr std::int8_t bucketOfHighNibble[16] = {0, 1, 2, 3, 4, 5, 6, 7, 6, -1, -1, -1, -1, 0, -1, 7};
    // Eleven high nibbles in use share the eight bits of a table byte, so 8 goes with 6, D with 0
    // and F with 7. A new lead byte whose nibble maps to -1 needs a bucket here, or only the pair
    // map, and so only the portable loop, will know it.
    const int bucket = bucketOfHighNibble[first >> 4];
    if (bucket < 0) return;  // no lead byte lives there; keeps the table honest if one is added
    const auto bit = static_cast<std::uint8_t>(1u << bucket);
    // All four nibbles of the pair get the bucket's bit. For 89 50, bucket 6, the bit 0x40 goes
    // into firstLow_[9], firstHigh_[8], secondLow_[0] and secondHigh_[5].
    firstLow_[first & 0x0F] |= bit;
    firstHigh_[first >> 4] |= bit;
    secondLow_[second & 0x0F] |= bit;
    secondHigh_[second >> 4] |= bit;
}

// Both loops look at the byte after a position, so the byte at `limit` itself is read and must be
// readable.
std::int64_t Dispatcher::firstAllowedPair(const std::uint8_t* window, std::int64_t from, std::int64_t limit) const {
    if (vectorUnit_) return firstAllowedPairVector(window, from, limit);
    std::int64_t i = from;
    // Seven overlapping byte pairs per 8-byte load; the common case on
    // ordinary data is that none of them is allowed.
    while (i + 7 <= limit) {
        std::uint64_t word;
        // memcpy allows an unaligned load. The byte at i lands in the lowest bits, so a shift of 8
        // * k yields the key of the pair at i + k.
        std::memcpy(&word, window + i, sizeof word);
        // Bitwise on purpose: all seven tests without a branch between them.
        const auto allowed = [&](int shift) { return static_cast<unsigned>(pairAllowed((word >> shift) & 0xFFFF)); };
        const unsigned any = allowed(0) | allowed(8) | allowed(16) | allowed(24) | allowed(32) | allowed(40) |
                             allowed(48);
        // One of the seven pairs is allowed, but not yet known which; the byte loop below finds
        // the first.
        if (any != 0) break;
        i += 7;
    }
    while (i < limit && !pairAllowed(window[i] | (std::uint32_t{window[i + 1]} << 8))) ++i;
    // Clamps the result when `from` already lies past the limit, as it can after nextCandidate
    // skips a run of zeros.
    return std::min(i, limit);
}

// The aligned load relies on the alignas(16) of the nibble tables. The table is copied into both
// halves because the AVX2 byte shuffle looks up within each 128-bit half separately.
__attribute__((target("avx2"))) static inline __m256i broadcastTable(const std::uint8_t* bytes) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// The bucket bits of 32 bytes at once: low-nibble table AND high-nibble table.
__attribute__((target("avx2"))) static inline __m256i bucketBits(__m256i bytes, __m256i low, __m256i high) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lowBits = _mm256_shuffle_epi8(low, _mm256_and_si256(bytes, nibble));
    // There is no shift on single bytes, so the 16-bit shift drags in bits of the neighbouring
    // byte; the mask removes them. It also keeps the index's top bit clear, which would make the
    // shuffle return zero.
    const __m256i highBits = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    return _mm256_and_si256(lowBits, highBits);
}

__attribute__((target("avx2"))) std::int64_t Dispatcher::firstAllowedPairVector(const std::uint8_t* window,
                                                                                std::int64_t from,
                                                                                std::int64_t limit) const {
    const __m256i firstLow = broadcastTable(firstLow_.data()), firstHigh = broadcastTable(firstHigh_.data());
    const __m256i secondLow = broadcastTable(secondLow_.data()), secondHigh = broadcastTable(secondHigh_.data());
    const __m256i zero = _mm256_setzero_si256();
    std::int64_t i = from;
    while (i + 32 <= limit) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + i));
        // The same 32 positions moved on by one, so lane k holds the second byte of the pair whose
        // first byte is in lane k above.
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + i + 1));
        const __m256i shared = _mm256_and_si256(bucketBits(first, firstLow, firstHigh),
                                                bucketBits(second, secondLow, secondHigh));
        // The comparison marks the lanes without a shared bucket; inverted, a set bit is a
        // position that may begin an allowed pair.
        auto mask = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(shared, zero)));
        while (mask != 0) {
            const std::int64_t position = i + __builtin_ctz(mask);
            // Buckets mix pairs, so the exact map decides. With BMP (42 4D) and GIF (47 49)
            // enabled, 47 4D passes the tables through bucket 4 although no signature begins so.
            if (pairAllowed(window[position] | (std::uint32_t{window[position + 1]} << 8))) return position;
            // Clears the lowest set bit, so that positions are tried in ascending order and the
            // first allowed one is returned.
            mask &= mask - 1;
        }
        i += 32;
    }
    while (i < limit && !pairAllowed(window[i] | (std::uint32_t{window[i + 1]} << 8))) ++i;
    return std::min(i, limit);
}

std::int64_t Dispatcher::nextCandidate(const std::uint8_t* window, std::int64_t from, std::int64_t limit) const {
    std::int64_t i = from;
    for (;;) {
        i = firstAllowedPair(window, i, limit);
        if (i >= limit) return limit;
        if (!zeroPairAllowed_ || window[i] != 0 || window[i + 1] != 0) return i;
        // A run of zeros: the only header that begins with 00 00 has 0C as its
        // fourth byte, so a position whose fourth byte is still inside the run
        // cannot start one. Skip to three bytes before the run ends.
        std::int64_t end = i;
        // Looks past the limit because a header's fourth byte may lie up to three bytes after its
        // start. The last load begins at limit + 2 at most and ends at limit + 9, within the 16
        // readable bytes the caller owes.
        while (end < limit + 3) {
            std::uint64_t word;
            std::memcpy(&word, window + end, sizeof word);
            if (word != 0) {
                // Trailing zero bits divided by 8 count the zero bytes before the first non-zero
                // one in memory.
                end += __builtin_ctzll(word) / 8;
                break;
            }
            end += 8;
        }
        // The run has no more than three zeros left from here, so this position goes to the full
        // test; returning also guarantees that the loop moves on. A run from 100 to 4195 has end =
        // 4196 and resumes at 4193, whose fourth byte is the first non-zero one.
        if (end - 3 <= i) return i;
        i = end - 3;
    }
}

// `i` must lie inside the window, as its byte is read unchecked. A signature of -1 means no
// header, or one whose signature is disabled.
Match Dispatcher::match(const std::uint8_t* b, std::int64_t i, std::int64_t W, const std::uint8_t* previous4) const {
    // Ends the search even when the signature is disabled. Where a later test of the same lead
    // byte should still get its turn, the cases check isEnabled in the condition instead.
    auto pick = [&](int signature) { return isEnabled(signature) ? Match{signature, 0} : Match{}; };
    auto m = [&](std::int64_t at, std::initializer_list<std::uint8_t> pattern) { return matches(b, at, W, pattern); };
    auto t = [&](std::int64_t at, const auto& text) { return matchesText(b, at, W, text); };
    // Tries the tests of one lead byte in order: the first whose bytes match and
    // whose signature is enabled wins.
    Match none;
    switch (b[i]) {
    case 0x00:
        if (m(i, {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A})) return pick(jp2);
        return none;
    case 0x1A:
        if (m(i, {0x1A, 0x45, 0xDF, 0xA3})) return pick(mkv);
        return none;
    case 0x1F:
        // The flags byte may not exceed 0x1F because gzip reserves its top three bits as zero;
        // together with method 8, deflate, this strengthens a two-byte magic.
        if (i + 10 < W && b[i + 1] == 0x8B && b[i + 2] == 0x08 && b[i + 3] <= 0x1F) return pick(gzip);
        return none;
    case 0x21:
        if (m(i, {0x21, 0x42, 0x44, 0x4E}) && i + 10 < W && b[i + 8] == 0x53 && b[i + 9] == 0x4D) return pick(pst);
        return none;
    case 0x25:
        if (t(i, "%PDF-")) return pick(pdf);
        return none;
    case 0x28:
        if (m(i, {0x28, 0xB5, 0x2F, 0xFD})) return pick(zstd);
        return none;
    case 0x30:
        if (m(i, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}))
            return pick(asf_wmv);
        return none;
    case 0x37:
        if (m(i, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C})) return pick(sevenZip);
        return none;
    case 0x38:
        if (m(i, {0x38, 0x42, 0x50, 0x53, 0x00, 0x01})) return pick(psd);
        return none;
    case 0x42:
        // "BM" alone is common in ordinary data, so the four reserved bytes of the header must be
        // zero as well.
        if (i + 14 < W && b[i + 1] == 0x4D && b[i + 6] == 0 && b[i + 7] == 0 && b[i + 8] == 0 && b[i + 9] == 0 &&
            isEnabled(bmp))
            return {bmp, 0};
        // The digit 1 to 9 is the block size, and "1AY&SY" is the mark that opens a compressed
        // block.
        if (i + 10 < W && t(i, "BZh") && b[i + 3] >= 0x31 && b[i + 3] <= 0x39 && t(i + 4, "1AY&SY") &&
            isEnabled(bz2))
            return {bz2, 0};
        if (t(i, "BLENDER") && i + 9 < W && (b[i + 7] == 0x5F || b[i + 7] == 0x2D)) return pick(blender);
        return none;
    case 0x46:
        if (t(i, "FUJIFILMCCD-RAW ") && isEnabled(raf)) return {raf, 0};
        if (t(i, "FORM") && i + 12 <= W && t(i + 8, "AIFF")) return pick(aiff);
        return none;
    case 0x47:
        if (t(i, "GIF89a") && isEnabled(gif89a)) return {gif89a, 0};
        if (t(i, "GIF87a")) return pick(gif87a);
        return none;
    case 0x49:
        // Goes before the TIFF test, whose four bytes also open a CR2. With CR2 disabled and TIFF
        // enabled, such a file is reported as tiff_le.
        if (m(i, {0x49, 0x49, 0x2A, 0x00, 0x10, 0x00, 0x00, 0x00, 0x43, 0x52}) && isEnabled(cr2)) return {cr2, 0};
        if (m(i, {0x49, 0x49, 0x52, 0x4F, 0x08, 0x00}) && isEnabled(orf)) return {orf, 0};
        if (m(i, {0x49, 0x49, 0x55, 0x00, 0x08, 0x00}) && isEnabled(rw2)) return {rw2, 0};
        if (m(i, {0x49, 0x49, 0x2A, 0x00}) && isEnabled(tiff_le)) return {tiff_le, 0};
        if (t(i, "ID3")) return pick(mp3_id3);
        return none;
    case 0x4D:
        if (m(i, {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06}) && isEnabled(midi)) return {midi, 0};
        if (m(i, {0x4D, 0x53, 0x43, 0x46, 0x00, 0x00, 0x00, 0x00}) && isEnabled(cab)) return {cab, 0};
        if (m(i, {0x4D, 0x4D, 0x00, 0x2A})) return pick(tiff_be);
        return none;
    case 0x4F:
        if (t(i, "OggS")) return pick(ogg);
        return none;
    case 0x50:
        // Every local entry of a ZIP begins with these bytes, so a match may also lie inside an
        // archive rather than at its start.
        if (m(i, {0x50, 0x4B, 0x03, 0x04})) return pick(zip_ooxml);
        return none;
    case 0x52:
        if (t(i, "RIFF") && i + 12 <= W) {
            // The form type tells the three RIFF rows apart; any other form
            // is no candidate at all.
            if (t(i + 8, "WEBP")) return pick(webp);
            if (t(i + 8, "WAVE")) return pick(wav);
            if (t(i + 8, "AVI ")) return pick(avi);
            return none;
        }
        if (m(i, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07})) return pick(rar5);
        return none;
    case 0x53:
        // The 16 bytes include the zero written out in the literal, which belongs to the header.
        if (matchesText(b, i, W, "SQLite format 3\0", 16)) return pick(sqlite);
        return none;
    case 0x62:
        if (t(i, "bplist00")) return pick(bplist);
        return none;
    case 0x66: {
        // The box size stands in the four bytes before the tag; near the start of the first window
        // those do not exist, and the tag is not tried.
        const bool sizeAvailable = i >= 4 || previous4 != nullptr;
        if (sizeAvailable && t(i, "ftyp") && i + 8 <= W) {
            std::uint8_t sizeBytes[4];
            for (int k = 0; k < 4; ++k) {
                const std::int64_t at = i - 4 + k;
                // Bytes before the window come from the tail of the previous one. For i = 1, `at`
                // runs -3, -2, -1, 0 and reads previous4[1], [2], [3] and then b[0].
                sizeBytes[k] = at >= 0 ? b[at] : previous4[4 + at];
            }
            const std::uint32_t boxSize = (std::uint32_t{sizeBytes[0]} << 24) | (std::uint32_t{sizeBytes[1]} << 16) |
                                          (std::uint32_t{sizeBytes[2]} << 8) | sizeBytes[3];
            // 16 bytes hold size, tag, major brand and minor version, the least such a box can
            // have. The upper bound weeds out chance "ftyp" text: 00 00 00 18 is 24 and passes, 00
            // 00 10 00 is 4096 and does not.
            if (boxSize < 16 || boxSize > 256) return none;
            const int signature = isoBrandSignature(b + i + 4);
            if (signature < 0 || !isEnabled(signature)) return none;
            // The file starts at the size field, four bytes before the tag, which for i below 4 is
            // in the previous window.
            return {signature, -4};
        }
        if (t(i, "fLaC") && isEnabled(flac)) return {flac, 0};
        if (t(i, "fig-kiwi")) return pick(figma);
        return none;
    }
    case 0x69:
        if (t(i, "icns")) return pick(icns);
        return none;
    case 0x77:
        if (t(i, "wOF2")) return pick(woff2);
        return none;
    case 0x7B:
        if (t(i, "{\\rtf1")) return pick(rtf);
        return none;
    case 0x89:
        if (m(i, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return pick(png);
        return none;
    case 0xD0:
        if (m(i, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return pick(ole_office);
        return none;
    case 0xFD:
        if (m(i, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00})) return pick(xz);
        return none;
    case 0xFF:
        // FF D8 FF is too short to be telling, so the fourth byte must be a marker that plausibly
        // follows the start of an image: a frame header, a Huffman or quantization table, an
        // application segment or a comment.
        if (i + 3 < W && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) {
            const std::uint8_t marker = b[i + 3];
            if (marker == 0xC0 || marker == 0xC2 || marker == 0xC4 || marker == 0xDB ||
                (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
                return pick(jpeg);
        }
        return none;
    default:
        return none;
    }
}

}  // namespace lumbra::SignatureDispatch

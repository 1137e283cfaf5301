/*
 * Runs ICU operations on text held as UTF-8. Case mapping, filtering and normalization go through
 * an icu::UnicodeString and back, so malformed bytes come out as U+FFFD. The grapheme functions
 * work on byte offsets into the original text instead, and counting, splitting, prefix and suffix
 * all derive from one boundary list. Failures of the normalizer, break iterator or collator are
 * thrown as std::runtime_error.
 */
#include "IvraKit/Foundation/Unicode.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace ivra::unicode {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::Locale localeFor(std::string_view localeId) {
    // Naming the root locale keeps the result independent of the process's default locale.
    if (localeId.empty()) return icu::Locale::getRoot();
    return icu::Locale(std::string(localeId).c_str());
}

}  // namespace

std::string lowercased(std::string_view text, std::string_view localeId) {
    icu::UnicodeString value = fromUtf8(text);
    value.toLower(localeFor(localeId));
    return toUtf8(value);
}

std::string uppercased(std::string_view text, std::string_view localeId) {
    icu::UnicodeString value = fromUtf8(text);
    value.toUpper(localeFor(localeId));
    return toUtf8(value);
}

std::string caseFolded(std::string_view text) {
    icu::UnicodeString value = fromUtf8(text);
    // The default folding leaves out the Turkic mappings, so "I" becomes "i". The text can grow:
    // "ß" becomes "ss".
    value.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(value);
}

std::string alphanumericsOnly(std::string_view text) {
    const icu::UnicodeString value = fromUtf8(text);
    icu::UnicodeString kept;
    for (int32_t index = 0; index < value.length();) {
        const UChar32 scalar = value.char32At(index);
        if ((U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) kept.append(scalar);
        // A character above U+FFFF fills two UTF-16 units. A step of one would land on its second
        // half, where char32At answers the same character again, and it would be kept twice.
        index += U16_LENGTH(scalar);
    }
    return toUtf8(kept);
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted here.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normalizer unavailable");
    const icu::UnicodeString normalized = normalizer->normalize(fromUtf8(text), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normalization failed");
    return toUtf8(normalized);
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    // The leading 0 means the list is not empty even for an empty text, which the callers' `size()
    // - 1` relies on.
    std::vector<std::size_t> boundaries{0};
    if (text.empty()) return boundaries;
    // UText over the UTF-8 bytes themselves: the iterator answers byte offsets
    // of the original text, malformed bytes included (each reads as U+FFFD).
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UText* (*)(UText*)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), utext_close);
    // ICU calls return at once when `status` already holds a failure, so one check after both
    // steps is enough.
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !utext || !iterator) throw std::runtime_error("ICU character break iterator unavailable");
    iterator->setText(utext.get(), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator rejected the text");
    // setText leaves the iterator at the start, so the first next() answers the boundary after 0.
    for (std::int32_t next = iterator->next(); next != icu::BreakIterator::DONE; next = iterator->next())
        boundaries.push_back(static_cast<std::size_t>(next));
    return boundaries;
}

std::vector<std::string> graphemeClusters(std::string_view text) {
    const auto boundaries = graphemeBoundaries(text);
    std::vector<std::string> clusters;
    clusters.reserve(boundaries.size() - 1);
    for (std::size_t i = 1; i < boundaries.size(); ++i)
        clusters.emplace_back(text.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
    return clusters;
}

std::size_t graphemeCount(std::string_view text) { return graphemeBoundaries(text).size() - 1; }

std::string graphemePrefix(std::string_view text, std::size_t count) {
    const auto boundaries = graphemeBoundaries(text);
    // n characters have n + 1 boundaries, so this is true once `count` reaches n. "abc" has {0, 1,
    // 2, 3}, and a count of 2 cuts at offset 2, giving "ab".
    if (count + 1 >= boundaries.size()) return std::string(text);
    return std::string(text.substr(0, boundaries[count]));
}

std::string graphemeSuffix(std::string_view text, std::size_t count) {
    const auto boundaries = graphemeBoundaries(text);
    if (count + 1 >= boundaries.size()) return std::string(text);
    // Counts back from the last boundary: for "abc" and 2 the index is 4 - 1 - 2 = 1, giving "bc".
    // A count of 0 starts at the end and gives an empty text.
    return std::string(text.substr(boundaries[boundaries.size() - 1 - count]));
}

int compareLocalized(std::string_view a, std::string_view b, std::string_view localeId, Strength strength) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(localeFor(localeId), status));
    if (U_FAILURE(status) || !collator) throw std::runtime_error("ICU collator unavailable");
    collator->setStrength(strength == Strength::caseInsensitive ? icu::Collator::SECONDARY
                                                                 : icu::Collator::TERTIARY);
    const UCollationResult result = collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU collation failed");
    // A case-insensitive tie stays 0. The tie-break below compares UTF-8 bytes as unsigned values,
    // which gives code point order.
    if (result != UCOL_EQUAL || strength == Strength::caseInsensitive) return static_cast<int>(result);
    // Equal at the tertiary level: fall back to code points for a total order.
    return a < b ? -1 : (a == b ? 0 : 1);
}

}  // namespace ivra::unicode

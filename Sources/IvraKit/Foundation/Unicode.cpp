#include "IvraKit/Foundation/Unicode.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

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
    if (localeId.empty()) return icu::Locale::getRoot();
    return icu::Locale(std::string(localeId).c_str());
}

// Byte offsets in `text` (UTF-8) of each grapheme boundary, 0 and size included.
std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries{0};
    if (text.empty()) return boundaries;
    const icu::UnicodeString unicodeText = fromUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) throw std::runtime_error("ICU character break iterator unavailable");
    iterator->setText(unicodeText);
    // Map UTF-16 boundaries back to UTF-8 offsets of the (sanitized) re-encoding.
    // Invalid input bytes were replaced, so measure on the re-encoded text.
    std::int32_t previous = iterator->first();
    std::size_t byteOffset = 0;
    for (std::int32_t next = iterator->next(); next != icu::BreakIterator::DONE; next = iterator->next()) {
        std::string piece;
        unicodeText.tempSubStringBetween(previous, next).toUTF8String(piece);
        byteOffset += piece.size();
        boundaries.push_back(byteOffset);
        previous = next;
    }
    return boundaries;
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
    value.foldCase(U_FOLD_CASE_DEFAULT);
    return toUtf8(value);
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normalizer unavailable");
    const icu::UnicodeString normalized = normalizer->normalize(fromUtf8(text), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normalization failed");
    return toUtf8(normalized);
}

std::vector<std::string> graphemeClusters(std::string_view text) {
    // Work on the valid form so that offsets line up with the boundaries.
    const std::string valid = toUtf8(fromUtf8(text));
    const auto boundaries = graphemeBoundaries(valid);
    std::vector<std::string> clusters;
    clusters.reserve(boundaries.size() - 1);
    for (std::size_t i = 1; i < boundaries.size(); ++i)
        clusters.emplace_back(valid.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
    return clusters;
}

std::size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    const icu::UnicodeString unicodeText = fromUtf8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) throw std::runtime_error("ICU character break iterator unavailable");
    iterator->setText(unicodeText);
    std::size_t count = 0;
    for (iterator->first(); iterator->next() != icu::BreakIterator::DONE;) ++count;
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    const std::string valid = toUtf8(fromUtf8(text));
    const auto boundaries = graphemeBoundaries(valid);
    if (count + 1 >= boundaries.size()) return valid;
    return valid.substr(0, boundaries[count]);
}

std::string graphemeSuffix(std::string_view text, std::size_t count) {
    const std::string valid = toUtf8(fromUtf8(text));
    const auto boundaries = graphemeBoundaries(valid);
    if (count + 1 >= boundaries.size()) return valid;
    return valid.substr(boundaries[boundaries.size() - 1 - count]);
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
    if (result != UCOL_EQUAL || strength == Strength::caseInsensitive) return static_cast<int>(result);
    // Equal at the tertiary level: fall back to code points for a total order.
    return a < b ? -1 : (a == b ? 0 : 1);
}

}  // namespace ivra::unicode

#pragma once
// Searching the raw sectors of an image or device for a text phrase or a byte
// sequence, whatever file system (if any) lies on them.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {

enum class RawSearchMode { utf8CaseInsensitive, utf8Exact, hexBytes };

inline constexpr std::array<RawSearchMode, 3> allRawSearchModes = {
    RawSearchMode::utf8CaseInsensitive, RawSearchMode::utf8Exact, RawSearchMode::hexBytes};

std::string_view rawValue(RawSearchMode mode);  ///< the case name
std::optional<RawSearchMode> rawSearchModeFromRawValue(std::string_view text);
/// The picker text in the current interface language.
/// The picker text in `language`.
std::string label(RawSearchMode mode, ivra::IvraLanguage language);
/// The picker text in the current interface language.
std::string label(RawSearchMode mode);

/// One hit of a raw search.
struct RawPatternMatch {
    Uuid id;
    std::uint64_t matchOffset = 0;   ///< absolute offset of the first matched byte
    std::uint64_t sectorOffset = 0;  ///< matchOffset rounded down to 4096
    std::int64_t contextBytes = 0;   ///< bytes a recovery of this hit copies from sectorOffset
    std::string snippetPreview;
    std::string hexPreview;
    std::string matchedQuery;  ///< the query as typed, trimmed

    /// The 4 KiB-aligned slice around the hit as a recoverable text file;
    /// `index` numbers the file name ("Match_007_0x1A2B.txt").
    RecoverableFileItem toRecoverableItem(const std::string& sourcePath, int index) const;

    friend bool operator==(const RawPatternMatch&, const RawPatternMatch&) = default;
};

/// The hit as a JSON object keyed by the field names.
ivra::json::Value toJson(const RawPatternMatch& match);
/// Strict reverse of toJson: every key required; throws ivra::json::JsonError.
RawPatternMatch rawPatternMatchFromJson(const ivra::json::Value& value);

class RawPatternSearchError : public std::runtime_error {
public:
    enum class Kind { invalidHexPattern, emptyPattern };

    static RawPatternSearchError invalidHexPattern(const std::string& pattern);
    static RawPatternSearchError emptyPattern();

    Kind kind() const { return kind_; }
    const std::string& pattern() const { return pattern_; }

private:
    RawPatternSearchError(Kind kind, const std::string& message, std::string pattern)
        : std::runtime_error(message), kind_(kind), pattern_(std::move(pattern)) {}
    Kind kind_;
    std::string pattern_;
};

namespace RawPatternSearchEngine {

using ShouldCancel = std::function<bool()>;
using OnMatchFound = std::function<void(const RawPatternMatch&)>;

/// Scans [startOffset, startOffset + maxLength) of the source (to its end when
/// maxLength is absent or 0) and returns at most `maxMatches` non-overlapping
/// hits in ascending offset order. Uses `sourceFD` when present and not
/// negative (it stays open), else opens `sourcePath` read-only. Unreadable
/// stretches are skipped. `shouldCancel` is asked before every window read;
/// a cancel returns the hits so far. Throws RawPatternSearchError for an empty
/// or malformed query and FileCarvingError::cannotOpenSource when the path
/// cannot be opened.
std::vector<RawPatternMatch> search(const std::string& sourcePath, std::optional<int> sourceFD,
                                    const std::string& query, RawSearchMode mode, std::uint64_t startOffset,
                                    std::optional<std::uint64_t> maxLength, int contextBytes, int maxMatches,
                                    const ShouldCancel& shouldCancel = {}, const OnMatchFound& onMatchFound = {});

/// "FF D8 FF E0", "25504446", "0xFF,0xD8", "FF:D8-FF" -> bytes; nullopt for an
/// odd number of digits, a non-hex character or nothing at all.
std::optional<std::vector<std::uint8_t>> parseHexPattern(std::string_view text);

/// The query trimmed of white space and line breaks (Unicode white space included).
std::string trimmedQuery(std::string_view query);

}  // namespace RawPatternSearchEngine

}  // namespace lumbra

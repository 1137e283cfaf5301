#pragma once
// The one URL reader behind the app's URL commands: scheme, host and query
// items, read the way the common URL-components readers do. "+" stays a plus
// (it is not a space outside HTML forms); an item without "=" has no value.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/TextEncoding.hpp"

namespace ivra::url {

struct QueryItem {
    std::string name;                  ///< percent-decoded
    std::optional<std::string> value;  ///< percent-decoded; absent when the item has no "="
    friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

struct ParsedUrl {
    std::optional<std::string> scheme;  ///< as written; absent when the text has none
    std::optional<std::string> host;    ///< percent-decoded, without user info and port; absent without "//"
    std::vector<QueryItem> queryItems;  ///< in query order
};

/// How query values are decoded: as UTF-8 text, or as the bytes they escape
/// (a file name, which need not be UTF-8).
enum class QueryValues { text, bytes };

/// Splits `text` into its parts. Absent for text that is not a URL: white
/// space or control characters, or a "%" not followed by two hex digits.
/// Items whose name or value does not decode to valid UTF-8 lose that part
/// (a name becomes empty, a value absent); with `QueryValues::bytes` a value
/// keeps whatever bytes it escapes.
std::optional<ParsedUrl> parseUrl(std::string_view text, QueryValues values = QueryValues::text);

/// Decodes %XX escapes; absent when an escape is malformed or the result is not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);
/// Decodes %XX escapes to bytes, whatever they are; absent when an escape is malformed.
std::optional<std::string> percentDecodeBytes(std::string_view text);


/// The query values by ASCII-lower-cased name, items without a value left out.
/// A name given more than once keeps its first value.
std::map<std::string, std::string> queryValuesByLowercasedName(const ParsedUrl& url);

/// The text without any "/" at either end, as base addresses are kept.
inline std::string_view withoutSlashesAtEnds(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace ivra::url

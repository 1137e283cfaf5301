/*
 * Splits a URL into scheme, host and query items and decodes percent escapes. Parsing first
 * refuses broken escapes, spaces and control characters, then drops the fragment and takes off the
 * scheme, the query and the authority in that order. Host, names and values are decoded after the
 * splitting, so an escaped "&" or "=" stays part of its item. The items can then be turned into a
 * map with lowercased names.
 */
#include "IvraKit/Foundation/UrlQuery.hpp"

#include "IvraKit/Foundation/TextEncoding.hpp"

namespace ivra::url {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSchemeCharacter(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool hasWellFormedEscapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, a signed char would make bytes from 0x80 up negative, and raw
        // non-ASCII text would be refused as control characters.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte <= 0x20 || byte == 0x7F) return false;
        if (text[i] == '%' && (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0))
            return false;
    }
    return true;
}

std::string hostOfAuthority(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        // The brackets stay, and inner colons are not taken for the port separator: "[::1]:80"
        // gives "[::1]".
        return std::string(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
    }
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
    return std::string(authority);
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    auto decoded = percentDecodeBytes(text);
    // Escapes can form bytes that are not UTF-8, such as "%FF"; these are refused here but pass in
    // the bytes version.
    if (!decoded || !isValidUtf8(*decoded)) return std::nullopt;
    return decoded;
}

std::optional<std::string> percentDecodeBytes(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
        i += 2;
    }
    return decoded;
}

std::optional<ParsedUrl> parseUrl(std::string_view text, QueryValues values) {
    if (!hasWellFormedEscapes(text)) return std::nullopt;
    ParsedUrl url;
    std::string_view rest = text;
    // Goes first because a ":" or "?" after the "#" belongs to the fragment.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

    const auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool valid = true;
        // In "/a:b" the "/" cannot begin a scheme, so the scheme stays empty and the text whole.
        for (std::size_t i = 0; i < colon && valid; ++i) valid = isSchemeCharacter(rest[i], i == 0);
        if (valid) {
            url.scheme = std::string(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
    }

    std::string_view query;
    bool hasQuery = false;
    // The query must go before the host is read: "//h?a=/b" would otherwise give the host "h?a=".
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        hasQuery = true;
        rest = rest.substr(0, question);
    }

    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string host = hostOfAuthority(rest.substr(0, slash));
        // A host that does not decode to UTF-8 becomes empty; the parse still succeeds.
        url.host = percentDecode(host).value_or(std::string());
    }

    if (hasQuery) {
        std::size_t start = 0;
        // `<=` lets a trailing "&" give one last item with an empty name, as an empty query does.
        while (start <= query.size()) {
            const auto end = query.find('&', start);
            const std::string_view item = query.substr(start, end == std::string_view::npos ? end : end - start);
            const auto equals = item.find('=');
            QueryItem parsed;
            parsed.name = percentDecode(item.substr(0, equals)).value_or(std::string());
            if (equals != std::string_view::npos) {
                const std::string_view value = item.substr(equals + 1);
                parsed.value = values == QueryValues::bytes ? percentDecodeBytes(value) : percentDecode(value);
            }
            url.queryItems.push_back(std::move(parsed));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    return url;
}

std::map<std::string, std::string> queryValuesByLowercasedName(const ParsedUrl& url) {
    std::map<std::string, std::string> values;
    // emplace keeps the first entry for a name, so "A=1&a=2" gives "a" the value "1". Items
    // without a value are left out.
    for (const auto& item : url.queryItems)
        if (item.value) values.emplace(ivra::asciiLowercased(item.name), *item.value);
    return values;
}

}  // namespace ivra::url

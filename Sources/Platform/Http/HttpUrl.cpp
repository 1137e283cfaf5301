/*
 * Takes an address apart with libcurl's URL parser and decides from scheme and host whether it may
 * be contacted. isSecureOrLoopbackURL passes the text through httpOrigin and then
 * isSecureOrLoopback, which asks isLoopbackHost only when the scheme is http. Every parse failure
 * is an empty optional, and so ends as a refusal.
 */
#include "Platform/Http/HttpUrl.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace platform {

namespace {

std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// curl allocates the text it returns, so it is copied and then released with curl_free. A
// component the address lacks gives nullopt.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace

std::optional<HttpOrigin> httpOrigin(std::string_view url) {
    // c_str() below ends at the first NUL, so curl would otherwise judge only the front of the
    // address.
    if (url.find('\0') != std::string_view::npos) return std::nullopt;
    // curl reads "http:///x" as the host "x"; an address without an authority names no host.
    const auto authority = url.find("://");
    if (authority == std::string_view::npos || url.substr(authority + 3).starts_with('/')) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host->empty() || !port) return std::nullopt;
    HttpOrigin origin{asciiLowercased(*scheme), asciiLowercased(*host), 0};
    if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
    try {
        origin.port = std::stoi(*port);
    } catch (...) {
        return std::nullopt;
    }
    return origin;
}

bool isLoopbackHost(std::string_view host) {
    if (asciiLowercased(std::string(host)) == "localhost") return true;
    // inet_pton takes no brackets: "[::1]" has 5 characters, and substr(1, 3) leaves "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string text(host);
    in6_addr address6{};
    if (inet_pton(AF_INET6, text.c_str(), &address6) == 1) {
        // Only ::1 itself: an IPv4-mapped form is another address family's business.
        return std::memcmp(&address6, &in6addr_loopback, sizeof address6) == 0;
    }
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24U) == 127U;
}

bool isSecureOrLoopback(const HttpOrigin& origin) {
    return origin.scheme == "https" || (origin.scheme == "http" && isLoopbackHost(origin.host));
}

bool isSecureOrLoopbackURL(std::string_view url) {
    const auto origin = httpOrigin(url);
    return origin && isSecureOrLoopback(*origin);
}

}  // namespace platform

#pragma once
// What an address says about where a request goes, read by the same parser
// that sends it, so a check and the transfer cannot disagree.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct HttpOrigin {
    std::string scheme;  ///< "http" or "https"
    std::string host;    ///< lower case; an IPv6 address in brackets
    int port = 0;        ///< the scheme's default when the address names none

    friend bool operator==(const HttpOrigin&, const HttpOrigin&) = default;
};

/// The origin of an absolute http or https address with a host; none for
/// anything else (another scheme, no host, white space, a malformed text).
std::optional<HttpOrigin> httpOrigin(std::string_view url);

/// 127.0.0.0/8, ::1 (bracketed or not, any spelling) and "localhost", in
/// any letter case. "localhost." and names under localhost are not taken:
/// they may be answered by a resolver rather than by this machine.
bool isLoopbackHost(std::string_view host);

/// https anywhere, http only to a loopback host.
bool isSecureOrLoopback(const HttpOrigin& origin);

/// The one rule for every address that carries something private (a token,
/// feedback, a page the user signs in on): `httpOrigin` of the address, read
/// as the transfer reads it, is https, or http to a loopback host. False for
/// anything that is not an http or https address with a host.
bool isSecureOrLoopbackURL(std::string_view url);

}  // namespace platform

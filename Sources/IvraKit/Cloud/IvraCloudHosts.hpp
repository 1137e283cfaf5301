#pragma once
// The maker's online services, in one place: every built-in address of the
// cloud services is one of these https bases (scheme and host, no path, no
// trailing "/").

#include <string_view>

namespace ivra::cloud {

/// The API gateway: account, credits and AI requests under "/v1/".
inline constexpr std::string_view gatewayBaseURL = "https://api.velloro.app";
/// The account portal: sign-in, top-up and usage pages.
inline constexpr std::string_view portalBaseURL = "https://account.velloro.app";
/// The portal's host name, as the account messages write it.
inline constexpr std::string_view portalHost = "account.velloro.app";

}  // namespace ivra::cloud

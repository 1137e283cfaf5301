#pragma once
// The maker's online services, in one place: every built-in address of the
// cloud services is one of these https addresses (the bases without a
// trailing "/").

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace ivra::cloud {

namespace hostsdetail {
/// The texts joined at compile time, so that an address built from the site's
/// host names it in one place only.
template <const std::string_view&... Parts>
struct Joined {
    static constexpr auto storage = [] {
        std::array<char, (Parts.size() + ... + 0) + 1> text{};
        std::size_t at = 0;
        ((std::copy(Parts.begin(), Parts.end(), text.begin() + static_cast<std::ptrdiff_t>(at)), at += Parts.size()),
         ...);
        return text;
    }();
    static constexpr std::string_view value{storage.data(), storage.size() - 1};
};
inline constexpr std::string_view https = "https://";
inline constexpr std::string_view aiModelsCatalogPath = "/api/v1/ai/models.json";
}  // namespace hostsdetail

/// The API gateway: account, credits and AI requests under "/v1/".
inline constexpr std::string_view gatewayBaseURL = "https://api.velloro.app";
/// The account portal: sign-in, top-up and usage pages.
inline constexpr std::string_view portalBaseURL = "https://account.velloro.app";
/// The portal's host name, as the account messages write it.
inline constexpr std::string_view portalHost = "account.velloro.app";
/// The maker's web site: the feedback page and form, and the AI model catalog.
inline constexpr std::string_view websiteHost = "velloro.app";
inline constexpr std::string_view websiteBaseURL = hostsdetail::Joined<hostsdetail::https, websiteHost>::value;
/// The built-in AI model catalog address.
inline constexpr std::string_view aiModelsCatalogURL =
    hostsdetail::Joined<hostsdetail::https, websiteHost, hostsdetail::aiModelsCatalogPath>::value;
/// The public OpenAI chat-completions endpoint.
inline constexpr std::string_view openAIChatCompletionsURL = "https://api.openai.com/v1/chat/completions";

}  // namespace ivra::cloud

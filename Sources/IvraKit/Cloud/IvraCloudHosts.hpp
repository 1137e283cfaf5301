#pragma once
// The maker's online services, in one place: every built-in address of the
// cloud services is one of these https addresses (the bases without a
// trailing "/").

#include <string_view>

namespace ivra::cloud {

/// The API gateway: account, credits and AI requests under "/v1/".
inline constexpr std::string_view gatewayBaseURL = "https://api.velloro.app";
/// The account portal: sign-in, top-up and usage pages.
inline constexpr std::string_view portalBaseURL = "https://account.velloro.app";
/// The portal's host name, as the account messages write it.
inline constexpr std::string_view portalHost = "account.velloro.app";
/// The maker's web site, which serves the AI model catalog.
inline constexpr std::string_view websiteBaseURL = "https://velloro.app";
/// The built-in AI model catalog address.
inline constexpr std::string_view aiModelsCatalogURL = "https://velloro.app/api/v1/ai/models.json";
/// The public OpenAI chat-completions endpoint.
inline constexpr std::string_view openAIChatCompletionsURL = "https://api.openai.com/v1/chat/completions";

}  // namespace ivra::cloud

#pragma once
// Built-in addresses of the AI services: the maker's catalog on its web site
// and the public OpenAI-compatible endpoint. Gateway and portal are in
// IvraCloudHosts.hpp.

#include <string_view>

namespace ivra::cloud {

/// The maker's web site, which serves the AI model catalog.
inline constexpr std::string_view websiteBaseURL = "https://velloro.app";
/// The built-in catalog address.
inline constexpr std::string_view aiModelsCatalogURL = "https://velloro.app/api/v1/ai/models.json";
/// The public OpenAI chat-completions endpoint.
inline constexpr std::string_view openAIChatCompletionsURL = "https://api.openai.com/v1/chat/completions";

}  // namespace ivra::cloud

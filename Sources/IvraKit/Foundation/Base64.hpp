#pragma once
// Standard base64 (RFC 4648, with padding, no line breaks) over OpenSSL.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ivra::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
/// Strict: only the alphabet, a length that is a multiple of 4 and at most two
/// "=" at the end; none otherwise.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace ivra::base64

/*
 * Converts between bytes and base64 with OpenSSL's block functions; decode() checks the form
 * itself first, because EVP_DecodeBlock skips white space around the text and does not report the
 * padding.
 */
#include "IvraKit/Foundation/Base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace ivra::base64 {

std::string encode(std::span<const std::uint8_t> bytes) {
    // Each started group of 3 bytes becomes 4 characters, so 4 bytes give 8. The one extra is for
    // the NUL that EVP_EncodeBlock appends, which resize() drops.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(std::max(written, 0)));
    return text;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // An "=" before the counted padding fails here: "A===" counts two and leaves "A=".
    const bool alphabetOnly = std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
    if (!alphabetOnly) return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    if (text.empty()) return bytes;
    const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0) return std::nullopt;
    // The decoder counts the padding as zero bytes.
    bytes.resize(static_cast<std::size_t>(decoded) - padding);
    return bytes;
}

}  // namespace ivra::base64

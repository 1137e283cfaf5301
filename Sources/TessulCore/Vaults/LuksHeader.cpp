/*
 * Extracts the cipher and volume key size from the LUKS2 header at the start of a file, decrypting
 * nothing. The fixed binary header is checked first, its size field then bounds the JSON area, and
 * the first segment and first keyslot supply the answer. A failed read or check at any stage ends
 * in nullopt. Reads are positional, so the descriptor's own offset does not move.
 */
#include "TessulCore/Vaults/LuksHeader.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace tessul {
namespace {

constexpr std::size_t binaryHeaderBytes = 4096;
// The JSON area follows the binary header; LUKS2 allows headers of 16 KiB up to 4 MiB.
constexpr std::uint64_t smallestHeaderBytes = 16 * 1024;
constexpr std::uint64_t largestHeaderBytes = 4 * 1024 * 1024;

// pread may return less than asked, so the loop resumes at the missing bytes and retries after
// EINTR. End of file before `count` is a failure, which rejects a truncated header.
bool readExactly(int fd, void* buffer, std::size_t count, off_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// LUKS2 integers are big-endian: bytes 0x40 0x00 give 16384. Beyond 8 bytes the leading ones would
// be shifted out.
std::uint64_t bigEndian(const unsigned char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < count; ++index) value = (value << 8) | bytes[index];
    return value;
}

/// The first entry of a LUKS2 object keyed by number ("0", "1", ...).
const nlohmann::json* firstEntry(const nlohmann::json& document, const char* section) {
    const auto found = document.find(section);
    if (found == document.end() || !found->is_object() || found->empty()) return nullptr;
    return &found->begin().value();
}

}  // namespace

int LuksVolumeKey::cipherKeyBits() const {
    // 512 bits with "aes-xts-plain64" give 256; a cipher without "-xts-" keeps keyBits whole.
    return cipher.find("-xts-") != std::string::npos ? keyBits / 2 : keyBits;
}

std::optional<LuksVolumeKey> readLuks2VolumeKey(int fd) {
    std::array<unsigned char, binaryHeaderBytes> header{};
    if (!readExactly(fd, header.data(), header.size(), 0)) return std::nullopt;
    static constexpr unsigned char magic[6] = {'L', 'U', 'K', 'S', 0xBA, 0xBE};
    if (std::memcmp(header.data(), magic, sizeof magic) != 0) return std::nullopt;
    if (bigEndian(header.data() + 6, 2) != 2) return std::nullopt;
    const std::uint64_t headerBytes = bigEndian(header.data() + 8, 8);
    if (headerBytes < smallestHeaderBytes || headerBytes > largestHeaderBytes) return std::nullopt;

    // The size counts the binary header too: 16384 leaves 12288 bytes of JSON. The bounds above
    // keep the subtraction from wrapping and cap the allocation.
    std::vector<char> area(headerBytes - binaryHeaderBytes);
    if (!readExactly(fd, area.data(), area.size(), static_cast<off_t>(binaryHeaderBytes))) return std::nullopt;
    // The text ends at the first NUL, or fills the area when there is none. With exceptions off,
    // bad JSON comes back as a discarded value.
    const auto end = std::find(area.begin(), area.end(), '\0');
    const auto document = nlohmann::json::parse(area.begin(), end, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;

    const auto* segment = firstEntry(document, "segments");
    const auto* keyslot = firstEntry(document, "keyslots");
    if (segment == nullptr || keyslot == nullptr || !segment->is_object() || !keyslot->is_object())
        return std::nullopt;
    const auto encryption = segment->find("encryption");
    const auto keyBytes = keyslot->find("key_size");
    if (encryption == segment->end() || !encryption->is_string() || keyBytes == keyslot->end() ||
        !keyBytes->is_number_unsigned() || keyBytes->get<std::uint64_t>() > 1024)
        return std::nullopt;
    // key_size is in bytes, so 64 becomes 512 bits; the 1024 cap keeps the product within 8192.
    return LuksVolumeKey{encryption->get<std::string>(), static_cast<int>(keyBytes->get<std::uint64_t>() * 8)};
}

}  // namespace tessul

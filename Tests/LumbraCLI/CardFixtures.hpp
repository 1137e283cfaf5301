#pragma once
// What the tests that run the built lumbra-cli over made-up cards share.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace lumbra::cli::testing {

inline std::string cliBinary() { return std::string(LUMBRA_BINARY_DIR) + "/lumbra-cli"; }

inline void putLE32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A BMP whose header states its size, with noise for pixels: the carver takes
// its length from the header, so the item is whole whatever lies after it.
inline std::string bitmap(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (std::size_t i = 54; i < size; ++i) bytes[i] = static_cast<char>(random() & 0xFF);
    bytes[0] = 'B';
    bytes[1] = 'M';
    putLE32(bytes, 2, static_cast<std::uint32_t>(size));
    putLE32(bytes, 6, 0);
    putLE32(bytes, 10, 54);
    putLE32(bytes, 14, 40);   // BITMAPINFOHEADER
    putLE32(bytes, 18, 100);  // width
    putLE32(bytes, 22, 100);  // height
    bytes[26] = 1;            // planes
    bytes[28] = 24;           // bits per pixel
    putLE32(bytes, 34, static_cast<std::uint32_t>(size - 54));
    return bytes;
}

}  // namespace lumbra::cli::testing

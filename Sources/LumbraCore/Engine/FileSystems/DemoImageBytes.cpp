/*
 * Stores integers low byte first and copies byte ranges into a caller's buffer whose size never
 * changes: an integer that runs past the end throws, while a copy is cut short.
 */
#include "LumbraCore/Engine/FileSystems/DemoImageBytes.hpp"

#include <algorithm>

namespace lumbra::DemoImageBytes {

namespace {

template <typename Value>
void writeLE(std::vector<std::uint8_t>& buffer, std::size_t at, Value value) {
    buffer.at(at + sizeof(Value) - 1);  // the whole value must lie inside the buffer
    // Byte i takes bits 8i to 8i + 7, so the 16-bit value 0x1234 is stored as 34 12.
    for (std::size_t i = 0; i < sizeof(Value); ++i) buffer[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void writeUInt16LE(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint16_t value) { writeLE(buffer, at, value); }
void writeUInt32LE(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint32_t value) { writeLE(buffer, at, value); }
void writeUInt64LE(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint64_t value) { writeLE(buffer, at, value); }

void copyClipped(std::vector<std::uint8_t>& buffer, std::size_t at, std::span<const std::uint8_t> bytes) {
    // Past the end, the subtraction below would wrap to a huge count and clip nothing.
    if (at >= buffer.size()) return;
    const std::size_t count = std::min(bytes.size(), buffer.size() - at);
    std::copy_n(bytes.begin(), count, buffer.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace lumbra::DemoImageBytes

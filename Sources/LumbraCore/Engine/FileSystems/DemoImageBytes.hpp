#pragma once
// The byte stores the demo image writers build their images with.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumbra::DemoImageBytes {

/// Little-endian stores into a buffer; the whole value must lie inside it
/// (std::out_of_range otherwise, with nothing written).
void writeUInt16LE(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint16_t value);
void writeUInt32LE(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint32_t value);
void writeUInt64LE(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint64_t value);

/// Copies what fits of `bytes` to `at`; bytes past the buffer's end are dropped.
void copyClipped(std::vector<std::uint8_t>& buffer, std::size_t at, std::span<const std::uint8_t> bytes);

}  // namespace lumbra::DemoImageBytes

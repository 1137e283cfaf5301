#pragma once
// Byte builders for hand-made damaged files, and the output a repair plan
// describes, put together in memory.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "LumbraCore/Engine/Repair/RepairByteSource.hpp"
#include "LumbraCore/Engine/Repair/RepairOutcome.hpp"

namespace lumbra::repairtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes filler(std::size_t count, std::uint8_t value = 0x11) { return Bytes(count, value); }

inline void appendBE(Bytes& bytes, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void appendLE(Bytes& bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

/// An ISO base media box: 32-bit size, type, payload.
inline Bytes box(std::string_view type, const Bytes& payload) {
    Bytes bytes;
    appendBE(bytes, payload.size() + 8, 4);
    bytes.insert(bytes.end(), type.begin(), type.end());
    return bytes + payload;
}

/// A "stco" (32-bit) or "co64" (64-bit) box with the given offsets; the entry
/// count field says `declared` entries (default: as many as given).
inline Bytes chunkOffsetBox(std::string_view type, const std::vector<std::uint64_t>& offsets, long declared = -1) {
    Bytes payload{0, 0, 0, 0};
    appendBE(payload, declared < 0 ? offsets.size() : static_cast<std::uint64_t>(declared), 4);
    for (auto offset : offsets) appendBE(payload, offset, type == "stco" ? 4 : 8);
    return box(type, payload);
}

/// A minimal baseline JPEG: SOI, an APP0 segment, SOS with `scanBytes` of
/// entropy-coded data (no FF in it) and, when asked, EOI.
inline Bytes jpeg(std::size_t scanBytes = 20, bool withEnd = true, const Bytes& app1Payload = {}) {
    Bytes bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    if (!app1Payload.empty()) {
        bytes.push_back(0xFF);
        bytes.push_back(0xE1);
        appendBE(bytes, app1Payload.size() + 2, 2);
        bytes = bytes + app1Payload;
    }
    bytes = bytes + Bytes{0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0};
    for (std::size_t i = 0; i < scanBytes; ++i) bytes.push_back(static_cast<std::uint8_t>(0x20 + i % 0x40));
    if (withEnd) bytes = bytes + Bytes{0xFF, 0xD9};
    return bytes;
}

/// The output a plan describes, from the inputs it copies.
inline Bytes materialize(const repair::RepairOutcome& outcome, std::span<const std::uint8_t> input,
                         std::span<const std::uint8_t> reference = {}) {
    Bytes output;
    for (const auto& piece : outcome.pieces) {
        if (piece.source == repair::PieceSource::literal) {
            output.insert(output.end(), piece.bytes.begin(), piece.bytes.end());
            continue;
        }
        const auto from = piece.source == repair::PieceSource::input ? input : reference;
        output.insert(output.end(), from.begin() + static_cast<std::ptrdiff_t>(piece.offset),
                      from.begin() + static_cast<std::ptrdiff_t>(piece.offset + piece.length));
    }
    return output;
}

/// A file of `size` bytes: `head`, then zeros, read without holding it.
class SparseSource final : public repair::RepairByteSource {
public:
    SparseSource(Bytes head, std::uint64_t size) : head_(std::move(head)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count) const override {
        Bytes bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, offset < size_ ? size_ - offset : 0)), 0);
        for (std::size_t i = 0; i < bytes.size() && offset + i < head_.size(); ++i) bytes[i] = head_[offset + i];
        return bytes;
    }
    std::optional<std::uint64_t> find(std::span<const std::uint8_t> pattern, std::uint64_t from,
                                      std::uint64_t to) const override {
        return repair::MemoryByteSource(head_).find(pattern, from, std::min<std::uint64_t>(to, head_.size()));
    }
    using RepairByteSource::find;

private:
    Bytes head_;
    std::uint64_t size_;
};

}  // namespace lumbra::repairtest

#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ivra {

/// A 128-bit identifier; new ones are random (version 4). Its text is the
/// canonical 36-character hyphenated form in upper case.
class Uuid {
public:
    Uuid() = default;  ///< the nil UUID
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    static Uuid random();
    /// Accepts the canonical hyphenated form in either case; nothing else.
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ivra

template <>
struct std::hash<ivra::Uuid> {
    std::size_t operator()(const ivra::Uuid& uuid) const noexcept {
        std::size_t value = 1469598103934665603ULL;
        for (auto byte : uuid.bytes()) value = (value ^ byte) * 1099511628211ULL;
        return value;
    }
};

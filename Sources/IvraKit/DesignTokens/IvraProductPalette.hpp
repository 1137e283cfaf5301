#pragma once
// The nine product palettes: a three-stop ground gradient and an accent colour
// each, persisted as the case name.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Foundation/Json.hpp"

namespace ivra {

struct IvraGroundStops {
    IvraColor topLeft;
    IvraColor middle;
    IvraColor bottomRight;
    friend constexpr bool operator==(const IvraGroundStops&, const IvraGroundStops&) = default;
};

/// One ground colour as plain numbers, for drawing code outside the toolkit.
struct IvraRgbTriple {
    double r = 0;
    double g = 0;
    double b = 0;
    friend constexpr bool operator==(const IvraRgbTriple&, const IvraRgbTriple&) = default;
};

class IvraProductPalette {
public:
    enum Case : std::uint8_t { deepViolet, deepCrimson, deepAmber, deepEmerald, deepCobalt, deepIndigo, deepAbyss, deepCoral, deepCyan };
    static constexpr std::size_t caseCount = 9;

    constexpr IvraProductPalette(Case value) : value_(value) {}  // NOLINT: cases convert implicitly
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(IvraProductPalette, IvraProductPalette) = default;

    static const std::array<IvraProductPalette, caseCount>& allCases();
    /// The case whose name equals `text` exactly (case-sensitive).
    static std::optional<IvraProductPalette> fromRawValue(std::string_view text);
    std::string_view rawValue() const;

    IvraGroundStops groundStops() const;
    IvraColor accentColor() const;
    /// The ground rounded to three decimals: constants of their own, not derived from `groundStops`.
    std::array<IvraRgbTriple, 3> rgbStops() const;

    json::Value toJson() const { return json::Value(std::string(rawValue())); }
    /// Throws json::JsonError for anything but the exact name of a case.
    static IvraProductPalette fromJson(const json::Value& value);

private:
    Case value_;
};

/// A colour as {"red", "green", "blue", "opacity"} numbers. Reading keeps the
/// numbers as written (out-of-range values included); drawing clamps them.
json::Value colorToJson(const IvraColor& color);
IvraColor colorFromJson(const json::Value& value);

}  // namespace ivra

template <>
struct std::hash<ivra::IvraProductPalette> {
    std::size_t operator()(ivra::IvraProductPalette palette) const noexcept {
        return std::hash<std::string_view>{}(palette.rawValue());
    }
};

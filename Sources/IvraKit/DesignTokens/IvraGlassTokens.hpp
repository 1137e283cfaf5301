#pragma once
// Colour tokens of the glass design shared by the kit's views. Plain values,
// so that code without a UI toolkit (the version badge's model, tests) can use them.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ivra {

/// A value forced into 0...1 before it is drawn; NaN counts as 0.
constexpr double clampUnit(double value) {
    if (!(value == value)) return 0;  // NaN
    return std::clamp(value, 0.0, 1.0);
}

/// A colour in sRGB with components from 0 to 1.
struct IvraColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    friend constexpr bool operator==(const IvraColor&, const IvraColor&) = default;

    /// A packed 0xRRGGBB value; bits above the low 24 are ignored and the
    /// opacity is passed through unchanged.
    static constexpr IvraColor fromHex(std::uint32_t hex, double opacity = 1) {
        return {static_cast<double>((hex >> 16) & 0xFF) / 255.0, static_cast<double>((hex >> 8) & 0xFF) / 255.0,
                static_cast<double>(hex & 0xFF) / 255.0, opacity};
    }
    /// The same colour with a replaced opacity.
    constexpr IvraColor withOpacity(double value) const { return {red, green, blue, value}; }
    /// Every component in 0...1 (NaN as 0): colours read from files pass through here before drawing.
    constexpr IvraColor clamped() const {
        return {clampUnit(red), clampUnit(green), clampUnit(blue), clampUnit(opacity)};
    }
};

struct IvraGlassTokens {
    IvraGlassTokens() = delete;
    static constexpr IvraColor surface1{1, 1, 1, 0.06};
    /// Fill of raised glass surfaces (the version badge's capsule).
    static constexpr IvraColor surface2{1, 1, 1, 0.10};
    static constexpr IvraColor surface3{1, 1, 1, 0.16};
    /// Hairline border of glass surfaces (the version badge's 1-point outline).
    static constexpr IvraColor borderSubtle{1, 1, 1, 0.14};
    static constexpr IvraColor borderStrong{1, 1, 1, 0.28};
    static constexpr IvraColor textPrimary{1, 1, 1, 0.96};
    /// Secondary text (the version badge's text).
    static constexpr IvraColor textSecondary{1, 1, 1, 0.72};
    static constexpr IvraColor textMuted{1, 1, 1, 0.50};
    static constexpr IvraColor success = IvraColor::fromHex(0x3EE6A8);
    static constexpr IvraColor warning = IvraColor::fromHex(0xFFB84D);
    static constexpr IvraColor danger = IvraColor::fromHex(0xFF647C);
    static constexpr IvraColor accentViolet = IvraColor::fromHex(0xA98BFF);
    static constexpr IvraColor accentCyan = IvraColor::fromHex(0x38E8FF);
};

}  // namespace ivra

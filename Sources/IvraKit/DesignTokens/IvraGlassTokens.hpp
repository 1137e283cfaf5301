#pragma once
// Colour tokens of the glass design shared by the kit's views. Plain values,
// so that code without a UI toolkit (the version badge's model, tests) can use them.

namespace ivra {

/// A colour with components from 0 to 1.
struct IvraColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    friend constexpr bool operator==(const IvraColor&, const IvraColor&) = default;
};

struct IvraGlassTokens {
    IvraGlassTokens() = delete;
    /// Secondary text (the version badge's text).
    static constexpr IvraColor textSecondary{1, 1, 1, 0.72};
    /// Fill of raised glass surfaces (the version badge's capsule).
    static constexpr IvraColor surface2{1, 1, 1, 0.10};
    /// Hairline border of glass surfaces (the version badge's 1-point outline).
    static constexpr IvraColor borderSubtle{1, 1, 1, 0.14};
};

}  // namespace ivra

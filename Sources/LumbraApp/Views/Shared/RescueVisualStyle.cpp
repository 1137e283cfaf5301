/*
 * Hands out the palette as references to function-local statics: each colour is built on its first
 * call and lives until exit, so callers may keep the reference and no colour depends on the
 * start-up order of globals elsewhere.
 */
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace lumbra::app {

const QColor& RescueVisualStyle::accent() {
    static const QColor color(0xFF, 0x6B, 0x9D);
    return color;
}

const QColor& RescueVisualStyle::gold() {
    static const QColor color(0xFF, 0xD1, 0x66);
    return color;
}

const QColor& RescueVisualStyle::success() {
    // Converted once and kept, so paint code can ask for it on every frame.
    static const QColor color = ivra::ui::toQColor(ivra::IvraGlassTokens::success);
    return color;
}

const QColor& RescueVisualStyle::warning() {
    static const QColor color = ivra::ui::toQColor(ivra::IvraGlassTokens::warning);
    return color;
}

const QColor& RescueVisualStyle::danger() {
    static const QColor color = ivra::ui::toQColor(ivra::IvraGlassTokens::danger);
    return color;
}

}  // namespace lumbra::app

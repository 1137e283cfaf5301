#pragma once
// The one crossing from the kit's plain colour values to Qt's.

#include <QColor>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"

namespace ivra::ui {

/// Every component is clamped to 0...1 (NaN as 0) before it reaches Qt, so a
/// colour read from a file can never ask Qt for an invalid one.
inline QColor toQColor(const IvraColor& color) {
    const IvraColor safe = color.clamped();
    return QColor::fromRgbF(static_cast<float>(safe.red), static_cast<float>(safe.green), static_cast<float>(safe.blue),
                            static_cast<float>(safe.opacity));
}

/// `color` with its alpha replaced (not multiplied) by `alpha`, clamped.
inline QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(clampUnit(alpha)));
    return color;
}

}  // namespace ivra::ui

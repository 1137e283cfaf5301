#pragma once
// The studio's palette: its brand pink and gold, and the kit's three status
// colours, which every studio view uses beside the kit's glass tokens.

#include <QColor>
#include <QString>

#include <string>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"

namespace lumbra::app {

struct RescueVisualStyle {
    RescueVisualStyle() = delete;
    static const QColor& accent();   ///< #FF6B9D
    static const QColor& gold();     ///< #FFD166
    static const QColor& success();  ///< the kit's success token
    static const QColor& warning();  ///< the kit's warning token
    static const QColor& danger();   ///< the kit's danger token
};

/// A UTF-8 text of the view model as a Qt string.
inline QString qs(const std::string& text) { return QString::fromStdString(text); }

/// A colour as a style-sheet `rgba(...)` value.
inline QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

}  // namespace lumbra::app

#pragma once
// The studio's palette: its brand pink and gold, and the kit's three status
// colours, which every studio view uses beside the kit's glass tokens.

#include <QColor>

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

}  // namespace lumbra::app

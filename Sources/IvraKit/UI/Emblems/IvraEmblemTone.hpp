#pragma once
// How emblems are coloured: a tone of two colours and the paints it offers.
// The white-glass tone cuts openings out of the emblem instead of filling
// them with a light colour.

#include <QColor>

namespace ivra::ui {

/// What one shape is painted with.
struct IvraFlatPaint {
    enum class Kind { color, cutout };
    Kind kind = Kind::color;
    QColor color;       ///< for `color`
    qreal cutout = 0;   ///< for `cutout`: the share (0...1) of the coverage beneath that the shape removes

    static IvraFlatPaint fill(const QColor& color) { return {Kind::color, color, 0}; }
    /// The share is clamped to 0...1; NaN removes nothing.
    static IvraFlatPaint cutoutShare(qreal share);
};

struct IvraEmblemTone {
    QColor primaryColor;
    QColor accentColor;
    bool isWhiteGlass = false;

    /// White at 0.98 and 0.72, with cut-out openings.
    static const IvraEmblemTone& whiteGlass();
    static IvraEmblemTone flatLight(const QColor& primary, const QColor& accent);

    // Alphas below replace the colour's own alpha; they are clamped to 0...1 (NaN as 0).
    IvraFlatPaint primary() const;
    IvraFlatPaint accent() const;
    IvraFlatPaint mid() const;
    IvraFlatPaint soft() const;
    IvraFlatPaint stroke() const;
    IvraFlatPaint primaryAlpha(qreal alpha) const;
    IvraFlatPaint accentAlpha(qreal alpha) const;
    /// White glass: a cutout of min(max(a × 1.15, 0.55), 1). Flat light: RGB 238, 241, 247 at alpha a.
    IvraFlatPaint cutout(qreal alpha) const;
    IvraFlatPaint onPrimaryAccent() const;
};

}  // namespace ivra::ui

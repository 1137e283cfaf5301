/*
 * Turns a tone's two colours into the paints that emblem shapes ask for. Most paints are the
 * primary or accent colour at some alpha; the opening paints depend on isWhiteGlass, which swaps a
 * light fill for a cutout that IvraFlatDraw later applies as a blend mode.
 */
#include "IvraKit/UI/Emblems/IvraEmblemTone.hpp"

#include <algorithm>

#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {

IvraFlatPaint IvraFlatPaint::cutoutShare(qreal share) { return {Kind::cutout, QColor(), clampUnit(share)}; }

const IvraEmblemTone& IvraEmblemTone::whiteGlass() {
    // One shared instance, so callers may keep the reference.
    static const IvraEmblemTone tone{withAlpha(Qt::white, 0.98), withAlpha(Qt::white, 0.72), true};
    return tone;
}

IvraEmblemTone IvraEmblemTone::flatLight(const QColor& primary, const QColor& accent) { return {primary, accent, false}; }

IvraFlatPaint IvraEmblemTone::primary() const { return IvraFlatPaint::fill(primaryColor); }
IvraFlatPaint IvraEmblemTone::accent() const { return IvraFlatPaint::fill(accentColor); }
IvraFlatPaint IvraEmblemTone::mid() const { return primaryAlpha(0.46); }
IvraFlatPaint IvraEmblemTone::soft() const { return primaryAlpha(isWhiteGlass ? 0.16 : 0.11); }
IvraFlatPaint IvraEmblemTone::stroke() const { return primaryAlpha(isWhiteGlass ? 0.42 : 0.28); }
IvraFlatPaint IvraEmblemTone::primaryAlpha(qreal alpha) const { return IvraFlatPaint::fill(withAlpha(primaryColor, alpha)); }
IvraFlatPaint IvraEmblemTone::accentAlpha(qreal alpha) const { return IvraFlatPaint::fill(withAlpha(accentColor, alpha)); }

IvraFlatPaint IvraEmblemTone::cutout(qreal alpha) const {
    const qreal safe = clampUnit(alpha);
    // The floor keeps faint openings visible: 0.4 becomes 0.46 and is raised to 0.55, 0.6 becomes
    // 0.69, and 0.9 becomes 1.035 and is held at 1.
    if (isWhiteGlass) return IvraFlatPaint::cutoutShare(std::min(std::max(safe * 1.15, 0.55), 1.0));
    return IvraFlatPaint::fill(withAlpha(QColor(238, 241, 247), safe));
}

IvraFlatPaint IvraEmblemTone::onPrimaryAccent() const {
    // In white glass both colours are white, so an accent laid on the primary would hardly show; a
    // cutout makes the detail visible.
    return isWhiteGlass ? IvraFlatPaint::cutoutShare(0.86) : accent();
}

}  // namespace ivra::ui

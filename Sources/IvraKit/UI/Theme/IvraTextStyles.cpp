/*
 * Turns the named text styles and raw design sizes into QFont objects, and keeps the font family
 * lists behind them. The ivraFont overloads form a chain: a style alone looks up its default
 * weight, a style with a weight looks up its pixel size, and the pixel-size form does the real
 * work of choosing families, rounding and setting the weight. The tabular and literal helpers
 * instead change a font that already exists.
 */
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

#include <QApplication>

#include <cmath>

#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"

namespace ivra::ui {

namespace {

// Sizes of the desktop type ramp the design was drawn with, in logical pixels.
constexpr std::array<IvraTextStyleSpec, 11> styles{{
    {IvraTextStyle::largeTitle, "largeTitle", 26, IvraFontWeight::regular},
    {IvraTextStyle::title, "title", 22, IvraFontWeight::regular},
    {IvraTextStyle::title2, "title2", 17, IvraFontWeight::regular},
    {IvraTextStyle::title3, "title3", 15, IvraFontWeight::regular},
    {IvraTextStyle::headline, "headline", 13, IvraFontWeight::bold},
    {IvraTextStyle::body, "body", 13, IvraFontWeight::regular},
    {IvraTextStyle::callout, "callout", 12, IvraFontWeight::regular},
    {IvraTextStyle::subheadline, "subheadline", 11, IvraFontWeight::regular},
    {IvraTextStyle::footnote, "footnote", 10, IvraFontWeight::regular},
    {IvraTextStyle::caption, "caption", 10, IvraFontWeight::regular},
    {IvraTextStyle::caption2, "caption2", 10, IvraFontWeight::regular},
}};

// The switch returns for each named weight; the last return covers a value cast from outside the
// enum, which becomes normal weight.
QFont::Weight qtWeight(IvraFontWeight weight) {
    switch (weight) {
        case IvraFontWeight::regular: return QFont::Normal;
        case IvraFontWeight::medium: return QFont::Medium;
        case IvraFontWeight::semibold: return QFont::DemiBold;
        case IvraFontWeight::bold: return QFont::Bold;
    }
    return QFont::Normal;
}

}  // namespace

const std::array<IvraTextStyleSpec, 11>& ivraTextStyles() { return styles; }

// Uses the enum value as the index, without a search, so the rows of `styles` must stand in enum
// order: title2 has value 2 and is row 2. A style inserted in one place has to be inserted at the
// same position in the other.
const IvraTextStyleSpec& ivraTextStyleSpec(IvraTextStyle style) { return styles[static_cast<std::size_t>(style)]; }

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const QStringList& ivraSansFamilies() {
    static const QStringList families{QStringLiteral("Inter"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")};
    return families;
}

const QStringList& ivraMonospacedFamilies() {
    static const QStringList families{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")};
    return families;
}

const QStringList& ivraTabularDigitFamilies() {
    static const QStringList families{QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")};
    return families;
}

QFont ivraTabularDigits(QFont font) {
    font.setFamilies(ivraTabularDigitFamilies());
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont ivraFont(double pixelSize, IvraFontWeight weight, bool monospaced) {
    QFont font;
    font.setFamilies(monospaced ? ivraMonospacedFamilies() : ivraSansFamilies());
    font.setStyleHint(monospaced ? QFont::Monospace : QFont::SansSerif);
    // NaN or infinity cannot be converted to an int, so such a size becomes the 13 pixels of body
    // text.
    const double safeSize = std::isfinite(pixelSize) ? pixelSize : 13.0;
    // Adding 0.5 before the floor rounds half up, so 9.5 gives 10. A size of 0.2 or below zero
    // would end at 0 or less, which QFont rejects, hence the minimum of 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::floor(safeSize + 0.5))));
    font.setWeight(qtWeight(weight));
    return font;
}

QFont ivraFont(IvraTextStyle style) { return ivraFont(style, ivraTextStyleSpec(style).weight); }

QFont ivraFont(IvraTextStyle style, IvraFontWeight weight) { return ivraFont(ivraTextStyleSpec(style).pixelSize, weight); }

QFont ivraLiteralFont(QFont font) {
    // The flag is added to the strategy the font already has, so its other preferences survive.
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    return font;
}

void ivraInstallApplicationFont() { QApplication::setFont(ivraFont(IvraTextStyle::body)); }

}  // namespace ivra::ui

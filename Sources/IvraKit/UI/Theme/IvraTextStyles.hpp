#pragma once
// The named text styles and the fonts behind them: the one place that turns a
// design size into a QFont. A point of the design figures is one logical pixel.

#include <QFont>
#include <QStringList>

#include <array>
#include <string_view>

namespace ivra::ui {

enum class IvraTextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

enum class IvraFontWeight { regular, medium, semibold, bold };

struct IvraTextStyleSpec {
    IvraTextStyle style;
    std::string_view name;
    double pixelSize;
    IvraFontWeight weight;
};

/// Every style with its size and default weight.
const std::array<IvraTextStyleSpec, 11>& ivraTextStyles();
const IvraTextStyleSpec& ivraTextStyleSpec(IvraTextStyle style);

/// Interface font families, preferred first: Inter (fonts-inter), then DejaVu Sans.
const QStringList& ivraSansFamilies();
/// Monospaced families: DejaVu Sans Mono, then the system's monospace.
const QStringList& ivraMonospacedFamilies();

/// The interface font at a design size. QFont sizes pixels in whole numbers,
/// so a fractional size (12.5) rounds half up (13).
QFont ivraFont(double pixelSize, IvraFontWeight weight = IvraFontWeight::regular, bool monospaced = false);
/// A named style, optionally at another weight.
QFont ivraFont(IvraTextStyle style);
QFont ivraFont(IvraTextStyle style, IvraFontWeight weight);

/// `font` drawn with the glyphs of its characters: the face's contextual
/// alternates and ligatures stay off. Inter draws the "x" of "0x1A" as a
/// multiplication sign; an offset, a hexadecimal value or a name read from a
/// device must read exactly as typed. Face, size and weight are kept. Qt 6.4
/// cannot switch off a single OpenType feature, so shaping is skipped for the
/// scripts that do not need it (Latin, Greek, Cyrillic); scripts that cannot be
/// drawn without it are still shaped.
QFont ivraLiteralFont(QFont font);

/// Makes the body style the application's default font, so a kit view that takes its
/// widgets' own font draws in the kit's typeface too. Hosts call it once after
/// creating their QApplication.
void ivraInstallApplicationFont();

}  // namespace ivra::ui

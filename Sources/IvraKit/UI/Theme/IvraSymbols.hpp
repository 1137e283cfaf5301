#pragma once
// The one table from the platform symbol names the product uses ("globe",
// "checkmark", "lock.shield.fill", ...) to icons. Most map to the symbolic SVGs
// of the Adwaita icon theme (Debian's adwaita-icon-theme, LGPL-3 or
// CC-BY-SA-3.0), read from the installed theme; a few are drawn here.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>
#include <span>
#include <string_view>

class QPainter;
class QRectF;

namespace ivra::ui {

enum class IvraDrawnSymbol {
    none, checkmark, checkmarkCircleFill, xmark, xmarkCircleFill, chevronDown, chevronRight, chevronUp, circle, globe, waveform, audioWaveform,
    memoryChip, arrowDownCircle, arrowDownCircleFill, placeholder
};

struct IvraSymbolEntry {
    std::string_view symbolName;
    /// Path below the theme's "scalable" folder; empty for a drawn symbol.
    std::string_view themeFile;
    IvraDrawnSymbol drawn = IvraDrawnSymbol::none;
};

/// The whole table, sorted by symbol name.
std::span<const IvraSymbolEntry> ivraSymbolTable();
std::optional<IvraSymbolEntry> ivraSymbolEntry(std::string_view symbolName);
/// The installed SVG for a symbol, when the table names one and it exists.
std::optional<QString> ivraSymbolFile(std::string_view symbolName);

/// Paints the symbol filled with `color` into `rect`. An unknown name, or a
/// theme file that is missing, paints a neutral placeholder glyph instead.
void ivraPaintSymbol(QPainter& painter, std::string_view symbolName, const QRectF& rect, const QColor& color);
/// The symbol as an image of `logicalSize` at `devicePixelRatio`.
QImage ivraSymbolImage(std::string_view symbolName, QSize logicalSize, const QColor& color, double devicePixelRatio = 1);

}  // namespace ivra::ui

/*
 * Turns a symbol name into a single-colour picture, taken either from an SVG of the Adwaita icon
 * theme or from shapes drawn here in code. The name is looked up in one table, whose entry decides
 * the route; unknown names and theme files that are absent or do not load end in a placeholder
 * mark. Both routes paint into a transparent image that is then placed on the caller's painter,
 * and the QImage variant is a wrapper around that same painting function.
 */
#include "IvraKit/UI/Theme/IvraSymbols.hpp"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace ivra::ui {

namespace {

using D = IvraDrawnSymbol;

// Each row pairs a symbol name with a path below themeRoot or, where the path is empty, with a
// drawn kind. The first matching row wins, so a second row with the same name would never be
// found. Several names may share one file. A row given both a path and a drawn kind would be
// drawn, because ivraPaintSymbol turns to the theme only when the kind is none.
constexpr auto table = std::to_array<IvraSymbolEntry>({
    {"archivebox.fill", "mimetypes/package-x-generic-symbolic.svg"},
    {"arrow.clockwise", "actions/view-refresh-symbolic.svg"},
    // The theme's "go-down" is a bare chevron, which reads as a drop-down: drawn here.
    {"arrow.down.circle", "", D::arrowDownCircle},
    {"arrow.down.circle.fill", "", D::arrowDownCircleFill},
    {"arrow.down.doc.fill", "actions/document-save-symbolic.svg"},
    {"arrow.triangle.2.circlepath", "emblems/emblem-synchronizing-symbolic.svg"},
    {"arrow.uturn.backward.circle.fill", "actions/edit-undo-symbolic.svg"},
    {"bandage.fill", "categories/applications-engineering-symbolic.svg"},
    {"bolt.circle.fill", "devices/thunderbolt-symbolic.svg"},
    {"bolt.fill", "devices/thunderbolt-symbolic.svg"},
    {"bolt.shield.fill", "status/security-high-symbolic.svg"},
    {"brain.head.profile", "categories/applications-science-symbolic.svg"},
    {"bubble.left.and.bubble.right.fill", "actions/chat-message-new-symbolic.svg"},
    {"bubble.left.and.exclamationmark.bubble.right", "actions/chat-message-new-symbolic.svg"},
    {"camera.aperture", "devices/camera-photo-symbolic.svg"},
    {"chart.bar.xaxis", "mimetypes/x-office-spreadsheet-symbolic.svg"},
    {"checklist.checked", "ui/checkbox-checked-symbolic.svg"},
    {"checkmark", "", D::checkmark},
    {"checkmark.circle.fill", "", D::checkmarkCircleFill},
    {"checkmark.seal.fill", "emblems/emblem-default-symbolic.svg"},
    {"checkmark.shield.fill", "status/security-high-symbolic.svg"},
    {"chevron.down", "", D::chevronDown},
    {"chevron.right", "", D::chevronRight},
    {"chevron.up", "", D::chevronUp},
    {"circle", "", D::circle},
    {"clock.arrow.circlepath", "actions/document-open-recent-symbolic.svg"},
    {"cylinder.split.1x2.fill", "devices/drive-multidisk-symbolic.svg"},
    {"desktopcomputer", "devices/computer-symbolic.svg"},
    {"doc.fill", "mimetypes/text-x-generic-symbolic.svg"},
    {"doc.on.clipboard", "actions/edit-paste-symbolic.svg"},
    {"doc.on.doc", "actions/edit-copy-symbolic.svg"},
    {"doc.on.doc.fill", "actions/edit-copy-symbolic.svg"},
    {"doc.richtext", "mimetypes/x-office-document-symbolic.svg"},
    {"doc.text.fill", "mimetypes/x-office-document-symbolic.svg"},
    {"doc.text.magnifyingglass", "actions/edit-find-symbolic.svg"},
    {"doc.viewfinder", "actions/document-print-preview-symbolic.svg"},
    {"eject.circle.fill", "actions/media-eject-symbolic.svg"},
    {"exclamationmark.octagon.fill", "status/dialog-error-symbolic.svg"},
    {"exclamationmark.triangle.fill", "status/dialog-warning-symbolic.svg"},
    {"externaldrive.badge.checkmark", "devices/drive-harddisk-usb-symbolic.svg"},
    {"externaldrive.badge.questionmark", "devices/drive-harddisk-usb-symbolic.svg"},
    {"externaldrive.badge.timemachine", "devices/drive-harddisk-usb-symbolic.svg"},
    {"externaldrive.fill", "devices/drive-harddisk-usb-symbolic.svg"},
    {"externaldrive.fill.badge.checkmark", "devices/drive-harddisk-usb-symbolic.svg"},
    {"externaldrive.fill.badge.plus", "devices/drive-harddisk-usb-symbolic.svg"},
    {"eye", "actions/view-reveal-symbolic.svg"},
    {"eye.fill", "actions/view-reveal-symbolic.svg"},
    {"film.fill", "mimetypes/video-x-generic-symbolic.svg"},
    {"folder", "places/folder-symbolic.svg"},
    {"folder.badge.person.crop", "places/user-home-symbolic.svg"},
    {"folder.badge.plus", "actions/folder-new-symbolic.svg"},
    {"folder.badge.questionmark", "places/folder-saved-search-symbolic.svg"},
    {"folder.fill", "places/folder-symbolic.svg"},
    {"folder.fill.badge.gearshape", "places/folder-templates-symbolic.svg"},
    {"gauge.with.dots.needle.33percent", "status/power-profile-balanced-symbolic.svg"},
    {"gearshape.fill", "emblems/emblem-system-symbolic.svg"},
    {"globe", "", D::globe},
    {"heart.text.square.fill", "emblems/emblem-favorite-symbolic.svg"},
    {"info.circle", "status/dialog-information-symbolic.svg"},
    {"info.circle.fill", "status/dialog-information-symbolic.svg"},
    {"internaldrive.fill", "devices/drive-harddisk-symbolic.svg"},
    {"key.fill", "status/dialog-password-symbolic.svg"},
    {"ladybug.fill", "categories/emoji-nature-symbolic.svg"},
    {"lightbulb.fill", "categories/emoji-objects-symbolic.svg"},
    {"list.bullet", "actions/view-list-bullet-symbolic.svg"},
    {"lock.open.fill", "status/changes-allow-symbolic.svg"},
    {"lock.shield", "status/security-high-symbolic.svg"},
    {"lock.shield.fill", "status/security-high-symbolic.svg"},
    {"lock.trianglebadge.exclamationmark.fill", "status/security-low-symbolic.svg"},
    {"magnifyingglass", "actions/system-search-symbolic.svg"},
    {"magnifyingglass.circle", "actions/edit-find-symbolic.svg"},
    {"memorychip.fill", "", D::memoryChip},
    {"menubar.dock.rectangle", "devices/video-display-symbolic.svg"},
    {"music.note.list", "mimetypes/audio-x-generic-symbolic.svg"},
    {"number.square", "legacy/accessories-calculator-symbolic.svg"},
    {"opticaldiscdrive.fill", "devices/drive-optical-symbolic.svg"},
    {"photo.fill", "mimetypes/image-x-generic-symbolic.svg"},
    {"photo.on.rectangle.angled", "mimetypes/image-x-generic-symbolic.svg"},
    {"plus.circle", "actions/list-add-symbolic.svg"},
    {"qrcode", "actions/view-app-grid-symbolic.svg"},
    {"rectangle.inset.topright.filled", "ui/window-new-symbolic.svg"},
    {"rectangle.split.3x1.fill", "actions/view-grid-symbolic.svg"},
    {"safari", "legacy/web-browser-symbolic.svg"},
    {"scope", "actions/find-location-symbolic.svg"},
    {"shield.checkerboard", "status/security-medium-symbolic.svg"},
    {"shield.checkered", "status/security-medium-symbolic.svg"},
    {"shield.lefthalf.filled", "status/security-medium-symbolic.svg"},
    {"slider.horizontal.3", "legacy/multimedia-volume-control-symbolic.svg"},
    {"sparkles", "status/starred-symbolic.svg"},
    {"square.grid.2x2.fill", "actions/view-app-grid-symbolic.svg"},
    {"square.stack.3d.up.fill", "actions/view-paged-symbolic.svg"},
    {"sun.max.fill", "status/weather-clear-symbolic.svg"},
    {"tag.fill", "places/user-bookmarks-symbolic.svg"},
    {"terminal", "legacy/utilities-terminal-symbolic.svg"},
    {"thermometer.medium", "legacy/preferences-system-details-symbolic.svg"},
    {"timer", "status/alarm-symbolic.svg"},
    {"trash", "places/user-trash-symbolic.svg"},
    {"waveform", "", D::audioWaveform},
    {"waveform.path.ecg", "", D::waveform},
    {"waveform.path.ecg.rectangle", "", D::waveform},
    {"xmark", "", D::xmark},
    {"xmark.circle.fill", "", D::xmarkCircleFill},
    {"xmark.octagon.fill", "actions/process-stop-symbolic.svg"},
});

QString themeRoot() {
    // Worked out at the first call and kept for the life of the process, so a theme directory that
    // appears later is not noticed. The fallback path is not checked here; ivraSymbolFile tests
    // each file on its own.
    static const QString root = [] {
        const QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("icons/Adwaita/scalable"),
                                                     QStandardPaths::LocateDirectory);
        return found.isEmpty() ? QStringLiteral("/usr/share/icons/Adwaita/scalable") : found;
    }();
    return root;
}

// Makes an open path through the points in order. The list must hold at least one point, because
// the first is read without a check.
QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.moveTo(*points.begin());
    for (auto point = points.begin() + 1; point != points.end(); ++point) path.lineTo(*point);
    return path;
}

// A downward arrow on the centre line: shaft and head.
QPainterPath downArrow() {
    // The head is added as a subpath of its own, so no line joins it to the shaft. The shaft stops
    // at 11.2, just short of the tip at 11.4, and the round pen closes the gap.
    QPainterPath path = polyline({{8, 4.3}, {8, 11.2}});
    path.addPath(polyline({{5.0, 8.4}, {8, 11.4}, {11.0, 8.4}}));
    return path;
}

// Two diagonals of the square from `low` to `high`.
QPainterPath cross(qreal low, qreal high) {
    // cross(3.5, 12.5) runs from (3.5, 3.5) to (12.5, 12.5) and from (12.5, 3.5) to (3.5, 12.5).
    // Both strokes belong to one path, so a translucent colour is laid only once where they meet.
    QPainterPath path = polyline({{low, low}, {high, high}});
    path.addPath(polyline({{high, low}, {low, high}}));
    return path;
}

void filledDisc(QPainter& painter, const QColor& color) {
    // Without a pen the disc ends exactly at 0.5 and 15.5. The 2-unit pen set by paintDrawn would
    // add one unit on every side and be clipped at the edge of the 16-unit box.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0.5, 0.5, 15, 15));
}

// Drawn in a 16-unit box like the theme's symbolic icons, into a layer of
// their own so that cut-out details (the check in a filled circle) stay clear.
void paintDrawn(QPainter& painter, IvraDrawnSymbol kind, const QColor& color) {
    // The starting pen for the stroked shapes. The painter keeps a copy, so a case that changes
    // the width has to hand the pen over again with setPen.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const auto cutOut = [&painter](const QPainterPath& path, qreal width) {
        painter.save();
        // DestinationOut looks only at the alpha of what is drawn: opaque black removes the
        // layer's pixels completely, whatever colour they have. The save and restore around it
        // bring normal composition back for later drawing.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
        painter.restore();
    };
    switch (kind) {
        case IvraDrawnSymbol::checkmark:
            painter.drawPath(polyline({{2.5, 8.5}, {6.2, 12.2}, {13.5, 3.8}}));
            break;
        case IvraDrawnSymbol::checkmarkCircleFill:
            filledDisc(painter, color);
            cutOut(polyline({{4.6, 8.2}, {7.0, 10.6}, {11.4, 5.4}}), 1.9);
            break;
        case IvraDrawnSymbol::xmark:
            painter.drawPath(cross(3.5, 12.5));
            break;
        case IvraDrawnSymbol::xmarkCircleFill:
            filledDisc(painter, color);
            cutOut(cross(5.3, 10.7), 1.8);
            break;
        case IvraDrawnSymbol::chevronDown:
            // The three chevrons are one shape: chevronUp mirrors this one about y = 8, and
            // chevronRight swaps its x and y. Change them together, or their sizes drift apart.
            painter.drawPath(polyline({{3.5, 6}, {8, 10.5}, {12.5, 6}}));
            break;
        case IvraDrawnSymbol::chevronRight:
            painter.drawPath(polyline({{6, 3.5}, {10.5, 8}, {6, 12.5}}));
            break;
        case IvraDrawnSymbol::chevronUp:
            painter.drawPath(polyline({{3.5, 10}, {8, 5.5}, {12.5, 10}}));
            break;
        case IvraDrawnSymbol::globe: {
            pen.setWidthF(1.3);
            painter.setPen(pen);
            painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            painter.drawEllipse(QRectF(5, 1.5, 6, 13));
            QPainterPath parallels = polyline({{1.5, 8}, {14.5, 8}});
            // These two lines lie 3.2 units from the centre, where the outline of radius 6.5 runs
            // from about x = 2.34 to 13.66. Ending at 2.6 and 13.4, their round caps merge into
            // the outline without showing outside it.
            parallels.addPath(polyline({{2.6, 4.8}, {13.4, 4.8}}));
            parallels.addPath(polyline({{2.6, 11.2}, {13.4, 11.2}}));
            painter.drawPath(parallels);
            break;
        }
        case IvraDrawnSymbol::waveform:
            pen.setWidthF(1.6);
            painter.setPen(pen);
            // With a 1.6 pen the round caps at x = 1 and x = 15 reach 0.2 and 15.8, so the line
            // has almost no room left to grow sideways.
            painter.drawPath(polyline({{1, 8.5}, {4.5, 8.5}, {6, 4}, {8.5, 13}, {10.5, 6.5}, {11.5, 8.5}, {15, 8.5}}));
            break;
        case IvraDrawnSymbol::circle:
            pen.setWidthF(1.5);
            painter.setPen(pen);
            // The pen lies half on each side of the outline: 1.75 less 0.75 puts the outer edge of
            // the ring at 1, and at 15 on the far side.
            painter.drawEllipse(QRectF(1.75, 1.75, 12.5, 12.5));
            break;
        case IvraDrawnSymbol::audioWaveform: {
            // Five bars of a sound level, tallest in the middle.
            pen.setWidthF(1.7);
            painter.setPen(pen);
            QPainterPath bars;
            const qreal halfHeights[] = {2, 4.5, 6.5, 4, 2.5};
            for (int index = 0; index < 5; ++index) {
                // The bars stand at x = 2, 5, 8, 11 and 14. The middle one runs from 1.5 to 14.5,
                // and its caps of 0.85 take it to 0.65 and 15.35, still inside the box.
                const qreal x = 2 + index * 3;
                bars.addPath(polyline({{x, 8 - halfHeights[index]}, {x, 8 + halfHeights[index]}}));
            }
            painter.drawPath(bars);
            break;
        }
        case IvraDrawnSymbol::memoryChip: {
            // A filled chip with three pins on each long side, as a memory module is drawn.
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawRoundedRect(QRectF(4.5, 2, 7, 12), 1.5, 1.5);
            QPainterPath pins;
            for (const qreal y : {4.5, 8.0, 11.5}) {
                // Pins start on the chip's edges at 4.5 and 11.5, so their inner caps sink into
                // the body. The outer caps add 0.8 and end at 0.5 and 15.5.
                pins.addPath(polyline({{1.3, y}, {4.5, y}}));
                pins.addPath(polyline({{11.5, y}, {14.7, y}}));
            }
            painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(pins);
            break;
        }
        case IvraDrawnSymbol::arrowDownCircle:
            pen.setWidthF(1.5);
            painter.setPen(pen);
            painter.drawEllipse(QRectF(1.75, 1.75, 12.5, 12.5));
            painter.drawPath(downArrow());
            break;
        case IvraDrawnSymbol::arrowDownCircleFill:
            filledDisc(painter, color);
            cutOut(downArrow(), 1.8);
            break;
        // ivraPaintSymbol passes placeholder for whatever it cannot resolve and never passes none;
        // both labels share the drawing, so either value leaves a visible mark.
        case IvraDrawnSymbol::placeholder:
        case IvraDrawnSymbol::none:
            pen.setWidthF(1.5);
            painter.setPen(pen);
            painter.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 3, 3);
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QPointF(8, 8), 1.6, 1.6);
            break;
    }
}

}  // namespace

// The span points into the constant table, which lasts as long as the program, so a caller may
// keep it.
std::span<const IvraSymbolEntry> ivraSymbolTable() { return table; }

// A linear search by exact, case-sensitive name. The entry is returned by value.
std::optional<IvraSymbolEntry> ivraSymbolEntry(std::string_view symbolName) {
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const IvraSymbolEntry& entry) { return entry.symbolName == symbolName; });
    if (found == table.end()) return std::nullopt;
    return *found;
}

// No value means one of three things: the name is unknown, its entry has no theme path, or the
// file does not exist on this system. The disk is asked at every call, so a file added under the
// known root is found.
std::optional<QString> ivraSymbolFile(std::string_view symbolName) {
    const auto entry = ivraSymbolEntry(symbolName);
    if (!entry || entry->themeFile.empty()) return std::nullopt;
    const QString path = themeRoot() + QLatin1Char('/') +
                         QString::fromUtf8(entry->themeFile.data(), static_cast<qsizetype>(entry->themeFile.size()));
    if (!QFile::exists(path)) return std::nullopt;
    return path;
}

void ivraPaintSymbol(QPainter& painter, std::string_view symbolName, const QRectF& rect, const QColor& color) {
    // QRectF counts negative sizes as empty too, so the layer size below is worked out from a
    // positive width and height.
    if (rect.isEmpty()) return;
    const auto entry = ivraSymbolEntry(symbolName);
    const auto file = ivraSymbolFile(symbolName);
    QSvgRenderer renderer;
    // The file is loaded only for an entry without a drawn kind. load returns false for a file
    // that is not valid SVG, and the symbol then takes the drawing route as a placeholder.
    const bool fromTheme = entry && entry->drawn == IvraDrawnSymbol::none && file && renderer.load(*file);
    // Each symbol is drawn in a layer of its own and then placed, so its
    // cut-outs and the theme's single-colour shapes never touch what lies beneath.
    const qreal ratio = std::max<qreal>(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    // Rounded up so that the layer is not coarser than its target: a width of 10.5 at ratio 1.5 is
    // 15.75 pixels and becomes 16. Only the device's ratio counts here, not a scale set on the
    // painter.
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(rect.width() * ratio))),
                       std::max(1, static_cast<int>(std::ceil(rect.height() * ratio))));
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before anything is blended into it.
    layer.fill(Qt::transparent);
    {
        // The enclosing block ends this painter before the layer is drawn onto the caller's, so
        // the image is complete and no longer being painted on when it is read.
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        if (fromTheme) {
            renderer.render(&layerPainter, QRectF(QPointF(0, 0), QSizeF(pixels)));
            // SourceIn keeps the coverage the SVG left and replaces its colours: a pixel at half
            // alpha ends as `color` at half its alpha. The mode has to be set after the render,
            // because the layer is still empty before it.
            layerPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            layerPainter.fillRect(layer.rect(), color);
        } else {
            // Maps the 16-unit box onto the whole layer, each axis by itself: 24 by 24 pixels
            // scale by 1.5, while 32 by 16 scale by 2 across and 1 down and stretch the shape.
            layerPainter.scale(pixels.width() / 16.0, pixels.height() / 16.0);
            const IvraDrawnSymbol kind = entry && entry->drawn != IvraDrawnSymbol::none ? entry->drawn : IvraDrawnSymbol::placeholder;
            paintDrawn(layerPainter, kind, color);
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The layer is sized in device pixels and `rect` in the painter's units, so this call scales
    // it: at ratio 2 a 16 by 16 rectangle receives a 32 by 32 layer.
    painter.drawImage(rect, layer);
    painter.restore();
}

QImage ivraSymbolImage(std::string_view symbolName, QSize logicalSize, const QColor& color, double devicePixelRatio) {
    // NaN would pass through std::clamp unchanged, so values that are not finite become 1 first.
    // At ratio 1.25 a 16 by 16 size gives 20 by 20 pixels; an empty size gives a transparent image
    // of at least one pixel each way, as ivraPaintSymbol then draws nothing.
    const double ratio = std::isfinite(devicePixelRatio) ? std::clamp(devicePixelRatio, 1.0, 4.0) : 1.0;
    const QSize pixels(std::max(1, static_cast<int>(std::lround(logicalSize.width() * ratio))),
                       std::max(1, static_cast<int>(std::lround(logicalSize.height() * ratio))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter is opened, so that it works in logical units and ivraPaintSymbol
    // reads the same ratio back from the device.
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    ivraPaintSymbol(painter, symbolName, QRectF(QPointF(0, 0), QSizeF(logicalSize)), color);
    return image;
}

}  // namespace ivra::ui

/*
 * Paints a brand mark as either an app's emblem or the three-piece suite mark. On each paint the
 * widget resolves its style to an optional identity; an identity goes to the emblem renderer, and
 * none leads to the suite mark. The suite mark's pieces are fixed polygons in view-box units,
 * scaled to the target size just before filling.
 */
#include "IvraKit/UI/Brand/IvraBrandMark.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cerrno>
#include <cmath>

#include "IvraKit/UI/Emblems/IvraAppEmblem.hpp"
#include "IvraKit/UI/Emblems/IvraEmblemRenderer.hpp"

namespace ivra::ui {

namespace {

// A square cut by one diagonal slash, its right half split once more: the
// three pieces keep a 5-unit channel between them.
constexpr std::array<QPointF, 4> topRight{{{27, 6}, {58, 6}, {58, 29}, {34.1, 29}}};
constexpr std::array<QPointF, 4> left{{{6, 6}, {22, 6}, {38, 58}, {6, 58}}};
// The left piece's slanted edge goes from x 22 at y 6 to x 38 at y 58, so at y 34 it stands near
// 30.6. This piece starts at 35.6 there, which keeps the 5 units measured horizontally; change
// both edges together.
constexpr std::array<QPointF, 4> bottomRight{{{35.6, 34}, {58, 34}, {58, 58}, {43, 58}}};

}  // namespace

std::span<const QPointF> IvraBrandMarkGeometry::topRightPiece() { return topRight; }
std::span<const QPointF> IvraBrandMarkGeometry::leftPiece() { return left; }
std::span<const QPointF> IvraBrandMarkGeometry::bottomRightPiece() { return bottomRight; }

const std::array<std::span<const QPointF>, 3>& IvraBrandMarkGeometry::allPieces() {
    // The spans own nothing; they stay valid because the vertex arrays have static storage.
    static const std::array<std::span<const QPointF>, 3> pieces{topRightPiece(), leftPiece(), bottomRightPiece()};
    return pieces;
}

// An empty result means "draw the suite mark", so the current-app style also falls back to it when
// `current` is empty.
std::optional<IvraAppIdentity> ivraBrandMarkEmblem(const IvraBrandMarkStyle& style, const std::optional<IvraAppIdentity>& current) {
    switch (style.kind) {
        case IvraBrandMarkStyle::Kind::app: return style.identity;
        case IvraBrandMarkStyle::Kind::currentApp: return current;
        case IvraBrandMarkStyle::Kind::vellorSuite: return std::nullopt;
    }
    return std::nullopt;
}

// Each axis scales on its own, so a size that is not square stretches the mark instead of fitting
// it.
std::vector<QPointF> ivraSuiteMarkVertices(std::span<const QPointF> piece, const QSizeF& size) {
    std::vector<QPointF> mapped;
    mapped.reserve(piece.size());
    for (const QPointF& vertex : piece) {
        mapped.emplace_back(vertex.x() * size.width() / IvraBrandMarkGeometry::viewBoxSize,
                            vertex.y() * size.height() / IvraBrandMarkGeometry::viewBoxSize);
    }
    return mapped;
}

void ivraPaintSuiteMark(QPainter& painter, const QSizeF& size) {
    if (size.isEmpty()) return;
    // Both gradients span the whole mark, not one piece, so the shading runs on unbroken across
    // the channels.
    QLinearGradient base(QPointF(0, 0), QPointF(size.width(), size.height()));
    base.setColorAt(0.0, Qt::white);
    base.setColorAt(0.55, QColor(0xEE, 0xF1, 0xF6));
    base.setColorAt(1.0, QColor(0xC3, 0xCA, 0xD8));
    // The sheen follows the other diagonal, from bottom left to top right. It is fully transparent
    // up to 0.3 and from 0.7 on, which leaves a soft band peaking at 55% white in the middle.
    QLinearGradient sheen(QPointF(0, size.height()), QPointF(size.width(), 0));
    sheen.setColorAt(0.0, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.3, QColor(255, 255, 255, 0));
    QColor bright(Qt::white);
    bright.setAlphaF(0.55f);
    sheen.setColorAt(0.5, bright);
    sheen.setColorAt(0.7, QColor(255, 255, 255, 0));
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& piece : IvraBrandMarkGeometry::allPieces()) {
        const std::vector<QPointF> vertices = ivraSuiteMarkVertices(piece, size);
        // `front()` below needs at least one vertex.
        if (vertices.empty()) continue;
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.moveTo(vertices.front());
        for (std::size_t index = 1; index < vertices.size(); ++index) path.lineTo(vertices[index]);
        path.closeSubpath();
        painter.fillPath(path, base);
        painter.fillPath(path, sheen);
    }
    painter.restore();
}

std::optional<IvraAppIdentity> ivraCurrentAppIdentity() {
    IvraBundleInfo info;
    // Maps an empty Qt string to no value, so the resolver sees an unset name as absent.
    const auto present = [](const QString& text) -> std::optional<std::string> {
        if (text.isEmpty()) return std::nullopt;
        return text.toStdString();
    };
    // The desktop file name and display name are read only when a GUI application object exists; a
    // console program, or one with no application yet, skips them.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        info.bundleIdentifier = present(QGuiApplication::desktopFileName());
        info.displayName = present(QGuiApplication::applicationDisplayName());
    }
    info.bundleName = present(QCoreApplication::applicationName());
    // This glibc global, declared through <cerrno>, gives the process name without its directory
    // and needs no Qt application.
    info.processName = program_invocation_short_name;
    return IvraAppIdentity::resolveCurrent(info);
}

// A negative, infinite or NaN size becomes 0, which paints nothing. A fractional size is rounded
// up for the widget only: 17.5 gives an 18-pixel square with the mark drawn at 17.5.
IvraBrandMark::IvraBrandMark(qreal size, IvraBrandMarkStyle style, QWidget* parent)
    : QWidget(parent), size_(std::isfinite(size) ? std::max<qreal>(0, size) : 0), style_(style) {
    setFixedSize(static_cast<int>(std::ceil(size_)), static_cast<int>(std::ceil(size_)));
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize IvraBrandMark::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return QSize(side, side);
}

void IvraBrandMark::paintEvent(QPaintEvent*) {
    if (size_ <= 0) return;
    QPainter painter(this);
    // Looked up again on each paint for the current-app style alone, so a changed application name
    // takes effect at the next repaint.
    const auto current = style_.kind == IvraBrandMarkStyle::Kind::currentApp ? ivraCurrentAppIdentity() : std::nullopt;
    if (const auto emblem = ivraBrandMarkEmblem(style_, current)) {
        const auto image = IvraEmblemRenderer::image(*emblem, size_, 2, false);
        ivraPaintEmblemImage(painter, *image, QRectF(0, 0, size_, size_), palette().color(QPalette::WindowText));
        return;
    }
    ivraPaintSuiteMark(painter, QSizeF(size_, size_));
}

}  // namespace ivra::ui

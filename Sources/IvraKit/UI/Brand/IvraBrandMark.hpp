#pragma once
// The small square logo that heads a window or panel: one product's emblem,
// the running app's, or the maker's suite mark (three polygon pieces in a
// light silver gradient with a diagonal sheen).

#include <QPointF>
#include <QWidget>

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "IvraKit/Identity/IvraAppIdentity.hpp"

namespace ivra::ui {

struct IvraBrandMarkStyle {
    enum class Kind { app, currentApp, vellorSuite };
    Kind kind = Kind::vellorSuite;
    std::optional<IvraAppIdentity> identity;  ///< for `app`

    static IvraBrandMarkStyle app(IvraAppIdentity identity) { return {Kind::app, identity}; }
    static IvraBrandMarkStyle currentApp() { return {Kind::currentApp, std::nullopt}; }
    static IvraBrandMarkStyle vellorSuite() { return {Kind::vellorSuite, std::nullopt}; }
};

/// The suite mark's artwork in a 64-unit design space, y down.
struct IvraBrandMarkGeometry {
    IvraBrandMarkGeometry() = delete;
    static constexpr qreal viewBoxSize = 64;
    static std::span<const QPointF> topRightPiece();
    static std::span<const QPointF> leftPiece();
    static std::span<const QPointF> bottomRightPiece();
    /// The drawing order.
    static const std::array<std::span<const QPointF>, 3>& allPieces();
};

/// The identity whose emblem a style shows, or none for the suite mark.
/// `current` is the running app's identity (asked only for `currentApp`).
std::optional<IvraAppIdentity> ivraBrandMarkEmblem(const IvraBrandMarkStyle& style,
                                                   const std::optional<IvraAppIdentity>& current);
/// A piece's vertices mapped from design units onto a `size` frame.
std::vector<QPointF> ivraSuiteMarkVertices(std::span<const QPointF> piece, const QSizeF& size);
/// Draws the suite mark into the frame at the painter's origin.
void ivraPaintSuiteMark(QPainter& painter, const QSizeF& size);

/// The running app's identity: the desktop-file name, the display name and the
/// application name Qt knows, then the process name.
std::optional<IvraAppIdentity> ivraCurrentAppIdentity();

class IvraBrandMark : public QWidget {
public:
    IvraBrandMark(qreal size, IvraBrandMarkStyle style, QWidget* parent = nullptr);
    const IvraBrandMarkStyle& style() const { return style_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal size_;
    IvraBrandMarkStyle style_;
};

}  // namespace ivra::ui

#pragma once
// The painted pieces the drives and snapshots tab builds its cards from: a
// rounded card filled with a glass surface and stroked inside its edge (the
// stroke shows the card's state), and a capsule badge behind a short text.

#include <QColor>
#include <QLabel>
#include <QWidget>

class QLayout;

namespace lumbra::app {

class RescueCardFrame : public QWidget {
public:
    /// `padding` insets the card's layout on every edge; give the frame a layout of its own.
    RescueCardFrame(qreal cornerRadius, QColor fill, QWidget* parent = nullptr);
    /// No stroke when `width` is 0.
    void setBorder(const QColor& color, qreal width);
    QColor borderColor() const { return borderColor_; }
    qreal borderWidth() const { return borderWidth_; }
    QColor fillColor() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal cornerRadius_;
    QColor fill_;
    QColor borderColor_;
    qreal borderWidth_ = 0;
};

/// A short text on a capsule.
class RescueCapsuleLabel : public QLabel {
public:
    RescueCapsuleLabel(const QFont& font, const QColor& text, const QColor& fill, int horizontalInset,
                       int verticalInset, QWidget* parent = nullptr);
    QColor fillColor() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
};

/// The holder of an adaptive grid inside a scrolling column: its least height
/// is nothing, so the column sizes it by its height for the width it gets
/// instead of reserving the height of a single column of cards.
class RescueGridHost : public QWidget {
public:
    explicit RescueGridHost(QWidget* parent = nullptr) : QWidget(parent) {}
    QSize minimumSizeHint() const override;
};

/// A plain label coloured through its palette.
QLabel* rescueLabel(const QFont& font, const QColor& color, QWidget* parent);
/// A system symbol drawn `side` points square in `color`.
QLabel* rescueSymbol(std::string_view symbol, int side, const QColor& color, QWidget* parent);

/// Empties a layout, nested layouts too; its widgets are deleted once the event loop comes back.
void rescueClearLayout(QLayout* layout);

}  // namespace lumbra::app

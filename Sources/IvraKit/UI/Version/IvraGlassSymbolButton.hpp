#pragma once
// Small buttons of the window headers and the logs sheet: a glass button with
// a symbol before its label, and the icon-only capsule.

#include <QAbstractButton>
#include <QColor>
#include <QFont>

class QAbstractScrollArea;

#include <string>

class QPainter;
class QRectF;

namespace ivra::ui {

/// The header capsule of the version badge, the globe button and the icon
/// buttons: `surface2` inside a continuous capsule with a `borderSubtle` hairline.
void ivraPaintHeaderCapsule(QPainter& painter, const QRectF& bounds);

/// The glass button style (inactive) with a symbol and an optional label.
class IvraGlassSymbolButton : public QAbstractButton {
public:
    IvraGlassSymbolButton(std::string symbol, const QString& text, QFont font, QWidget* parent = nullptr);
    void setSymbol(std::string symbol);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal symbolSize() const;
    std::string symbol_;
    QFont font_;
};

/// A capsule on `surface2` with a `borderSubtle` hairline, holding one symbol.
class IvraSymbolCapsuleButton : public QAbstractButton {
public:
    IvraSymbolCapsuleButton(std::string symbol, qreal symbolSize, qreal horizontalPadding, qreal verticalPadding,
                            QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    qreal symbolSize_;
    qreal horizontalPadding_;
    qreal verticalPadding_;
};

/// A symbol alone in the plain button style: no capsule or border behind it.
class IvraPlainSymbolButton : public QAbstractButton {
public:
    IvraPlainSymbolButton(std::string symbol, qreal symbolSize, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    qreal symbolSize_;
    QColor color_;
};

/// A scroll area's bars drawn for the dark ground: no light trough, a thin
/// translucent white handle that brightens under the pointer.
void ivraApplyDarkScrollBars(QAbstractScrollArea& area);

}  // namespace ivra::ui

#pragma once
// Small pieces the credits views share: a text label in one of their sizes,
// a symbol, the health dot, the chevron disclosure row and the error banner.
// Private to the credits views.

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <string>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"

namespace ivra::ui::creditswidgets {

inline QString q(const std::string& text) { return QString::fromStdString(text); }
QString rgba(const IvraColor& color);

/// A label in `pixelSize` points with the given weight and colour, on no background.
QLabel* makeLabel(qreal pixelSize, const IvraColor& color, QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
void setLabelColor(QLabel* label, const IvraColor& color);
/// A one-point rule in the subtle border colour between a view's parts.
QFrame* divider();

/// A system symbol drawn at a fixed side in one colour.
class SymbolView : public QWidget {
public:
    SymbolView(std::string symbol, int side, const IvraColor& color, QWidget* parent = nullptr);
    void setSymbol(std::string symbol);
    void setColor(const IvraColor& color);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    int side_;
    IvraColor color_;
};

/// A filled circle of a fixed diameter.
class HealthDot : public QWidget {
public:
    HealthDot(int diameter, QWidget* parent = nullptr);
    void setColor(const IvraColor& color);
    IvraColor color() const { return color_; }
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int diameter_;
    IvraColor color_ = IvraGlassTokens::textMuted;
};

/// A plain row that toggles a disclosure: chevron, text, and the rest of the row as hit area.
class DisclosureRow : public QAbstractButton {
public:
    DisclosureRow(qreal chevronPoints, const IvraColor& chevronColor, qreal textPoints, const IvraColor& textColor,
                  int spacing, QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    /// A second text at the right edge ("Edit", "Hide").
    void setTrailingText(const QString& text);
    void setTitleFont(qreal points, QFont::Weight weight, const IvraColor& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool expanded_ = false;
    qreal chevronPoints_;
    IvraColor chevronColor_;
    QFont titleFont_;
    IvraColor titleColor_;
    QFont trailingFont_;
    QString trailing_;
    int spacing_;
};

/// The host of a wrapping button row beside other content: its minimum height is one row,
/// so a row of buttons does not reserve the height of every button stacked up; the
/// layout's height for the width it gets still wraps them when the row is narrow.
class WrappingRowHost : public QWidget {
public:
    using QWidget::QWidget;
    QSize minimumSizeHint() const override;
};

/// The store's last error on a soft red panel with a warning symbol.
class ErrorBanner : public QWidget {
public:
    ErrorBanner(qreal textPoints, int padding, QWidget* parent = nullptr);
    void setMessage(const QString& message);
    QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* text_;
};

}  // namespace ivra::ui::creditswidgets

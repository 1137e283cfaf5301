#pragma once
// The buttons of the app's views: the glass (secondary) or primary style with
// an optional symbol before an optional label. While busy the symbol's place
// shows a mini spinner and the button ignores clicks; the glass style also has
// the active (selected) look. The plain style draws only the symbol and label.

#include <QAbstractButton>
#include <QTimer>

#include <string>

#include "IvraKit/UI/Components/IvraButtons.hpp"

namespace ivra::ui {

/// `chip` is the selectable capsule, drawn in the button's tint when active.
enum class IvraButtonKind { glass, primary, plain, chip };

/// Where the parts of a button go inside `size`: the symbol (or spinner) and the label.
struct IvraLabelButtonLayout {
    QRectF symbol;  ///< empty without a symbol and not busy
    QRectF label;   ///< empty without a label
};

/// Symbol side for a label font: a symbol set in the same style as its text.
qreal ivraButtonSymbolSide(const QFont& font);
IvraLabelButtonLayout ivraLabelButtonLayout(const IvraButtonPresentation& style, const QSizeF& size, bool hasSymbol,
                                            const QString& text);
inline constexpr qreal ivraButtonSymbolGap = 6;

class IvraLabelButton : public QAbstractButton {
public:
    IvraLabelButton(IvraButtonKind kind, std::string symbol, const QString& text, QWidget* parent = nullptr);

    IvraButtonKind kind() const { return kind_; }
    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string symbol);
    /// Changes the label; the accessible name follows it (an icon-only button takes its tooltip).
    void setLabel(const QString& text);
    /// The same as setLabel: the caption as written, with no mnemonic (see ivraSetButtonCaption).
    void setText(const QString& text) { setLabel(text); }
    /// An icon-only button's tooltip and accessible name.
    void setHelp(const QString& help);
    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    bool isActive() const { return active_; }
    void setActive(bool active);
    /// Stretches to the width it is given instead of keeping its ideal width.
    void setFillsWidth(bool fills);
    /// A smaller or bolder label font than the style's.
    void setLabelFont(const QFont& font);
    /// Another colour for the label and symbol than the style's.
    void setLabelColor(const QColor& color);
    /// The colour of an active chip's fill and border.
    void setTint(const QColor& tint);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    /// The presentation the next paint uses.
    IvraButtonPresentation presentation() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateName();
    void updateSpinnerTimer();

    IvraButtonKind kind_;
    std::string symbol_;
    QString help_;
    std::optional<QFont> labelFont_;
    std::optional<QColor> labelColor_;
    QColor tint_ = Qt::white;
    bool busy_ = false;
    bool active_ = false;
    QTimer spinnerTimer_;
    qint64 spinnerStart_ = 0;
};

}  // namespace ivra::ui

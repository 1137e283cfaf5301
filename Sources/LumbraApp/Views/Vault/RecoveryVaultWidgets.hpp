#pragma once
// Small painted pieces of the Recovery Vault tab: capsules (badges, filter
// pills, quick-protect buttons), the switch, a one-line label that elides,
// and the rounded card frame the tab's cards share.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>

#include <optional>
#include <string>
#include <string_view>

namespace lumbra::app {

/// A capsule with an optional symbol before its text. As a badge it takes no
/// input; as a button a disabled capsule is drawn faded.
class VaultCapsule : public QAbstractButton {
public:
    struct Look {
        QFont font;
        QColor textColor = Qt::white;
        QColor fill;
        std::optional<QColor> border;  ///< drawn inside the capsule
        qreal borderWidth = 0.8;
        qreal horizontalPadding = 10;
        qreal verticalPadding = 5;
        std::string symbol;  ///< none when empty
        bool fadesWhenDisabled = true;  ///< false where the look itself says why it is disabled
    };
    enum class Role { badge, button };

    VaultCapsule(Role role, QWidget* parent = nullptr);
    void setLook(const Look& look);
    const Look& look() const { return look_; }
    void setCaption(const QString& caption);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Role role_;
    Look look_;
};

/// A switch-style toggle: a rounded track with a knob, tinted while on.
class VaultSwitch : public QAbstractButton {
public:
    explicit VaultSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {34, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// One line of plain text, cut with an ellipsis where the width runs out.
class VaultElidedLabel : public QLabel {
public:
    VaultElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
    QString full_;
};

/// A rounded box filled with `fill` and, when given, outlined inside. Painted
/// rather than style-sheeted: a sheet would restyle every widget inside it,
/// which a list of rows pays for on each rebuild.
class VaultRoundedBox : public QFrame {
public:
    explicit VaultRoundedBox(QWidget* parent = nullptr);
    void setBox(const QColor& fill, const std::optional<QColor>& border, qreal borderWidth, qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    std::optional<QColor> border_;
    qreal borderWidth_ = 0;
    qreal radius_ = 0;
};

/// A rounded box filled with `fill` and, when given, outlined inside.
VaultRoundedBox* vaultRoundedFrame(const QString& name, const QColor& fill, const std::optional<QColor>& border, qreal borderWidth,
                          int radius, QWidget* parent);
/// A plain-text label in a font and colour.
QLabel* vaultLabel(const QFont& font, const QColor& color, QWidget* parent);
/// A symbol drawn `side` points square.
QLabel* vaultSymbolLabel(std::string_view symbol, int side, const QColor& color, QWidget* parent);
void setVaultSymbol(QLabel* label, std::string_view symbol, int side, const QColor& color);

}  // namespace lumbra::app

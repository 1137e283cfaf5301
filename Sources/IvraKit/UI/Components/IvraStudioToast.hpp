#pragma once
// The app's toast: a dark rounded card with a status symbol, a message (up to
// three lines, an error's whole text) and a close button, over a soft shadow. Its host places it
// at the top centre of the content and slides it in; what it shows and how
// long is the caller's.

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QMarginsF>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <string_view>

#include "IvraKit/Localization/IvraLanguage.hpp"

class QAbstractButton;

namespace ivra::ui {

struct IvraStudioToastPresentation {
    std::string_view symbolName;
    QColor symbolColor;
    QFont font;
    QColor textColor;
    int maximumLines = 3;  ///< 0: as many as the message needs
    qreal spacing = 10;
    QMarginsF padding;
    qreal maximumWidth = 620;
    qreal cornerRadius = 12;
    QColor background;
    QColor border;
    QColor shadowColor;
    qreal shadowRadius = 14;
    QPointF shadowOffset;
    std::string_view closeSymbol;
    QFont closeFont;
    QColor closeColor;
};

IvraStudioToastPresentation ivraStudioToastPresentation(bool isError);
/// Room kept round the card for its shadow.
QMargins ivraStudioToastShadowMargins();

class IvraStudioToast : public QWidget {
public:
    IvraStudioToast(std::function<void()> onClose, QWidget* parent = nullptr);
    void setMessage(const QString& message, bool isError);
    /// Tells assistive technology that the toast's message has appeared (an
    /// alert, which a screen reader reads at once); the host calls it when it shows a message.
    void announce();
    /// How many times the toast has been announced.
    int announcementCount() const { return announcements_; }
    QString message() const { return message_; }
    bool isError() const { return isError_; }
    QAbstractButton* closeButton() const { return close_; }
    /// Names and tips the close button in `language`.
    void setLanguage(IvraLanguage language);
    /// The size for at most `availableWidth` (the shadow margins included).
    QSize sizeForWidth(int availableWidth) const;
    QSize sizeHint() const override;
    /// The card inside the widget.
    QRectF cardRect() const;
    /// The lines the message takes at the current width (a message's first three, an error's all, are drawn).
    int lineCount() const;
    /// The whole toast's opacity while it fades in or out (0...1).
    void setOpacity(qreal opacity);
    qreal opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    qreal textWidthFor(qreal cardWidth) const;
    QString message_;
    bool isError_ = false;
    qreal opacity_ = 1;
    int announcements_ = 0;
    QAbstractButton* close_;
};

}  // namespace ivra::ui

#pragma once
// A dark capsule with a status icon and a one-line message, over a soft shadow.

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QMarginsF>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <string_view>

namespace ivra::ui {

struct IvraToastPresentation {
    std::string_view symbolName;
    QColor iconColor;
    QSizeF iconSize;
    QColor textColor;
    QFont font;
    qreal spacing = 8;
    QMarginsF padding;
    QColor background;
    QColor border;
    QColor shadowColor;
    qreal shadowRadius = 0;
    QPointF shadowOffset;
};

IvraToastPresentation ivraToastPresentation(bool isError);
/// Room the widget keeps round its capsule so the shadow is not cut off.
QMargins ivraToastShadowMargins();

class IvraToastBanner : public QWidget {
public:
    IvraToastBanner(const QString& message, bool isError, QWidget* parent = nullptr);
    QString message() const { return message_; }
    bool isError() const { return isError_; }
    QSize sizeHint() const override;
    /// The capsule inside the widget (without the shadow margins).
    QRectF capsuleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString message_;
    bool isError_;
};

}  // namespace ivra::ui
